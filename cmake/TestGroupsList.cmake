# Lists the GoogleTest suites of EXE (limited by FILTER) into OUT as the
# variable tmb_groups; run after every build by tmb_add_test_groups().
set(args --gtest_list_tests)
if(FILTER)
  list(APPEND args "--gtest_filter=${FILTER}")
endif()
execute_process(COMMAND "${EXE}" ${args} WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(groups "")
foreach(line IN LISTS lines)
  # A suite's line starts in column one and ends with a dot (a typed or
  # parameterised suite's line may carry a comment after it).
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    list(APPEND groups "${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE "${OUT}.tmp" "set(tmb_groups [==[${groups}]==])\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
