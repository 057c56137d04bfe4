# The factory bank and the default routing presets: readable texts in Data/
# compiled by the bank tool into the build tree, then embedded.
set(TMB_PRODUCT_DATA_DIR "${CMAKE_BINARY_DIR}/generated/product-data")
set(_tmb_product_data
  "FactoryROM.cbf" "FactoryROM.txt"
  "AppDataGlobal_routing-presets" "RoutingPresets.txt")
set(_tmb_product_files)
list(LENGTH _tmb_product_data _count)
math(EXPR _last "${_count} - 1")
foreach(_i RANGE 0 ${_last} 2)
  math(EXPR _j "${_i} + 1")
  list(GET _tmb_product_data ${_i} _name)
  list(GET _tmb_product_data ${_j} _text)
  set(_out "${TMB_PRODUCT_DATA_DIR}/${_name}")
  add_custom_command(
    OUTPUT "${_out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${TMB_PRODUCT_DATA_DIR}"
    COMMAND banktool compile "${CMAKE_SOURCE_DIR}/Data/${_text}" "${_out}"
    DEPENDS banktool "${CMAKE_SOURCE_DIR}/Data/${_text}"
    COMMENT "Compiling ${_text} into ${_name}"
    VERBATIM)
  list(APPEND _tmb_product_files "${_out}")
endforeach()
add_custom_target(tmb_product_data DEPENDS ${_tmb_product_files})
list(APPEND TMB_PRODUCT_DATA_TARGETS tmb_product_data)

set(TMB_FACTORY_BANK_ROWS "FactoryROM.cbf" "${TMB_PRODUCT_DATA_DIR}/FactoryROM.cbf")
set(TMB_ROUTING_PRESET_ROWS "AppDataGlobal_routing-presets" "${TMB_PRODUCT_DATA_DIR}/AppDataGlobal_routing-presets")
