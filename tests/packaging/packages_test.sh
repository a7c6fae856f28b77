#!/usr/bin/env bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
#
# The Debian packages as a user gets them: built with dpkg-buildpackage from
# a copy of the tree (the tree itself stays untouched), checked by lintian
# (no error, no warning), then, with the build tree deleted, installed into a
# throw-away root (an overlay of this system in a mount namespace of its own):
# the Python package imports, the programs and manual pages work without any
# environment variable, no installed file carries a run path or names the
# build tree, the package's autopkgtest tests (debian/tests) pass, and purging
# leaves nothing behind. The build runs the way the README says, in a shell
# whose PATH puts another python3 first (as pyenv does). Needs root.
#   packages_test.sh SOURCE_DIR WORK_DIR BUILD_DIR VERSION VENDOR_ID
# ORM_PACKAGING_JOBS: parallel jobs of the package build (default: up to 4).
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

packages=(libormlink1 libormlink-dev ormel ormel-sim ormel-mqtt python3-ormlink)
# The packages with programs or libraries, each with a -dbgsym package.
debug_packages=(libormlink1 ormel ormel-sim ormel-mqtt)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# ---- The autopkgtest tests, in the throw-away root ----------------------------------
run_autopkgtests() {
  local tree=$1 stanza tests depends restrictions name dep
  mkdir -p "$root/tmp/autopkgtest"
  cp -a "$tree" "$root/tmp/autopkgtest/src"
  # One stanza a paragraph; continuation lines folded.
  while IFS= read -r -d $'\x1e' stanza; do
    tests=$(sed -n 's/^Tests: *//p' <<<"$stanza")
    [ -n "$tests" ] || continue
    depends=$(sed -n 's/^Depends: *//p' <<<"$stanza" | tr ',' '\n' | sed 's/^ *//; s/ .*//')
    restrictions=$(sed -n 's/^Restrictions: *//p' <<<"$stanza")
    for dep in $depends; do
      inroot dpkg-query -W -f '${Status}' "$dep" 2>/dev/null | grep -q "install ok installed" ||
        fail "autopkgtest: $tests needs $dep, which is not installed"
    done
    for name in $tests; do
      local tmp=/tmp/autopkgtest/tmp-$name
      mkdir -p "$root$tmp"
      if ! inroot sh -c "cd /tmp/autopkgtest/src && AUTOPKGTEST_TMP=$tmp debian/tests/$name" \
           >"$work/autopkgtest-$name.out" 2>"$work/autopkgtest-$name.err"; then
        cat "$work/autopkgtest-$name.out" "$work/autopkgtest-$name.err"
        fail "autopkgtest $name failed"
      fi
      if [ -s "$work/autopkgtest-$name.err" ] && ! grep -qw allow-stderr <<<"$restrictions"; then
        cat "$work/autopkgtest-$name.err"
        fail "autopkgtest $name wrote on standard error"
      fi
      echo "autopkgtest $name: pass"
    done
  done < <(awk 'BEGIN { RS = ""; ORS = "\x1e" } { gsub(/\n[ \t]+/, " "); print }' \
             "$tree/debian/tests/control")
  rm -rf "$root/tmp/autopkgtest"
}

# ---- In the throw-away root (run by unshare in a mount namespace) -------------------
# The overlay's upper directory receives every change; the system below is
# only read.
in_root() {
  local work=$1 version=$2 vendor=$3; shift 3
  local forbidden=("$@")
  local upper=$work/root-changes root=$work/root
  mkdir -p "$upper" "$work/root-work" "$root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$upper,workdir=$work/root-work" "$root"
  mount --rbind /dev "$root/dev"
  mount -t proc proc "$root/proc"
  inroot() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

  mkdir -p "$root/tmp/ormel-debs"
  cp "$work"/out/*.deb "$root/tmp/ormel-debs/"
  rm -f "$root"/tmp/ormel-debs/*-dbgsym_*.deb
  inroot sh -c 'dpkg -i /tmp/ormel-debs/*.deb' >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "dpkg -i failed"; }
  rm -rf "$root/tmp/ormel-debs"

  # The Python package finds the packaged library by itself.
  local origin
  origin=$(inroot /usr/bin/python3 -c 'import ormlink, ormlink._library as l; print(l.origin)') ||
    fail "python3 -c 'import ormlink' failed"
  [ "$origin" = "/usr/lib/$multiarch/libormlink.so.1" ] ||
    fail "import ormlink loaded '$origin'"

  local out
  out=$(inroot ormctl --version) || fail "ormctl --version failed"
  [ "$out" = "ormctl $version (vendor ID $vendor)" ] || fail "ormctl --version: '$out'"
  out=$(inroot OrmelLoader --version) || fail "OrmelLoader --version failed"
  [ "$out" = "OrmelLoader $version (vendor ID $vendor)" ] || fail "OrmelLoader --version: '$out'"

  # ormsim serves a board and runs the packaged ormctl against it.
  out=$(inroot ormsim --timeout 60 --board brodny:programmed --exec 'run ormctl list' 2>&1) ||
    fail "ormsim session failed: $out"
  grep -q "Brodny" <<<"$out" || fail "ormctl in ormsim did not list the board: $out"

  # The packaged loader programs a raw emulated board with the stand-in
  # images that come with ormel-sim; ormsim names the bus address as lsusb
  # does, beside the place.
  out=$(inroot ormsim --timeout 60 --board tavro:raw --exec 'run OrmelLoader --verbose' 2>&1) ||
    fail "the packaged loader did not program a raw board in ormsim: $out"
  grep -q "gets the file /usr/share/ormsim/firmware/tavro.hex" <<<"$out" ||
    fail "the loader in ormsim did not take ormel-sim's stand-in image: $out"
  grep -q "^ormsim: board 1 plugged: Tavro, raw (product 0x0001), Bus 001 Device 002, place 1-1$" \
    <<<"$out" || fail "ormsim does not name the board's bus address and place: $out"
  # Outside ormsim the system's firmware directory is the loader's, and it exists.
  [ -d "$root/usr/lib/firmware/ormel" ] && grep -q "tavro\.hex" "$root/usr/lib/firmware/ormel/README" ||
    fail "no /usr/lib/firmware/ormel with a README naming the files"

  # A consumer sees only -lormlink (pkgconf filters the system directories).
  out=$(inroot pkg-config --cflags --libs ormlink) || fail "pkg-config ormlink failed"
  [ "$(echo $out)" = "-lormlink" ] || fail "pkg-config --cflags --libs ormlink: '$out'"

  # No installed ELF file carries a run path.
  local elf runpaths=()
  while read -r elf; do
    if readelf -d "$root$elf" 2>/dev/null | grep -q '(RPATH)\|(RUNPATH)'; then runpaths+=("$elf"); fi
  done < <(for package in "${packages[@]}"; do inroot dpkg -L "$package"; done |
             while read -r f; do [ -f "$root$f" ] && [ ! -L "$root$f" ] &&
               head -c 4 "$root$f" | grep -q 'ELF' && echo "$f"; done)
  ((${#runpaths[@]} == 0)) || fail "installed files carry a run path: ${runpaths[*]}"

  # The autopkgtest tests (debian/tests/control), run as autopkgtest runs
  # them: each alone, from the source tree, AUTOPKGTEST_TMP set, with its
  # test dependencies installed; output on standard error fails a test
  # without allow-stderr.
  run_autopkgtests "$work/autopkgtest-src"

  # Every manual page is found and formats without a word from groff on an
  # 80-column terminal (a table wider than that is a fault).
  local page
  for page in 1:ormctl 8:OrmelLoader 1:ormsim 1:firmtab 3:ormlink; do
    out=$(inroot sh -c "MANWIDTH=80 man --warnings ${page%%:*} ${page#*:} 2>&1 >/dev/null") ||
      fail "man ${page#*:} failed: $out"
    [ -z "$out" ] || fail "man ${page#*:}: $out"
  done

  # No installed file names the build or source tree.
  local package file named=()
  for package in "${packages[@]}"; do
    while read -r file; do
      [ -f "$root$file" ] && [ ! -L "$root$file" ] || continue
      for path in "${forbidden[@]}"; do
        if grep -qF -- "$path" "$root$file"; then named+=("$file names $path"); fi
      done
    done < <(inroot dpkg -L "$package")
  done
  ((${#named[@]} == 0)) || fail "installed files name the build tree: ${named[*]}"

  inroot dpkg --purge "${packages[@]}" >"$work/purge.log" 2>&1 ||
    { cat "$work/purge.log"; fail "dpkg --purge failed"; }

  # What purging left: only dpkg's own records, logs, caches, the dynamic
  # loader's cache that a trigger rebuilds and the account database's lock
  # file (systemd-sysusers takes it); every directory left existed before.
  local left=()
  while read -r entry; do
    case "$entry" in
      var/lib/dpkg | var/lib/dpkg/* | var/log | var/log/* | var/cache | var/cache/* | \
        etc/ld.so.cache | etc/.pwd.lock | tmp) continue ;;
    esac
    if [ -d "$upper/$entry" ] && [ ! -L "$upper/$entry" ] && [ -d "/$entry" ]; then
      continue
    fi
    left+=("/$entry")
  done < <(cd "$upper" && find . -mindepth 1 | sed 's|^\./||' | sort)
  ((${#left[@]} == 0)) || fail "purging left behind: ${left[*]}"
  umount -R "$root"
}

if [ "${1:-}" = "--in-root" ]; then
  shift
  in_root "$@"
  exit 0
fi

# ---- Build, lint, check the contents ------------------------------------------------
source=$(cd "$1" && pwd) work=$2 build=$(cd "$3" && pwd) version=$4 vendor=$5
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the package test needs root (dpkg-buildpackage, a mount namespace)" >&2
  exit 77
fi
rm -rf "$work"
mkdir -p "$work/src/ormel" "$work/out"
trap 'rm -rf "$work/src"' EXIT

# The tree as it is, without build directories: git's list of files (tracked
# or new, not ignored) when it is a git checkout.
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
     while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
     tar --null -T - -cf -) | tar -xf - -C "$work/src/ormel"
else
  tar -C "$source" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$work/src/ormel"
fi

# The build's vendor ID, given the documented way; every other setting from
# this environment is left out. The README's command runs in a shell whose
# first python3 is not Debian's and lacks its modules (as a pyenv
# interpreter does): the build must not depend on which python3 comes first.
jobs=${ORM_PACKAGING_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
unset $(compgen -e | grep '^ORM_' || true)
other_python=$work/other-python
mkdir -p "$other_python"
python_version=$(/usr/bin/python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
for name in python3 "python$python_version"; do
  printf '#!/bin/sh\n# An interpreter without Debian'"'"'s modules.\nexec /usr/bin/python%s -I -S "$@"\n' \
    "$python_version" >"$other_python/$name"
  chmod +x "$other_python/$name"
done
"$other_python/python3" -c 'import setuptools' 2>/dev/null && fail "the other python3 sees Debian's modules"
# The autopkgtest tests and what they use of the tree, kept for the
# throw-away root (the tree itself is deleted before installing).
mkdir -p "$work/autopkgtest-src/debian" "$work/autopkgtest-src/tests/install"
cp -a "$work/src/ormel/debian/tests" "$work/autopkgtest-src/debian/"
cp -a "$work/src/ormel/tests/install/consumer" "$work/autopkgtest-src/tests/install/"
(cd "$work/src/ormel" &&
   PATH=$other_python:/usr/sbin:/usr/bin:/sbin:/bin ORM_VENDOR_ID=$vendor \
     DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1 ||
  { tail -n 60 "$work/build.log"; fail "dpkg-buildpackage failed (log: $work/build.log)"; }

# Stand-in firmware only when asked for.
grep -qE '^ORM_STANDIN_IMAGES:[A-Z]+=OFF$' "$work/src/ormel/obj-"*/CMakeCache.txt ||
  fail "the package build did not turn the stand-in images off"

mv "$work"/src/*.deb "$work"/src/*.changes "$work"/src/*.buildinfo "$work/out/"
for package in "${packages[@]}"; do
  ls "$work/out/${package}_${version}_"*.deb >/dev/null 2>&1 || fail "no $package package"
done
for package in "${debug_packages[@]}"; do
  ls "$work/out/${package}-dbgsym_${version}_"*.deb >/dev/null 2>&1 || fail "no $package-dbgsym package"
done

# Every override names its reason on the line above it.
for overrides in "$work"/src/ormel/debian/*lintian-overrides; do
  [ -e "$overrides" ] || continue
  awk '/^[^#[:space:]]/ && previous !~ /^#/ { print FILENAME ": " $0 " has no reason"; bad = 1 }
       { previous = $0 } END { exit bad }' "$overrides" || fail "lintian override without a reason"
done
lintian --fail-on error,warning --tag-display-limit 0 "$work"/out/*.changes >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; fail "lintian"; }
if grep -E '^[EW]: ' "$work/lintian.log"; then fail "lintian reports errors or warnings"; fi
# Its notes as well (info): each is fixed, or overridden with its reason.
lintian -I --tag-display-limit 0 "$work"/out/*.changes 2>/dev/null | grep -E '^[EWI]: ' >"$work/lintian-info.log" || true
if [ -s "$work/lintian-info.log" ]; then cat "$work/lintian-info.log"; fail "lintian has notes"; fi

deb() { ls "$work/out/$1_${version}_"*.deb; }
files() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./|/|'; }
has() {  # has PACKAGE REGEX...
  local package=$1 list; list=$(files "$package"); shift
  for pattern in "$@"; do
    grep -qE "^$pattern\$" <<<"$list" || fail "$package lacks $pattern"
  done
}
lacks() {
  local package=$1 list; list=$(files "$package"); shift
  for pattern in "$@"; do
    ! grep -qE "^$pattern\$" <<<"$list" || fail "$package holds $pattern"
  done
}
lib=/usr/lib/$multiarch
has libormlink1 "$lib/libormlink\.so\.1" "$lib/libormlink\.so\.$version"
lacks libormlink1 "$lib/libormlink\.so" '/usr/bin/.*' '/usr/include/.*'
has libormlink-dev /usr/include/ormlink.h "$lib/libormlink\.so" "$lib/pkgconfig/ormlink\.pc" \
  "$lib/cmake/ormlink/ormlinkConfig\.cmake" /usr/share/man/man3/ormlink\.3\.gz \
  '/usr/share/doc/libormlink-dev/library\.md(\.gz)?'
lacks libormlink-dev "$lib/libormlink\.so\.1" '/usr/bin/.*'
lacks ormel '/usr/share/doc/ormel/library\.md(\.gz)?'
has ormel /usr/bin/firmtab /usr/share/man/man1/firmtab\.1\.gz /usr/lib/firmware/ormel/README
has ormel-sim /usr/share/ormsim/firmware/tavro\.hex /usr/share/ormsim/firmware/brodny\.hex
has python3-ormlink '/usr/share/doc/python3-ormlink/examples/list_boards\.py'
# Multi-Arch as a library's packages are: the library and its development
# files co-installable for several architectures, the tools foreign.
multi_arch() { dpkg-deb -f "$(deb "$1")" Multi-Arch; }
for package in libormlink1 libormlink-dev; do
  [ "$(multi_arch "$package")" = same ] || fail "$package is not Multi-Arch: same"
done
[ "$(multi_arch ormel)" = foreign ] || fail "ormel is not Multi-Arch: foreign"
has ormel /usr/bin/OrmelLoader /usr/bin/ormctl '(/usr)?/lib/udev/rules\.d/70-ormel-boards\.rules' \
  '(/usr)?/lib/systemd/system/ormel-loader\.service' /usr/lib/sysusers.d/ormel.conf \
  /usr/share/metainfo/invalid\.ormel\.ormel\.metainfo\.xml \
  /usr/share/man/man8/OrmelLoader\.8\.gz /usr/share/man/man1/ormctl\.1\.gz \
  /usr/share/doc/ormel/copyright '/usr/share/doc/ormel/README\.md(\.gz)?'
lacks ormel "$lib/libormlink\.so.*" /usr/bin/ormsim
# The presets: their unit and the file's example.
has ormel '(/usr)?/lib/systemd/system/ormel-preset@\.service' \
  '/usr/share/doc/ormel/examples/boards\.toml'
has ormel-sim /usr/bin/ormsim /usr/share/man/man1/ormsim\.1\.gz
has ormel-mqtt /usr/bin/ormmqtt /usr/share/man/man1/ormmqtt\.1\.gz \
  '(/usr)?/lib/systemd/system/ormel-mqtt\.service' /usr/share/doc/ormel-mqtt/examples/mqtt\.toml
lacks ormel /usr/bin/ormmqtt
has python3-ormlink /usr/lib/python3/dist-packages/ormlink/__init__\.py \
  '/usr/share/doc/python3-ormlink/python\.md(\.gz)?'
for package in "${packages[@]}"; do
  ! files "$package" | grep -q '^/usr/local' || fail "$package installs under /usr/local"
done

# The library's symbols and dependencies as Debian resolves them.
depends() { dpkg-deb -f "$(deb "$1")" Depends; }
depends ormel | grep -q 'libormlink1 (>= ' || fail "ormel does not depend on libormlink1"
depends ormel | grep -q 'libusb-1\.0-0' || fail "ormel does not depend on libusb"
depends ormel-sim | grep -q 'umockdev' || fail "ormel-sim does not depend on umockdev"
depends ormel-mqtt | grep -q 'libmosquitto1' || fail "ormel-mqtt does not depend on libmosquitto1"
! depends ormel | grep -q 'mosquitto' || fail "ormel depends on libmosquitto"
depends python3-ormlink | grep -q 'libormlink1' || fail "python3-ormlink does not depend on libormlink1"
dpkg-deb -e "$(deb libormlink1)" "$work/control"
grep -q '^libormlink\.so\.1 libormlink1' "$work/control/symbols" || fail "libormlink1 has no symbols file"
for symbol in ormStatusText queryDeviceLocation queryDeviceSerial; do
  grep -q "^ $symbol@Base " "$work/control/symbols" || fail "the symbols file lacks $symbol"
done
grep -q 'activate-noawait ldconfig' "$work/control/triggers" || fail "libormlink1 lacks the ldconfig trigger"

# The postinst applies the rules to attached boards: access for the vendor's
# boards, an add event for each raw model.
rm -rf "$work/control" && dpkg-deb -e "$(deb ormel)" "$work/control"
postinst=$work/control/postinst
grep -q "udevadm trigger --subsystem-match=usb --attr-match=idVendor=${vendor#0x} " "$postinst" ||
  fail "the postinst does not apply the rules to the vendor's boards"
grep -q -- "--action=add" "$postinst" || fail "the postinst sends no add event"
raw=$(cat "$build/packaging/udev_raw_products")
grep -qx "  for product in $raw; do" "$postinst" || fail "the postinst does not name the raw IDs $raw"
grep -q 'systemd-sysusers.* ormel\.conf' "$postinst" || fail "the postinst does not create the group"
grep -q 'try-restart' "$postinst" || fail "the postinst does not restart a running loader"
grep -q 'deb-systemd-invoke stop ormel-loader\.service' "$work/control/prerm" ||
  fail "the prerm does not stop the loader"
for script in "$work"/control/p*; do sh -n "$script" || fail "$(basename "$script") does not parse"; done

# ---- Install, use and purge in a throw-away root, without the build tree ------------
rm -rf "$work/src"
unshare --mount --propagation private bash "$0" --in-root "$work" "$version" "$vendor" \
  "$work/src" "$source" "$build"
echo "package test passed"
