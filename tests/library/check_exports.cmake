# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# Fails unless the shared library defines exactly the public API in its
# dynamic symbol table. Run with -DLIBRARY=<path> -DNM=<nm>.
set(expected
  CTR_8254Mode CTR_8254ModeLoad CTR_8254Read
  DIO_Read1 DIO_Read8 DIO_ReadAll DIO_Write1 DIO_Write8 DIO_WriteAll
  devAdded devRemoved dioConfig gDevFound gNumDevices ormStatusText queryDeviceInfo queryDeviceLocation queryDeviceSerial
  queryDevices
  ormWatchConfigInit ormWatchOpen ormWatchClose ormWatchFd ormWatchRead ormWatchGetStats
  ormFrequencyFromEvents ormPeriodFromEdges ormMeasureFrequency ormMeasurePeriod)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

string(REPLACE "\n" ";" lines "${listing}")
set(exported)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ @]+)")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()
list(SORT exported)
list(SORT expected)
if(NOT exported STREQUAL expected)
  message(FATAL_ERROR "exported: ${exported}\nexpected: ${expected}")
endif()
