# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# Where things are installed, and how the installed programs find the
# installed library.
include(GNUInstallDirs)

# Installed programs find libormlink from any prefix: a run path relative to
# the program, unless the library directory is one the dynamic loader
# searches anyway (a system prefix, as in the distribution packages: no run
# path at all there). Only the programs that link the library get it
# (orm_apply_install_runpaths, once every target exists); the library
# itself and the programs that do not link it carry none.
set(orm_implicit_libdirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES}
    ${CMAKE_C_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
list(FIND orm_implicit_libdirs "${CMAKE_INSTALL_FULL_LIBDIR}" orm_system_libdir)
set(ORM_LIBRARY_RUNPATH "")
if(orm_system_libdir EQUAL -1)
  file(RELATIVE_PATH orm_bin_to_lib "${CMAKE_INSTALL_FULL_BINDIR}" "${CMAKE_INSTALL_FULL_LIBDIR}")
  string(REGEX REPLACE "/$" "" orm_bin_to_lib "${orm_bin_to_lib}")
  if(APPLE)
    set(ORM_LIBRARY_RUNPATH "@loader_path/${orm_bin_to_lib}")
  else()
    set(ORM_LIBRARY_RUNPATH "$ORIGIN/${orm_bin_to_lib}")
  endif()
endif()

# Gives each executable below DIRECTORY that links libormlink the run path
# above; every other installed target keeps an empty one.
function(orm_apply_install_runpaths directory)
  get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if(ORM_LIBRARY_RUNPATH AND ("ormlink" IN_LIST links OR "ormlink::ormlink" IN_LIST links))
      set_target_properties(${target} PROPERTIES INSTALL_RPATH "${ORM_LIBRARY_RUNPATH}")
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    orm_apply_install_runpaths("${subdirectory}")
  endforeach()
endfunction()

# System integration files (Linux). They go below the prefix, relative paths
# so that DESTDIR and a changed prefix work; a /usr prefix lands them where
# udev and systemd read them (the Debian packages move them where the system
# they are built on wants them).
set(ORM_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "udev rules directory, relative to the prefix")
set(ORM_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING "systemd unit directory, relative to the prefix")
set(ORM_SYSUSERS_DIR "lib/sysusers.d" CACHE STRING "sysusers.d directory, relative to the prefix")
# The group that may use the boards besides the seated user (and the loader's service).
set(ORM_BOARD_GROUP "plugdev" CACHE STRING "group given access to the boards")

# The package's private libraries (those ormsim preloads into the programs it
# runs), found relative to the programs that use them.
set(ORM_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/ormel")

# Install components:
#   runtime      loader, library, ormctl, udev rules, systemd unit, man pages
#   development  header, pkg-config file, CMake package, firmtab
#   simulator    ormsim and the libraries it preloads (needs umockdev at run time)
#   mqtt         ormmqtt, its unit, manual page and example settings (needs libmosquitto)
# Other parts of the tree may add their own (e.g. python) the same way.
set(ORM_RUNTIME_COMPONENT runtime)
set(ORM_DEVELOPMENT_COMPONENT development)
set(ORM_SIMULATOR_COMPONENT simulator)
set(ORM_MQTT_COMPONENT mqtt)
