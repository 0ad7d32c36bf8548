# cmake -DGROFF=groff -DPAGE=man/zkbuild.1 -P lint_man_page.cmake
# Fails when groff, with every warning on, says anything about the page.
if(NOT GROFF)
  message(FATAL_ERROR "groff is needed to check the manual pages (scripts/ensure-deps.sh installs it)")
endif()
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${PAGE} (status ${status}):\n${out}${err}")
endif()
