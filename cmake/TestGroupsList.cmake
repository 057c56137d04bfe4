# Lists the GoogleTest suites of EXE (limited by FILTER) into OUT as the
# variable tmb_groups, the filter of each group ("Suite.*", or "Suite.Test"
# for each test of a suite named in ALONE, a list separated by "|"); run
# after every build by tmb_add_test_groups().
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" alone "${ALONE}")
set(args --gtest_list_tests)
if(FILTER)
  list(APPEND args "--gtest_filter=${FILTER}")
endif()
# Right after the link another build job's child may still hold the new
# binary open for writing (it inherited the linker's descriptor), and running
# it fails with "Text file busy" until that child has gone: try again.
foreach(attempt RANGE 20)
  execute_process(COMMAND "${EXE}" ${args} WORKING_DIRECTORY "${WORKDIR}"
    OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
  if(NOT result MATCHES "busy")
    break()
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E sleep 0.5)
endforeach()
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(groups "")
set(suite "")
foreach(line IN LISTS lines)
  # A suite's line starts in column one and ends with a dot (a typed or
  # parameterised suite's line may carry a comment after it); its tests'
  # lines follow, indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(NOT suite IN_LIST alone)
      list(APPEND groups "${suite}.*")
    endif()
  elseif(suite AND suite IN_LIST alone AND line MATCHES "^  ([^ ]+)")
    list(APPEND groups "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
file(WRITE "${OUT}.tmp" "set(tmb_groups [==[${groups}]==])\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
