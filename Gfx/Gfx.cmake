# The fonts, palettes and brush set, made by gfxtool from the tables in Gfx/
# while building; nothing generated is kept in the source tree. Sets the
# resource rows of the three groups (resource name, generated file) in
# directory order and adds the target that makes them.

set(_gfx_out "${CMAKE_BINARY_DIR}/generated/gfx")

# The typefaces: Inter where it is installed (fonts-inter), else DejaVu Sans
# (fonts-dejavu-core). The rows of Gfx/Fonts/Fonts.txt follow the family
# found.
function(_tmb_find_face variable)
  set(_names ${ARGN})
  find_file(${variable} NAMES ${_names}
    PATHS /usr/share/fonts/opentype/inter /usr/share/fonts/truetype/inter
          /usr/share/fonts/truetype/dejavu /usr/share/fonts/dejavu
    NO_DEFAULT_PATH)
endfunction()
_tmb_find_face(TMB_FACE_REGULAR Inter-Regular.otf Inter-Regular.ttf)
_tmb_find_face(TMB_FACE_BOLD Inter-SemiBold.otf Inter-SemiBold.ttf)
if(NOT TMB_FACE_REGULAR OR NOT TMB_FACE_BOLD)
  unset(TMB_FACE_REGULAR CACHE)
  unset(TMB_FACE_BOLD CACHE)
  _tmb_find_face(TMB_FACE_REGULAR DejaVuSans.ttf)
  _tmb_find_face(TMB_FACE_BOLD DejaVuSans-Bold.ttf)
endif()
if(NOT TMB_FACE_REGULAR OR NOT TMB_FACE_BOLD)
  message(FATAL_ERROR "No typeface for the editor's fonts: install fonts-inter or fonts-dejavu-core "
                      "(tools/install-deps.sh).")
endif()

set(_gfx_outputs)

set(TMB_GFX_BRUSH_ROWS "../../../Gfx/Brushes/brushes.bs" "${_gfx_out}/Brushes/brushes.bs")
add_custom_command(
  OUTPUT "${_gfx_out}/Brushes/brushes.bs"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${_gfx_out}/Brushes"
  COMMAND gfxtool brushes "${CMAKE_SOURCE_DIR}/Gfx/Brushes/Brushes.txt" "${_gfx_out}/Brushes/brushes.bs"
  DEPENDS gfxtool "${CMAKE_SOURCE_DIR}/Gfx/Brushes/Brushes.txt"
  COMMENT "Making the brush set"
  VERBATIM)
list(APPEND _gfx_outputs "${_gfx_out}/Brushes/brushes.bs")

set(TMB_GFX_FONT_ROWS)
foreach(_font base_b base micro_b micro micro-sm_b micro-sm small_b small title_b title)
  set(_file "${_gfx_out}/Fonts/${_font}.fnt")
  add_custom_command(
    OUTPUT "${_file}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_gfx_out}/Fonts"
    COMMAND gfxtool font "${CMAKE_SOURCE_DIR}/Gfx/Fonts/Fonts.txt" ${_font}
            "${TMB_FACE_REGULAR}" "${TMB_FACE_BOLD}" "${_file}"
    DEPENDS gfxtool "${CMAKE_SOURCE_DIR}/Gfx/Fonts/Fonts.txt" "${TMB_FACE_REGULAR}" "${TMB_FACE_BOLD}"
    COMMENT "Making the font ${_font}.fnt"
    VERBATIM)
  list(APPEND TMB_GFX_FONT_ROWS "../../../Gfx/Fonts/${_font}.fnt" "${_file}")
  list(APPEND _gfx_outputs "${_file}")
endforeach()

file(GLOB _palette_tables CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/Gfx/Palettes/*.txt")
set(TMB_GFX_PALETTE_ROWS)
foreach(_palette Blue Default Green Military Red)
  set(_file "${_gfx_out}/Palettes/${_palette}.pal")
  add_custom_command(
    OUTPUT "${_file}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${_gfx_out}/Palettes"
    COMMAND gfxtool palette "${CMAKE_SOURCE_DIR}/Gfx/Palettes/${_palette}.txt" "${_file}"
    DEPENDS gfxtool ${_palette_tables}
    COMMENT "Making the palette ${_palette}.pal"
    VERBATIM)
  list(APPEND TMB_GFX_PALETTE_ROWS "../../../Gfx/Palettes/${_palette}.pal" "${_file}")
  list(APPEND _gfx_outputs "${_file}")
endforeach()

add_custom_target(tmb_gfx_tables DEPENDS ${_gfx_outputs})
list(APPEND TMB_GFX_TARGETS tmb_gfx_tables)
