# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# Fails when a test's CTest name carries a printed parameter value (raw
# object bytes differ between builds, so `ctest -R` could not pick the test):
# every parameterised case must be named by its generator alone.
execute_process(
  COMMAND ${CMAKE_CTEST_COMMAND} -N
  WORKING_DIRECTORY ${BUILD_DIR}
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest -N failed:\n${listing}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*(GetParam|TypeParam|-byte object)[^\n]*" unreadable
       "${listing}")
if(unreadable)
  string(REPLACE ";" "\n" unreadable "${unreadable}")
  message(FATAL_ERROR "test names carrying parameter values:\n${unreadable}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: " named "${listing}")
list(LENGTH named count)
if(count LESS 2)
  message(FATAL_ERROR "no tests listed:\n${listing}")
endif()
