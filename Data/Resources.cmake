# The module's embedded resources, in directory order: resource name, then the
# data file (relative to the source tree, or to the build tree for generated
# blobs). Rows for product data that is not built yet are added as it arrives.

# The object-tree documents are compiled from their XML text by doccompile.
set(TMB_DOCUMENT_DIR "${CMAKE_BINARY_DIR}/generated/documents")
set(TMB_DOCUMENT_FILES)
foreach(_doc SharedData UserInterface)
  add_custom_command(
    OUTPUT "${TMB_DOCUMENT_DIR}/${_doc}.doc"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${TMB_DOCUMENT_DIR}"
    COMMAND doccompile "${CMAKE_SOURCE_DIR}/Data/${_doc}.xml" "${TMB_DOCUMENT_DIR}/${_doc}.doc"
    DEPENDS doccompile "${CMAKE_SOURCE_DIR}/Data/${_doc}.xml"
    COMMENT "Compiling document ${_doc}.xml"
    VERBATIM)
  list(APPEND TMB_DOCUMENT_FILES "${TMB_DOCUMENT_DIR}/${_doc}.doc")
endforeach()
add_custom_target(tmb_documents DEPENDS ${TMB_DOCUMENT_FILES})

set(TMB_RESOURCE_ROWS
  "SharedData.xml" "${TMB_DOCUMENT_DIR}/SharedData.doc"
  "UserInterface.xml" "${TMB_DOCUMENT_DIR}/UserInterface.doc"
)
# Targets that generate blobs listed above.
set(TMB_RESOURCE_TARGETS tmb_documents)
