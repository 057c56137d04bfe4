# Runs the pelmora-host binary as a user would and checks what it says.
#   HOST   the binary        ARGS   its arguments, separated by '|'
#   FAIL   ON when the run must fail: a non-zero exit and exactly one error
#          line on standard error, starting with "pelmora-host: "
#   MATCH  a regular expression that standard output (or, for a failure,
#          standard error) must match
string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${HOST} ${args} RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(FAIL)
  if(code EQUAL 0)
    message(FATAL_ERROR "expected a failure, got success:\n${out}")
  endif()
  string(REGEX MATCHALL "\n" lines "${err}")
  list(LENGTH lines count)
  if(NOT count EQUAL 1 OR NOT err MATCHES "^pelmora-host: ")
    message(FATAL_ERROR "expected one error line, got:\n${err}")
  endif()
  set(text "${err}")
else()
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "exit ${code}:\n${err}")
  endif()
  set(text "${out}")
endif()
if(NOT text MATCHES "${MATCH}")
  message(FATAL_ERROR "output does not match '${MATCH}':\n${text}")
endif()
