# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# Writes the boards' udev rules file from the vendor ID, the raw product IDs
# (which start the loader) and the programmed product IDs (which start the
# preset unit, a template named ormel-preset@.service: PRESET_UNIT is
# "ormel-preset@"). Included by the build; also runs on its own (the tests use that):
#   cmake -DVENDOR_ID=0x1234 "-DRAW_PRODUCT_IDS=0x0001;0x4001" -DGROUP=plugdev
#         -DUNIT=ormel-loader.service "-DPROGRAMMED_PRODUCT_IDS=0x8001;0xc001"
#         -DPRESET_UNIT=ormel-preset@ -DTEMPLATE=<rules.in> -DOUTPUT=<file> -P udev_rules.cmake

# udev compares the attributes as text: four lower-case hex digits.
function(orm_udev_hex out value)
  math(EXPR number "${value}" OUTPUT_FORMAT HEXADECIMAL)
  string(REGEX REPLACE "^0x" "" digits "${number}")
  string(LENGTH "${digits}" length)
  if(length GREATER 4)
    message(FATAL_ERROR "${value} is not a 16-bit USB ID")
  endif()
  while(length LESS 4)
    string(PREPEND digits "0")
    math(EXPR length "${length} + 1")
  endwhile()
  string(TOLOWER "${digits}" digits)
  set(${out} "${digits}" PARENT_SCOPE)
endfunction()

# The IDs as udev's alternatives: "0001|4001".
function(orm_udev_alternatives out ids)
  set(products "")
  foreach(id IN LISTS ids)
    orm_udev_hex(digits "${id}")
    list(APPEND products "${digits}")
  endforeach()
  list(JOIN products "|" joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

function(orm_write_udev_rules template output vendor_id raw_ids group unit programmed_ids
         preset_unit_prefix)
  orm_udev_hex(ORM_UDEV_VENDOR "${vendor_id}")
  orm_udev_alternatives(ORM_UDEV_RAW_PRODUCTS "${raw_ids}")
  orm_udev_alternatives(ORM_UDEV_PROGRAMMED_PRODUCTS "${programmed_ids}")
  set(ORM_PRESET_UNIT_PREFIX "${preset_unit_prefix}")
  set(ORM_PRESET_UNIT "${preset_unit_prefix}.service")
  set(ORM_BOARD_GROUP "${group}")
  set(ORM_LOADER_UNIT "${unit}")
  configure_file("${template}" "${output}" @ONLY)
  set(ORM_UDEV_VENDOR "${ORM_UDEV_VENDOR}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orm_write_udev_rules("${TEMPLATE}" "${OUTPUT}" "${VENDOR_ID}" "${RAW_PRODUCT_IDS}" "${GROUP}"
    "${UNIT}" "${PROGRAMMED_PRODUCT_IDS}" "${PRESET_UNIT}")
endif()
