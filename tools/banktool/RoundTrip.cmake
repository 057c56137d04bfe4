# Checks the bank tool: a text compiles to a bank file that dumps back to the
# same text (less its comment lines), the dump compiles back to the same
# bytes, a text without a bank line makes a preset file, and bad texts and
# files are refused.
#   cmake -DBANKTOOL=... -DWORK=dir -DINPUTS="a.txt;b.txt" -P RoundTrip.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${err}")
  endif()
endfunction()

function(dump file out)
  execute_process(COMMAND "${BANKTOOL}" dump "${file}" RESULT_VARIABLE rc OUTPUT_FILE "${out}" ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "dump failed (${rc}): ${file}\n${err}")
  endif()
endfunction()

function(same a b what)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${a}" "${b}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what}: ${a} and ${b} differ")
  endif()
endfunction()

# A single preset as well as the given banks.
file(WRITE "${WORK}/preset.txt"
  "preset \"TMBV:Single\"\n  entry \"oversampling\" \"audio.modMain.oversampling\" float 1\n    group 2\n")
set(n 0)
foreach(input IN LISTS INPUTS ITEMS "${WORK}/preset.txt")
  math(EXPR n "${n} + 1")
  run("${BANKTOOL}" compile "${input}" "${WORK}/${n}-a.cbf")
  dump("${WORK}/${n}-a.cbf" "${WORK}/${n}-a.txt")
  # Whole-line comments are the text's own; the dump has none.
  file(STRINGS "${input}" lines ENCODING UTF-8)
  set(source "")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^[ \t]*#")
      string(APPEND source "${line}\n")
    endif()
  endforeach()
  file(WRITE "${WORK}/${n}-source.txt" "${source}")
  same("${WORK}/${n}-source.txt" "${WORK}/${n}-a.txt" "text -> bank -> text")
  run("${BANKTOOL}" compile "${WORK}/${n}-a.txt" "${WORK}/${n}-b.cbf")
  same("${WORK}/${n}-a.cbf" "${WORK}/${n}-b.cbf" "bank -> text -> bank")
endforeach()
file(READ "${WORK}/${n}-a.cbf" head LIMIT 4 HEX)
if(NOT head STREQUAL "61707273") # "aprs"
  message(FATAL_ERROR "a text without a bank line did not make a preset file")
endif()

# Each of these must be refused, and no file written.
set(bad_1 "preset \"a\"\n  group 1\n")
set(bad_2 "bank \"b\"\npreset \"a\"\n  entry \"k\" \"n\" float 2\n    group 1 2 3\n")
set(bad_3 "bank \"b\"\npreset \"a\"\n  entry \"k\" \"n\" float 1\n  entry \"k\" \"n\" float 1\n")
set(bad_4 "preset \"a\"\npreset \"b\"\n")
set(bad_5 "bank \"b\"\npreset \"a\n")
set(bad_6 "bank \"b\"\npreset \"a\"\n  entry \"k\" \"n\" text 2\n")
set(bad_7 "bank \"b\"\npreset \"a\"\n  entry \"k\" \"n\" float 1\n    group 1x\n")
set(bad_8 "bank \"b\"\npreset \"a\"\n  bytes \"k\" <0>\n")
set(bad_9 "bank \"b\\x00\"\n")
set(bad_10 "")
set(bad_11 "library\nlibrary\n")
set(bad_12 "library\npreset \"a\"\n")
set(bad_13 "bank \"b\"\nlibrary\n")
foreach(i RANGE 1 13)
  file(WRITE "${WORK}/bad.txt" "${bad_${i}}")
  execute_process(COMMAND "${BANKTOOL}" compile "${WORK}/bad.txt" "${WORK}/bad.cbf" RESULT_VARIABLE rc
                  OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    message(FATAL_ERROR "accepted: ${bad_${i}}")
  endif()
  if(EXISTS "${WORK}/bad.cbf")
    message(FATAL_ERROR "a refused text was written: ${bad_${i}}")
  endif()
endforeach()

# A damaged file is refused by dump.
file(WRITE "${WORK}/damaged.cbf" "abnk damaged")
execute_process(COMMAND "${BANKTOOL}" dump "${WORK}/damaged.cbf" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "banktool dumped a damaged file")
endif()

# An output name is taken byte for byte: one that is not UTF-8 and holds a
# backslash is written exactly there, not under a name with U+FFFD.
string(ASCII 233 latin1_e)
set(odd "${WORK}/caf${latin1_e}\\back.cbf")
run("${BANKTOOL}" compile "${WORK}/preset.txt" "${odd}")
file(GLOB written LIST_DIRECTORIES false "${WORK}/caf*")
list(LENGTH written count)
string(ASCII 239 191 189 replacement)
if(NOT count EQUAL 1 OR NOT EXISTS "${odd}" OR written MATCHES "${replacement}")
  message(FATAL_ERROR "the odd name was not written exactly: ${written}")
endif()
# The odd name reads back from exactly there too.
dump("${odd}" "${WORK}/odd.txt")
same("${WORK}/${n}-a.txt" "${WORK}/odd.txt" "a file under a name that is not UTF-8")

# A folder or a FIFO where a file should be is refused at once: a reader
# that waits on the FIFO for a writer fails here by the timeout.
file(MAKE_DIRECTORY "${WORK}/folder.cbf")
execute_process(COMMAND mkfifo "${WORK}/fifo.cbf" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "mkfifo failed (${rc})")
endif()
foreach(odd_file folder fifo)
  foreach(command "dump;${WORK}/${odd_file}.cbf" "compile;${WORK}/${odd_file}.cbf;${WORK}/from-${odd_file}.cbf")
    execute_process(COMMAND "${BANKTOOL}" ${command} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err
                    TIMEOUT 30)
    if(rc EQUAL 0 OR NOT err MATCHES "cannot read")
      message(FATAL_ERROR "banktool ${command}: not refused in words (${rc}): ${err}")
    endif()
  endforeach()
endforeach()
