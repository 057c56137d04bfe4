# Renders the same session twice, in two runs of the pelmora-host binary, and
# checks that the two WAV files hold the same samples byte for byte (from the
# data chunk on: the PEAK chunk before it carries the time of writing).
#   HOST    the binary       ARGS   its arguments, separated by '|', without -o
#   OUTPUT  the stem of the two output files (OUTPUT-1.wav, OUTPUT-2.wav)
#   CONFIG  the settings folder the module reads (its defaults: noise on)
string(REPLACE "|" ";" args "${ARGS}")
set(ENV{XDG_CONFIG_HOME} "${CONFIG}/user")
set(ENV{XDG_CONFIG_DIRS} "${CONFIG}/common")
foreach(run 1 2)
  file(REMOVE "${OUTPUT}-${run}.wav")
  execute_process(COMMAND ${HOST} ${args} -o "${OUTPUT}-${run}.wav" -q
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0)
    message(FATAL_ERROR "run ${run}: exit ${code}:\n${err}")
  endif()
  file(READ "${OUTPUT}-${run}.wav" bytes HEX)
  string(FIND "${bytes}" "64617461" at) # "data"
  if(at EQUAL -1)
    message(FATAL_ERROR "run ${run}: no data chunk in ${OUTPUT}-${run}.wav")
  endif()
  string(SUBSTRING "${bytes}" ${at} -1 samples)
  string(SHA256 hash${run} "${samples}")
endforeach()
if(NOT hash1 STREQUAL hash2)
  message(FATAL_ERROR "the two renders differ: ${OUTPUT}-1.wav and ${OUTPUT}-2.wav")
endif()
