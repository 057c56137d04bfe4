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

# Each group of generated product data lists its own rows and the targets
# that make them; the groups are joined below in directory order: the brush
# set, the fonts, the image sets and the palettes, then the factory bank, the
# two documents and the routing presets.
set(TMB_GFX_BRUSH_ROWS)
set(TMB_GFX_FONT_ROWS)
set(TMB_GFX_IMAGESET_ROWS)
set(TMB_GFX_PALETTE_ROWS)
set(TMB_GFX_TARGETS)
set(TMB_FACTORY_BANK_ROWS)
set(TMB_ROUTING_PRESET_ROWS)
set(TMB_PRODUCT_DATA_TARGETS)
# Fonts, palettes and the brush set.
include(${CMAKE_SOURCE_DIR}/Gfx/Gfx.cmake OPTIONAL)
# The image sets.
include(${CMAKE_SOURCE_DIR}/Gfx/Imagesets/Imagesets.cmake OPTIONAL)
# The factory bank and the routing presets.
include(${CMAKE_SOURCE_DIR}/Data/ProductData.cmake OPTIONAL)

set(TMB_RESOURCE_ROWS
  ${TMB_GFX_BRUSH_ROWS}
  ${TMB_GFX_FONT_ROWS}
  ${TMB_GFX_IMAGESET_ROWS}
  ${TMB_GFX_PALETTE_ROWS}
  ${TMB_FACTORY_BANK_ROWS}
  "SharedData.xml" "${TMB_DOCUMENT_DIR}/SharedData.doc"
  "UserInterface.xml" "${TMB_DOCUMENT_DIR}/UserInterface.doc"
  ${TMB_ROUTING_PRESET_ROWS}
)
# Targets that generate blobs listed above.
set(TMB_RESOURCE_TARGETS tmb_documents ${TMB_GFX_TARGETS} ${TMB_PRODUCT_DATA_TARGETS})
