#!/usr/bin/env bash
# Proves the Debian package on this machine. It installs into the system, so
# it is run by hand (as root), not by ctest; everything it installs is removed
# at the end.
#  1. The release package of scripts/package-deb.sh installs with apt-get,
#     holds the program, the desktop entry, the icons and the update key
#     beside its install helper, runs, and says it was packaged as "deb".
#  2. A test package of the same sources (a loopback endpoint, a key of its
#     own, a test authority, and its install helper run directly because
#     pkexec has nobody to ask here) asks for linux-x86_64-deb, shows the gate
#     and updates itself to a signed pellvane 0.1.3 (itself, repackaged)
#     through the helper (which checks the signature with the key the test
#     package installed) and apt-get, then starts again from the replaced
#     program file.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
release_deb=build/package/pellvane_0.1.2_amd64.deb
test_build="${PELLVANE_PACKAGE_TEST_BUILD_DIR:-build/h-upd-package-test}"
ca_file=/tmp/pellvane-package-check-ca.pem
work="$(mktemp -d /tmp/pellvane-package-check.XXXXXX)"

fail() { echo "package check FAILED: $*" >&2; exit 1; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

installed pellvane && fail "pellvane is installed already; remove it first"
pkexec_before=no
installed pkexec && pkexec_before=yes
cleanup() {
  apt-get remove -y -q pellvane >/dev/null 2>&1 || true
  [[ "$pkexec_before" == yes ]] || apt-get remove -y -q pkexec >/dev/null 2>&1 || true
  rm -rf "$work" "$ca_file"
}
trap cleanup EXIT

echo "== the release package"
[[ -f "$release_deb" ]] || scripts/package-deb.sh
apt-get install -y -q "./$release_deb" >/dev/null
listing="$(dpkg -L pellvane)"
for file in /usr/bin/pellvane /usr/share/applications/pellvane.desktop \
    /usr/share/icons/hicolor/32x32/apps/pellvane.png /usr/share/icons/hicolor/128x128/apps/pellvane.png \
    /usr/share/icons/hicolor/256x256/apps/pellvane.png /usr/libexec/pellvane/install-update \
    /usr/share/polkit-1/actions/app.pellvane.install-update.policy /usr/share/pellvane/update.pub; do
  grep -qx "$file" <<<"$listing" || fail "$file is not in the package"
  echo "dpkg -L pellvane: $file"
done
for size in 32 128 256; do
  [[ "$(identify -format '%wx%h' "/usr/share/icons/hicolor/${size}x${size}/apps/pellvane.png")" == "${size}x${size}" ]] ||
    fail "the ${size}x${size} icon has another size"
done
[[ "$(stat -c '%U %a' /usr/libexec/pellvane/install-update)" == "root 755" ]] ||
  fail "the install helper is not root's alone to change"
[[ "$(stat -c '%U %a' /usr/share/pellvane/update.pub)" == "root 644" ]] ||
  fail "the update key is not root's alone to change"
grep -qx "package_tool='/usr/bin/apt-get'" /usr/libexec/pellvane/install-update ||
  fail "the install helper does not install with apt-get"
grep -qx "update_key='/usr/share/pellvane/update.pub'" /usr/libexec/pellvane/install-update ||
  fail "the install helper does not check with the installed key"
# The installed key is the one compiled into the release.
[[ "$(base64 -w0 /usr/share/pellvane/update.pub)" == \
  "$(sed -n 's/^PELLVANE_UPDATE_PUBKEY:STRING=//p' build/package/CMakeCache.txt)" ]] ||
  fail "the installed update key is not the one compiled into the release"
grep -qx 'Exec=pellvane' /usr/share/applications/pellvane.desktop || fail "the desktop entry does not start pellvane"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate /usr/share/applications/pellvane.desktop; fi
scripts/in-netns.sh node tests/program/update_package_check.mjs release /usr/bin/pellvane
apt-get remove -y -q pellvane >/dev/null

echo "== a test package updates itself"
keys="$test_build-keys"
mkdir -p "$keys"
[[ -f "$keys/update.key" ]] || minisign -G -f -W -p "$keys/update.pub" -s "$keys/update.key" >/dev/null
PELLVANE_PACKAGE_BUILD_DIR="$test_build" scripts/package-deb.sh \
  -DPELLVANE_UPDATE_ENDPOINT=https://127.0.0.1:48443/updates/latest.json \
  -DPELLVANE_UPDATE_PUBKEY="$(base64 -w0 "$keys/update.pub")" \
  -DPELLVANE_UPDATE_EXTRA_CA_FILE="$ca_file" \
  -DPELLVANE_UPDATE_INSTALL_COMMAND=/usr/libexec/pellvane/install-update >/dev/null
test_deb="$test_build/pellvane_0.1.2_amd64.deb"
dpkg-deb -R "$test_deb" "$work/next"
sed -i 's/^Version: .*/Version: 0.1.3/' "$work/next/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/next" "$work/pellvane_0.1.3_amd64.deb" >/dev/null
apt-get install -y -q "./$test_deb" >/dev/null
scripts/in-netns.sh node tests/program/update_package_check.mjs update /usr/bin/pellvane "$ca_file" \
  "$keys/update.key" "$work/pellvane_0.1.3_amd64.deb"
version="$(dpkg-query -W -f='${Version}' pellvane)"
[[ "$version" == 0.1.3 ]] || fail "after the update dpkg has pellvane $version"
echo "dpkg-query: pellvane $version installed by the program's own update"
echo "package check passed"
