#!/usr/bin/env bash
# Builds the Debian packages from the build and checks their file lists,
# their dependencies and their maintainer scripts.
#   deb_test.sh BUILD_DIR VENDOR_ID
set -euo pipefail
build=$1 vendor=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >/dev/null ||
  fail "cpack failed"
deb() { ls "$work"/"$1"_*.deb 2>/dev/null | head -1; }
runtime=$(deb ormel) dev=$(deb ormel-dev) sim=$(deb ormel-sim) py=$(deb python3-ormlink)
[ -n "$runtime" ] && [ -n "$dev" ] && [ -n "$sim" ] && [ -n "$py" ] ||
  fail "packages: $(ls "$work")"

files() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
has() {  # has PACKAGE_FILE REGEX...
  local list; list=$(files "$1"); shift
  for pattern in "$@"; do
    grep -qE "^$pattern\$" <<<"$list" || fail "$(basename "$runtime") lacks $pattern"
  done
}
lacks() {
  local list; list=$(files "$1"); shift
  for pattern in "$@"; do
    ! grep -qE "^$pattern\$" <<<"$list" || fail "unexpected $pattern"
  done
}
has "$runtime" /usr/bin/OrmelLoader /usr/bin/ormctl '/usr/lib/(.*/)?libormlink\.so\.1' \
  /usr/lib/udev/rules.d/70-ormel-boards.rules /usr/lib/systemd/system/ormel-loader.service \
  /usr/lib/sysusers.d/ormel.conf /usr/share/man/man8/OrmelLoader.8 /usr/share/man/man1/ormctl.1
lacks "$runtime" /usr/include/ormlink.h /usr/bin/ormsim '/usr/lib/(.*/)?libormlink\.so'
has "$dev" /usr/include/ormlink.h '/usr/lib/(.*/)?libormlink\.so' \
  '/usr/lib/(.*/)?pkgconfig/ormlink\.pc' '/usr/lib/(.*/)?cmake/ormlink/ormlinkConfig\.cmake' \
  '/usr/lib/(.*/)?cmake/ormlink/ormlinkConfigVersion\.cmake' /usr/bin/firmtab \
  /usr/share/man/man3/ormlink.3 /usr/share/man/man1/firmtab.1
lacks "$dev" /usr/bin/OrmelLoader
has "$sim" /usr/bin/ormsim /usr/share/man/man1/ormsim.1
has "$py" /usr/lib/python3/dist-packages/ormlink/__init__.py
lacks "$runtime" '/usr/lib/python3.*'
for package in "$runtime" "$dev" "$sim" "$py"; do
  ! files "$package" | grep -q '^/usr/local' || fail "$(basename "$package") installs under /usr/local"
done

# The unit in the package starts the packaged loader.
dpkg-deb -x "$runtime" "$work/root"
grep -qx "ExecStart=/usr/bin/OrmelLoader" "$work/root/usr/lib/systemd/system/ormel-loader.service" ||
  fail "the packaged unit does not start /usr/bin/OrmelLoader"

depends() { dpkg-deb --info "$1" | sed -n 's/^ Depends: //p'; }
depends "$runtime" | grep -q 'libusb-1\.0-0' || fail "ormel does not depend on libusb"
depends "$sim" | grep -q 'umockdev' || fail "ormel-sim does not depend on umockdev"
depends "$sim" | grep -q 'ormel (= ' || fail "ormel-sim does not depend on ormel"
depends "$dev" | grep -q 'ormel (= ' || fail "ormel-dev does not depend on ormel"
depends "$py" | grep -q 'python3' || fail "python3-ormlink does not depend on python3"
depends "$py" | grep -q 'ormel (= ' || fail "python3-ormlink does not depend on ormel"

# Maintainer scripts reload udev and systemd.
dpkg-deb -e "$runtime" "$work/control"
grep -q "udevadm control --reload" "$work/control/postinst" || fail "postinst does not reload udev"
grep -q "idVendor=${vendor#0x}" "$work/control/postinst" ||
  grep -qi "idVendor=$(printf %04x "$vendor")" "$work/control/postinst" ||
  fail "postinst does not retrigger the boards"
grep -q "systemctl daemon-reload" "$work/control/postinst" || fail "postinst does not reload systemd"
grep -q "udevadm control --reload" "$work/control/postrm" || fail "postrm does not reload udev"
sh -n "$work/control/postinst" && sh -n "$work/control/postrm" || fail "a maintainer script does not parse"
echo "deb test passed"
