# Checks the document toolchain: compiling the dump of a compiled document
# gives the same bytes, dumping is stable, and bad XML is refused.
#   cmake -DDOCCOMPILE=... -DDOCDUMP=... -DWORK=dir -DINPUTS="a.xml;b.xml" -P RoundTrip.cmake
file(MAKE_DIRECTORY "${WORK}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${err}")
  endif()
endfunction()

set(n 0)
foreach(input IN LISTS INPUTS)
  math(EXPR n "${n} + 1")
  run("${DOCCOMPILE}" "${input}" "${WORK}/${n}-a.doc")
  run("${DOCDUMP}" "${WORK}/${n}-a.doc" "${WORK}/${n}-a.xml")
  run("${DOCCOMPILE}" "${WORK}/${n}-a.xml" "${WORK}/${n}-b.doc")
  run("${DOCDUMP}" "${WORK}/${n}-b.doc" "${WORK}/${n}-b.xml")
  foreach(kind doc xml)
    execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/${n}-a.${kind}" "${WORK}/${n}-b.${kind}"
                    RESULT_VARIABLE same)
    if(NOT same EQUAL 0)
      message(FATAL_ERROR "${input}: the ${kind} files of the round trip differ")
    endif()
  endforeach()
endforeach()

# Each of these must be refused, naming the line.
set(bad_1 "<document><node name='x'/></document>")
set(bad_2 "<document><nodes tag='x'/></document>")
set(bad_3 "<document>\n  stray text\n</document>")
set(bad_4 "<document><node tag='a'><content x='1'>t</content></node></document>")
set(bad_5 "<document><template name='t'/></document>")
set(bad_6 "<document><node tag='a' v='&#x1F600;'/></document>")
set(bad_7 "<document><attr name='a'/></document>")
set(bad_8 "<document><template name='t' type='x' kind='0'/></document>")
set(bad_9 "<nodes/>")
set(bad_10 "<document><node tag='a'></document>")
set(bad_11 "<document><use template='missing' name='a'/></document>")
set(bad_12 "<document><template name='t' type='x'/><use name='a'/></document>")
foreach(i RANGE 1 12)
  file(WRITE "${WORK}/bad.xml" "${bad_${i}}")
  execute_process(COMMAND "${DOCCOMPILE}" "${WORK}/bad.xml" "${WORK}/bad.doc" RESULT_VARIABLE rc
                  OUTPUT_QUIET ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "accepted: ${bad_${i}}")
  endif()
  if(EXISTS "${WORK}/bad.doc")
    message(FATAL_ERROR "a refused document was written: ${bad_${i}}")
  endif()
endforeach()

# A damaged document is refused by the dump tool.
file(WRITE "${WORK}/damaged.doc" "damaged")
execute_process(COMMAND "${DOCDUMP}" "${WORK}/damaged.doc" RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(rc EQUAL 0)
  message(FATAL_ERROR "docdump accepted a damaged document")
endif()

# A node written from a template: the template's type, its attributes with
# those of <use> replacing them or following, copies of its children, a
# child of the same tag and name merged into its copy, the others after.
file(WRITE "${WORK}/use.xml" "<document>
  <template name='b' type='ui:button-base' color='Button' title=''>
    <node tag='ui:view-state' name='hover' color-state='Hover'/>
    <node tag='ui:textview' name='label' font-name='base' title='{/^ title}'/>
  </template>
  <node tag='core:object' name='ui'>
    <use template='b' name='reset' title='R&amp;B' hint='h'>
      <node tag='ui:textview' name='label' font-name='micro' inner-border='L4'/>
      <node tag='ui:view-command' name='go' on-event='mouse-release'/>
    </use>
  </node>
</document>")
run("${DOCCOMPILE}" "${WORK}/use.xml" "${WORK}/use.doc")
run("${DOCDUMP}" "${WORK}/use.doc" "${WORK}/use-dump.xml")
file(READ "${WORK}/use-dump.xml" dumped)
set(expected "  <node tag=\"core:object\" name=\"ui\">
    <node tag=\"ui:button-base\" name=\"reset\" color=\"Button\" title=\"R&amp;B\" hint=\"h\">
      <node tag=\"ui:view-state\" name=\"hover\" color-state=\"Hover\"/>
      <node tag=\"ui:textview\" name=\"label\" font-name=\"micro\" title=\"{/^ title}\" inner-border=\"L4\"/>
      <node tag=\"ui:view-command\" name=\"go\" on-event=\"mouse-release\"/>
    </node>
  </node>
")
string(FIND "${dumped}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "<use> compiled as:\n${dumped}")
endif()
