# What `cmake --install` and the Debian package put where (GNUInstallDirs):
# the programs in bin, their manual pages, gzipped as Debian ships them, in
# share/man/manN, README.md in share/doc/zendak-setup. Every manual page is
# also checked by a test: groff must format it without a single warning.
#
#   zk_install_program(zkbuild)       the program and man/zkbuild.1
#   zk_install_man_page(zendak.cnf.5) a page of its own, from man/
#
# A page's @PROJECT_VERSION@ becomes the project's version.

find_program(ZK_GZIP gzip REQUIRED)
find_program(ZK_GROFF groff)

function(zk_install_man_page page)
  set(source ${PROJECT_SOURCE_DIR}/man/${page})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "no manual page man/${page}")
  endif()
  string(REGEX MATCH "[1-9]$" section ${page})
  # The page with the project's version in its footer (@PROJECT_VERSION@).
  set(page_file ${PROJECT_BINARY_DIR}/man/${page})
  configure_file(${source} ${page_file} @ONLY)
  set(gzipped ${page_file}.gz)
  # -n: no name or time stamp inside, so a rebuilt package holds the same bytes.
  add_custom_command(OUTPUT ${gzipped}
                     COMMAND sh -c "\"$1\" -9 -n -c \"$2\" > \"$3\"" sh ${ZK_GZIP} ${page_file} ${gzipped}
                     DEPENDS ${page_file} VERBATIM)
  string(MAKE_C_IDENTIFIER "man_${page}" target)
  add_custom_target(${target} ALL DEPENDS ${gzipped})
  install(FILES ${gzipped} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  add_test(NAME ${target}_lint
           COMMAND ${CMAKE_COMMAND} -DGROFF=${ZK_GROFF} -DPAGE=${page_file}
                   -P ${PROJECT_SOURCE_DIR}/cmake/lint_man_page.cmake)
endfunction()

function(zk_install_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  zk_install_man_page(${target}.1)
endfunction()
