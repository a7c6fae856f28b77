# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# Writes the boards' udev rules file from the vendor ID and the raw product
# IDs. Included by the build; also runs on its own (the tests use that):
#   cmake -DVENDOR_ID=0x1234 "-DRAW_PRODUCT_IDS=0x0001;0x4001" -DGROUP=plugdev
#         -DUNIT=ormel-loader.service -DTEMPLATE=<rules.in> -DOUTPUT=<file> -P udev_rules.cmake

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

function(orm_write_udev_rules template output vendor_id raw_ids group unit)
  orm_udev_hex(ORM_UDEV_VENDOR "${vendor_id}")
  set(products "")
  foreach(id IN LISTS raw_ids)
    orm_udev_hex(digits "${id}")
    list(APPEND products "${digits}")
  endforeach()
  list(JOIN products "|" ORM_UDEV_RAW_PRODUCTS)
  set(ORM_BOARD_GROUP "${group}")
  set(ORM_LOADER_UNIT "${unit}")
  configure_file("${template}" "${output}" @ONLY)
  set(ORM_UDEV_VENDOR "${ORM_UDEV_VENDOR}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orm_write_udev_rules("${TEMPLATE}" "${OUTPUT}" "${VENDOR_ID}" "${RAW_PRODUCT_IDS}" "${GROUP}"
    "${UNIT}")
endif()
