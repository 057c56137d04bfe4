# tmb_add_test_groups(TARGET [NAME suffix] [FILTER gtest-filter] [ALONE suite...]
#                     [PROPERTIES ...])
#
# Registers one CTest test per GoogleTest suite of TARGET (its name is the
# suite's, e.g. "CStringTest" or "Looks/EditorLookTest"), run as
# `TARGET --gtest_filter=Suite.*` in the target's binary folder. A suite's
# tests share one process: starting a test process (the framework's start-up
# work, a module, the editor's resources, the sanitizers' own start) costs
# more than most tests, so one process per test spent most of the suite's
# time starting. The tests of a suite must therefore leave nothing behind that
# a later test of the suite would see (settings, the colour scheme, the
# scale). The suites named by ALONE keep one process per test (named
# "Suite.Test"): their tests start the module in a look that holds for the
# whole process.
# FILTER limits the tests listed and run (as --gtest_filter does); the suites are
# listed after every build of the target, so a new suite needs no configure
# run. Run one test alone as before: `TARGET --gtest_filter=Suite.Test`.
function(tmb_add_test_groups target)
  cmake_parse_arguments(G "" "NAME;FILTER" "ALONE;PROPERTIES" ${ARGN})
  string(REPLACE ";" "|" alone "${G_ALONE}")
  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}${G_NAME}")
  set(list_file "${base}_groups.cmake")
  set(include_file "${base}_include.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${target}> -DOUT=${list_file} "-DFILTER=${G_FILTER}" "-DALONE=${alone}"
            -DWORKDIR=${CMAKE_CURRENT_BINARY_DIR} -P ${PELMORA_ROOT}/cmake/TestGroupsList.cmake
    BYPRODUCTS ${list_file}
    VERBATIM)
  # The negative part of FILTER holds for every group, so that a test it
  # leaves out stays out of its suite's run too.
  set(negative "")
  string(FIND "${G_FILTER}" "-" dash)
  if(dash GREATER_EQUAL 0)
    string(SUBSTRING "${G_FILTER}" ${dash} -1 negative)
  endif()
  # The properties as CTest script text: each value in a bracket argument.
  set(props "")
  foreach(p IN LISTS G_PROPERTIES)
    string(APPEND props " [==[${p}]==]")
  endforeach()
  file(GENERATE OUTPUT "${include_file}" CONTENT
"if(EXISTS [==[${list_file}]==])
  include([==[${list_file}]==])
  foreach(filter IN LISTS tmb_groups)
    string(REGEX REPLACE \"[.][*]$\" \"\" group \"\${filter}\")
    add_test(\"\${group}\" [==[$<TARGET_FILE:${target}>]==] \"--gtest_filter=\${filter}${negative}\")
    set_tests_properties(\"\${group}\" PROPERTIES WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]${props})
  endforeach()
else()
  add_test(${target}${G_NAME}_NOT_BUILT ${target}${G_NAME}_NOT_BUILT)
endif()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
