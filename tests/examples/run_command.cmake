# For the cmake -P scripts of these tests: run(WHAT COMMAND...) runs the
# command and leaves its output in run_output; a failure stops the script
# with WHAT, the exit status and the output.

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
  set(run_output "${output}" PARENT_SCOPE)
endfunction()
