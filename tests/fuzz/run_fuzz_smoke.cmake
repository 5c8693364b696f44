# A short, bounded libFuzzer run: FUZZER, CORPUS (read only), WORK (scratch), RUNS.
# -use_cmp=0: comparison operands include addresses, which differ from run to run, and would
# make the same seed explore differently each time; a gate must not pass or fail by chance.
# The long runs of ./dev fuzz keep them.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/new ${WORK}/artifacts)
execute_process(
  COMMAND ${FUZZER} -seed=1 -use_cmp=0 -runs=${RUNS} -max_total_time=60 -max_len=2048
          -artifact_prefix=${WORK}/artifacts/ -print_final_stats=1
          ${WORK}/new ${CORPUS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(GLOB found ${WORK}/artifacts/*)
  message(FATAL_ERROR "the transfer fuzzer found a fault (exit ${rc}); input: ${found}\n"
                      "replay it with: ${FUZZER} <input>")
endif()
