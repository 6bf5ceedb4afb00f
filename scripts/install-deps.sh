#!/usr/bin/env bash
# Installs everything Pellvane needs to build and test on Debian 12 or 13, as root.
# Idempotent and quick when everything is already there.
set -euo pipefail

# The few names that differ between releases: the runtimes of the default clang.
. /etc/os-release
case "${VERSION_CODENAME:-}" in
  trixie) clang_runtime=libclang-rt-19-dev ;;
  *) clang_runtime=libclang-rt-14-dev ;;
esac

PACKAGES=(
  # toolchain and core libraries
  build-essential cmake ninja-build pkg-config git
  # the C++ formatter (checked by scripts/lint.sh) and clang-tidy (.clang-tidy)
  clang-format clang-tidy
  # the fuzz targets (tests/fuzz): clang with libFuzzer and the sanitizer runtimes
  clang "$clang_runtime"
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsodium-dev libssl-dev libbrotli-dev libzip-dev
  libarchive-dev
  # the sleep lock (logind over sd-bus); its tests run a private bus with a stand-in logind
  libsystemd-dev dbus-daemon python3-dbus python3-gi
  # the core built for Windows, its tests under Wine (scripts/windows-core.sh)
  g++-mingw-w64-x86-64-posix wine64 libz-mingw-w64-dev autoconf automake libtool
  # the Qt shell
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-base-dev-tools
  libqt6webenginecore6-bin libqt6svg6
  # the pages' icons are emoji
  fonts-noto-color-emoji
  # tools used by tests and packaging
  minisign openssl brotli zip unzip dpkg-dev libarchive-tools
  xvfb xauth xdotool x11-utils x11-xserver-utils trayer imagemagick iproute2 util-linux procps
  chromium python3
  # the hub's relay (hub/test) and the NAT lab's firewall
  coturn nftables
)
# The machine image brings Node.js 20 with npm; Debian's nodejs only when it is missing.
command -v node >/dev/null || PACKAGES+=(nodejs npm)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "install-deps: system packages present"
fi

# A folder's pinned npm packages, installed again only when its lock file changes.
npm_ci_once() {
  local dir="$1" stamp want
  [[ -f "$dir/package-lock.json" ]] || return 0
  stamp="$dir/node_modules/.pellvane-lock.sha256"
  want="$(sha256sum "$dir/package-lock.json" | cut -d' ' -f1)"
  if [[ ! -f "$stamp" || "$(cat "$stamp")" != "$want" ]]; then
    # --ignore-scripts: a dependency's install script insists on another package manager
    (cd "$dir" && npm ci --ignore-scripts --no-audit --no-fund)
    echo "$want" > "$stamp"
  else
    echo "install-deps: $(basename "$dir")'s node modules present"
  fi
}
scripts_dir="$(cd "$(dirname "$0")" && pwd)"
# Page build and browser tests (no browser download: playwright-core drives Debian's chromium)
npm_ci_once "$scripts_dir/../ui"
# The hub (hub/): its own pinned packages
npm_ci_once "$scripts_dir/../hub"
