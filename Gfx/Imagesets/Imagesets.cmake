# The image sets: drawn by gfximages from Imagesets.txt into the build tree,
# listed in the resource directory's order (which is not the shared
# document's: "buttonab" before "buttonreal", "popup2" before "popup").
set(TMB_GFX_IMAGESET_NAMES
  autoscroll button buttonab buttonreal checkbox close csurface editbox frame
  globallight groupcaption history instancename knob levelmeter listoutline
  multichange palicon popup2 popup ruler scroller shadow shadowhard shadowknob
  statusbar texture tembric)
set(TMB_GFX_IMAGESET_DIR "${CMAKE_BINARY_DIR}/generated/Gfx/Imagesets")
set(_tmb_imageset_files)
foreach(_set ${TMB_GFX_IMAGESET_NAMES})
  list(APPEND _tmb_imageset_files "${TMB_GFX_IMAGESET_DIR}/${_set}.is")
  list(APPEND TMB_GFX_IMAGESET_ROWS "../../../Gfx/Imagesets/${_set}.is" "${TMB_GFX_IMAGESET_DIR}/${_set}.is")
endforeach()
add_custom_command(
  OUTPUT ${_tmb_imageset_files}
  COMMAND ${CMAKE_COMMAND} -E make_directory "${TMB_GFX_IMAGESET_DIR}"
  COMMAND gfximages "${CMAKE_SOURCE_DIR}/Gfx/Imagesets/Imagesets.txt" "${TMB_GFX_IMAGESET_DIR}" ${TMB_GFX_IMAGESET_NAMES}
  DEPENDS gfximages "${CMAKE_SOURCE_DIR}/Gfx/Imagesets/Imagesets.txt"
  COMMENT "Drawing the image sets"
  VERBATIM)
add_custom_target(tmb_gfx_imagesets DEPENDS ${_tmb_imageset_files})
list(APPEND TMB_GFX_TARGETS tmb_gfx_imagesets)
