# Turns the rows of Data/Resources.cmake (resource name, data file) into the
# module's resource directory: every blob is a 32-bit little-endian size
# followed by the bytes, and the directory lists them in row order, ending
# with a row whose blob is null.
include(${CMAKE_SOURCE_DIR}/Data/Resources.cmake)

set(_asm "${CMAKE_BINARY_DIR}/generated/EmbeddedResources.S")
set(_cpp "${CMAKE_BINARY_DIR}/generated/EmbeddedResources.cpp")
set(_asm_text "\t.section .rodata.tmbres,\"a\"\n")
set(_decl "")
set(_rows "")
set(_deps "")
set(_index 0)
list(LENGTH TMB_RESOURCE_ROWS _count)
math(EXPR _pairs "${_count} / 2")
while(_index LESS _pairs)
  math(EXPR _ni "${_index} * 2")
  math(EXPR _fi "${_index} * 2 + 1")
  list(GET TMB_RESOURCE_ROWS ${_ni} _name)
  list(GET TMB_RESOURCE_ROWS ${_fi} _file)
  if(NOT IS_ABSOLUTE "${_file}")
    if(EXISTS "${CMAKE_SOURCE_DIR}/${_file}")
      set(_file "${CMAKE_SOURCE_DIR}/${_file}")
    else()
      set(_file "${CMAKE_BINARY_DIR}/${_file}")
    endif()
  endif()
  # Both texts go into double-quoted strings (assembler and C++).
  string(REPLACE "\\" "\\\\" _file_q "${_file}")
  string(REPLACE "\"" "\\\"" _file_q "${_file_q}")
  string(REPLACE "\\" "\\\\" _name_q "${_name}")
  string(REPLACE "\"" "\\\"" _name_q "${_name_q}")
  string(APPEND _asm_text
    "\t.balign 16\n\t.globl tmb_res_${_index}\n\t.hidden tmb_res_${_index}\n"
    "tmb_res_${_index}:\n\t.long 2f - 1f\n1:\t.incbin \"${_file_q}\"\n2:\n")
  string(APPEND _decl "extern \"C\" const unsigned char tmb_res_${_index}[];\n")
  string(APPEND _rows "    {tmb_res_${_index}, \"${_name_q}\"},\n")
  list(APPEND _deps "${_file}")
  math(EXPR _index "${_index} + 1")
endwhile()
string(APPEND _asm_text "\t.section .note.GNU-stack,\"\",@progbits\n")

# Written only when the text changes, so that a new configure run rebuilds
# nothing; taken literally (no @VAR@ substitution in names or paths).
function(_tmb_write_if_changed path text)
  file(WRITE "${path}.tmp" "${text}")
  file(COPY_FILE "${path}.tmp" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.tmp")
endfunction()

_tmb_write_if_changed("${_asm}" "${_asm_text}")
_tmb_write_if_changed("${_cpp}"
"// Generated from Data/Resources.cmake; do not edit.
#include \"Core/EmbeddedResource.h\"

${_decl}
namespace tmb {

const EmbeddedResourceEntry embeddedResources[] = {
${_rows}    {nullptr, \"\"},
};

} // namespace tmb
")

enable_language(ASM)
set_source_files_properties("${_asm}" PROPERTIES OBJECT_DEPENDS "${_deps}")
# An object library: its objects go straight into every target that links it,
# so the directory is found whatever the order of the libraries on the link
# line (the framework library refers to it, and static archives are searched
# only once, left to right).
add_library(tmb_resources OBJECT "${_asm}" "${_cpp}")
target_link_libraries(tmb_resources PUBLIC tmb)
if(TMB_RESOURCE_TARGETS)
  add_dependencies(tmb_resources ${TMB_RESOURCE_TARGETS})
endif()
