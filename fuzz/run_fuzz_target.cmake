# One bounded fuzz run for CTest: first every saved regression input once,
# then SECONDS of fuzzing over a copy of the seed corpus (the copy grows, the
# seeds in the repository stay as they are).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus)
file(GLOB seeds ${CORPUS}/*)
file(COPY ${seeds} DESTINATION ${WORK}/corpus)
set(common -timeout=1 -rss_limit_mb=512 -max_len=12288 -close_fd_mask=1 -print_final_stats=1)

file(GLOB regressions ${REGRESSIONS}/*)
if(regressions)
  execute_process(COMMAND ${TARGET} ${common} ${regressions} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "a saved regression input fails again (status ${status})")
  endif()
endif()

execute_process(COMMAND ${TARGET} ${common} -max_total_time=${SECONDS} -artifact_prefix=${WORK}/
                        ${WORK}/corpus
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(GLOB found ${WORK}/crash-* ${WORK}/leak-* ${WORK}/timeout-* ${WORK}/oom-*)
  message(FATAL_ERROR "fuzzing found a failing input (status ${status}): ${found}")
endif()
