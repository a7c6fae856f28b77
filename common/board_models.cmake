# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# Reads the board-model table (board_models.def) for the build. Sets
#   ORM_RAW_MODELS            the lower-case names of the models the loader
#                             programs, in table order
#   ORM_RAW_MODELS_COUNT      how many there are
#   ORM_MODEL_<name>_NAME     the model's name as written (Tavro)
#   ORM_MODEL_<name>_IMAGE    its default firmware image, under loader/images
#   ORM_MODEL_<name>_RAW_ID   its raw product ID (0x0001)
#   ORM_RAW_PRODUCT_IDS       the raw product IDs the loader serves, in table order
#   ORM_PROGRAMMED_PRODUCT_IDS  every model's programmed product ID, in table order
set(ORM_BOARD_MODELS_DEF "${CMAKE_CURRENT_LIST_DIR}/board_models.def")
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${ORM_BOARD_MODELS_DEF}")

set(ORM_RAW_MODELS "")
set(ORM_RAW_PRODUCT_IDS "")
file(STRINGS "${ORM_BOARD_MODELS_DEF}" _orm_rows REGEX "^ORM_RAW_MODEL\\(")
foreach(_orm_row IN LISTS _orm_rows)
  if(NOT _orm_row MATCHES
     "^ORM_RAW_MODEL\\( *([A-Za-z0-9_]+) *, *([A-Za-z0-9_]+) *, *(0[xX][0-9A-Fa-f]+) *,[^\"]*\"([^\"]+)\" *\\)")
    message(FATAL_ERROR "board_models.def: cannot read the row\n  ${_orm_row}")
  endif()
  set(_orm_name "${CMAKE_MATCH_1}")
  set(_orm_word "${CMAKE_MATCH_2}")
  set(_orm_raw_id "${CMAKE_MATCH_3}")
  set(_orm_image "${CMAKE_MATCH_4}")
  string(TOLOWER "${_orm_name}" _orm_lower)
  if(NOT _orm_word STREQUAL _orm_lower)
    message(FATAL_ERROR "board_models.def: '${_orm_word}' must be '${_orm_name}' in lower case")
  endif()
  list(APPEND ORM_RAW_MODELS "${_orm_word}")
  list(APPEND ORM_RAW_PRODUCT_IDS "${_orm_raw_id}")
  set(ORM_MODEL_${_orm_word}_NAME "${_orm_name}")
  set(ORM_MODEL_${_orm_word}_IMAGE "${_orm_image}")
  set(ORM_MODEL_${_orm_word}_RAW_ID "${_orm_raw_id}")
endforeach()

set(ORM_PROGRAMMED_PRODUCT_IDS "")
file(STRINGS "${ORM_BOARD_MODELS_DEF}" _orm_rows REGEX "^ORM_(RAW|PROGRAMMED)_MODEL\\(")
foreach(_orm_row IN LISTS _orm_rows)
  if(_orm_row MATCHES
     "^ORM_RAW_MODEL\\( *[A-Za-z0-9_]+ *, *[A-Za-z0-9_]+ *, *0[xX][0-9A-Fa-f]+ *, *(0[xX][0-9A-Fa-f]+) *,")
    list(APPEND ORM_PROGRAMMED_PRODUCT_IDS "${CMAKE_MATCH_1}")
  elseif(_orm_row MATCHES "^ORM_PROGRAMMED_MODEL\\( *[A-Za-z0-9_]+ *, *(0[xX][0-9A-Fa-f]+) *,")
    list(APPEND ORM_PROGRAMMED_PRODUCT_IDS "${CMAKE_MATCH_1}")
  else()
    message(FATAL_ERROR "board_models.def: cannot read the row\n  ${_orm_row}")
  endif()
endforeach()
list(LENGTH ORM_RAW_MODELS ORM_RAW_MODELS_COUNT)
if(ORM_RAW_MODELS_COUNT EQUAL 0)
  message(FATAL_ERROR "board_models.def: no raw model found")
endif()
unset(_orm_rows)
unset(_orm_row)
