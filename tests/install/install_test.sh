#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
# Installs the build into a temporary prefix (and, once more, with DESTDIR
# under another prefix), then checks what an application developer and a user
# get: the files, the library's soname, programs that find the library
# without LD_LIBRARY_PATH, and two applications built out of tree against the
# installed files only (CMake package and pkg-config), run on emulated boards.
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION VENDOR_ID
set -euo pipefail
build=$(cd "$1" && pwd) source=$(cd "$2" && pwd) version=$3 vendor=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
library=$(cd "$prefix" && find lib* -name libormlink.so.1 | head -n 1)
libdir=$(dirname "${library:-none/none}")
[ -n "$libdir" ] || fail "libormlink.so.1 not installed"

for f in bin/OrmelLoader bin/ormctl bin/firmtab bin/ormsim include/ormlink.h include/ormlink_events.h \
         "$libdir/libormlink.so" "$libdir/libormlink.so.1" "$libdir/libormlink.so.$version" \
         "$libdir/pkgconfig/ormlink.pc" "$libdir/cmake/ormlink/ormlinkConfig.cmake" \
         "$libdir/cmake/ormlink/ormlinkConfigVersion.cmake" \
         lib/udev/rules.d/70-ormel-boards.rules lib/systemd/system/ormel-loader.service \
         lib/sysusers.d/ormel.conf share/man/man8/OrmelLoader.8 share/man/man1/ormctl.1 \
         share/man/man1/ormsim.1 share/man/man1/firmtab.1 share/man/man3/ormlink.3 \
         share/doc/ormel/README.md share/doc/ormel/hardware.md; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
[ -L "$prefix/$libdir/libormlink.so" ] && [ -L "$prefix/$libdir/libormlink.so.1" ] ||
  fail "the library's links are not symbolic links"
soname=$(readelf -d "$prefix/$libdir/libormlink.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libormlink.so.1" ] || fail "soname is '$soname'"

# Nothing of the build or source tree in what applications read.
if grep -rlF -e "$build" -e "$source" "$prefix/$libdir/pkgconfig" "$prefix/$libdir/cmake" \
     "$prefix/include"; then
  fail "installed package files name the build or source tree"
fi

# The programs find the installed library from the prefix, without help.
out=$("$prefix/bin/ormctl" --version)
[ "$out" = "ormctl $version (vendor ID $vendor)" ] || fail "ormctl --version: '$out'"
! ldd "$prefix/bin/ormctl" | grep -q "not found" || fail "ormctl misses a library"
resolved=$(ldd "$prefix/bin/ormctl" | sed -n 's/.*libormlink\.so\.1 => \([^ ]*\) .*/\1/p')
[ -n "$resolved" ] && [ "$(realpath "$resolved")" = "$(realpath "$prefix/$libdir/libormlink.so.1")" ] ||
  fail "ormctl uses '$resolved', not the installed library"

# The unit starts the installed loader.
grep -qx "ExecStart=$prefix/bin/OrmelLoader" "$prefix/lib/systemd/system/ormel-loader.service" ||
  fail "the unit does not start $prefix/bin/OrmelLoader"

# Two applications, built against the installed files only.
cmake -S "$source/tests/install/consumer" -B "$work/cmake-app" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake-app" >/dev/null
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
pc_libdir=$(pkg-config --variable=libdir ormlink)
cc -o "$work/pc-app" "$source/tests/install/consumer/read_lines.c" \
  $(pkg-config --cflags --libs ormlink) -Wl,-rpath,"$pc_libdir"
[ "$(cd "$pc_libdir" && pwd -P)" = "$(cd "$prefix/$libdir" && pwd -P)" ] ||
  fail "pkg-config points at $pc_libdir"

# On emulated boards, with the installed ormsim: the installed loader programs
# a raw board, then both applications find the boards and read their lines.
session=$("$prefix/bin/ormsim" --board tavro:raw --board brodny:programmed \
  --exec 'run command -v OrmelLoader' \
  --exec 'run OrmelLoader' \
  --exec 'input 2 0xa5c3' \
  --exec "run $work/cmake-app/read_lines" \
  --exec "run $work/pc-app" 2>&1) || fail "ormsim session failed: $session"
echo "$session"
! grep -q "ld.so\|cannot be preloaded" <<<"$session" || fail "a program could not preload a library"
grep -qx "$prefix/bin/OrmelLoader" <<<"$session" || fail "ormsim did not run the installed loader"
grep -qx "Tavro programmed. Product ID: 8001" <<<"$session" || fail "the loader did not program"
[ "$(grep -c '^boards: 2$' <<<"$session")" = 2 ] || fail "an application did not find both boards"
[ "$(grep -c '^board 1: 8030 Brodny status 0 lines c3 a5$' <<<"$session")" = 2 ] ||
  fail "an application did not read the Brodny's lines"

# ormsim is self-contained: the simulator component alone gives it the
# libraries it preloads, in the package's private directory, found from where
# the program lies; the program names nothing of the build tree.
sim=$work/sim
cmake --install "$build" --prefix "$sim" --component simulator >/dev/null
for f in bin/ormsim "$libdir/ormel/liborm_emu_event_names.so" "$libdir/ormel/liborm_emu_access.so"; do
  [ -e "$sim/$f" ] || fail "the simulator component does not install $f"
done
for f in bin/ormsim "$libdir/ormel/liborm_emu_event_names.so" "$libdir/ormel/liborm_emu_access.so"; do
  ! readelf -p .rodata -p .dynstr "$sim/$f" 2>/dev/null | grep -qF "$build" ||
    fail "the installed $f names the build tree"
done
moved=$work/moved
mv "$sim" "$moved"  # another place: nothing may depend on where it was installed
preload=$("$moved/bin/ormsim" --exec 'run echo "$LD_PRELOAD"' 2>&1) || fail "moved ormsim: $preload"
echo "$preload"
expected="$moved/bin/../$libdir/ormel/liborm_emu_access.so:$moved/bin/../$libdir/ormel/liborm_emu_event_names.so:libumockdev-preload.so.0"
grep -qxF "$expected" <<<"$preload" || fail "the moved ormsim does not preload its own libraries"
! grep -q "ld.so\|cannot be preloaded" <<<"$preload" || fail "the moved ormsim's libraries do not load"
rm "$moved/$libdir/ormel/liborm_emu_event_names.so"
out=$("$moved/bin/ormsim" --exec boards 2>&1) && fail "ormsim ran without its library: $out"
grep -q "^ormsim: cannot read $moved/bin/../$libdir/ormel/liborm_emu_event_names.so" <<<"$out" ||
  fail "ormsim without its library: '$out'"

# DESTDIR: staged under another prefix; the files still describe that prefix,
# and the staged tree works where it lies.
stage=$work/stage
DESTDIR=$stage cmake --install "$build" --prefix /opt/ormel >/dev/null
[ -x "$stage/opt/ormel/bin/OrmelLoader" ] || fail "DESTDIR install misses the loader"
grep -qx "ExecStart=/opt/ormel/bin/OrmelLoader" "$stage/opt/ormel/lib/systemd/system/ormel-loader.service" ||
  fail "the staged unit does not start /opt/ormel/bin/OrmelLoader"
out=$("$stage/opt/ormel/bin/ormctl" --version)
[ "$out" = "ormctl $version (vendor ID $vendor)" ] || fail "staged ormctl --version: '$out'"
PKG_CONFIG_PATH=$stage/opt/ormel/$libdir/pkgconfig
cflags=$(PKG_CONFIG_PATH=$PKG_CONFIG_PATH pkg-config --cflags ormlink)
include=${cflags#-I}
include=${include%% *}
[ -f "$include/ormlink.h" ] || fail "staged pkg-config include path '$cflags'"
echo "install test passed"
