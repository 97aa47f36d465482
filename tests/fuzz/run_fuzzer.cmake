# One bounded fuzz run for CTest: a fresh working corpus (new inputs go there, never into
# the seed corpus in the source tree), the seeds, and a failure when the fuzzer stops on a
# crash or an invariant. -DFUZZER= -DCORPUS= -DWORK= -DARGS=<list of fuzzer options>
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
execute_process(
  COMMAND ${FUZZER} ${ARGS} -print_final_stats=1 -artifact_prefix=${WORK}/artifacts/
          ${WORK}/corpus ${CORPUS}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${FUZZER} stopped with ${rc}; the failing input is in ${WORK}/artifacts")
endif()
