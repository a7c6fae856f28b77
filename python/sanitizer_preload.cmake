# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# In the sanitizer build libormlink needs the sanitizer runtimes, which must be
# loaded before anything else: they go first in LD_PRELOAD of the Python
# interpreter that runs the tests. The interpreter itself is not instrumented;
# its own allocations stay alive at exit, so leak detection is off there.
# Sets _orm_python_preload and _orm_python_asan_options, or clears
# _orm_python_sanitizer_ok when the compiler's shared runtimes are not found.
set(_orm_python_runtimes "")
set(_orm_python_sanitizer_ok TRUE)
foreach(_runtime libasan.so libubsan.so)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_runtime}
    OUTPUT_VARIABLE _path
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${_path}" OR NOT EXISTS "${_path}")
    message(STATUS "Python tests not run: no shared ${_runtime} of ${CMAKE_CXX_COMPILER} to preload")
    set(_orm_python_sanitizer_ok FALSE)
    return()
  endif()
  get_filename_component(_path "${_path}" REALPATH)
  string(APPEND _orm_python_runtimes "${_path}:")
endforeach()
set(_orm_python_preload "${_orm_python_runtimes}${_orm_python_preload}")
set(_orm_python_asan_options "ASAN_OPTIONS=detect_leaks=0")
