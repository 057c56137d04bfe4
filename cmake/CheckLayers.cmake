# Fails when a source file includes a header of a layer above its own:
#   Platform  includes nothing of Core, Audio, Other or UI
#   Core      includes nothing of Audio, Other or UI
#   Audio     includes nothing of UI
#   Other     includes nothing of UI
# Usage: cmake -DSOURCES=<folder holding the layer folders> -P CheckLayers.cmake
# Every offending line is listed as "file:line: include".

if(NOT SOURCES)
  message(FATAL_ERROR "CheckLayers: SOURCES is not set")
endif()

set(forbidden_Platform "Core|Audio|Other|UI")
set(forbidden_Core "Audio|Other|UI")
set(forbidden_Audio "UI")
set(forbidden_Other "UI")

set(offences "")
foreach(layer Platform Core Audio Other)
  file(GLOB_RECURSE files LIST_DIRECTORIES false
    "${SOURCES}/${layer}/*.h" "${SOURCES}/${layer}/*.hpp" "${SOURCES}/${layer}/*.cpp" "${SOURCES}/${layer}/*.inc")
  list(SORT files)
  foreach(file IN LISTS files)
    file(STRINGS "${file}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"](\\.\\./)*(${forbidden_${layer}})/")
        file(RELATIVE_PATH name "${SOURCES}" "${file}")
        string(STRIP "${line}" line)
        string(APPEND offences "  ${name}:${number}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(offences)
  message(FATAL_ERROR "Includes from a layer above:\n${offences}")
endif()
