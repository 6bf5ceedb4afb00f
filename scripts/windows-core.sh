#!/usr/bin/env bash
# Builds the core and its tests for 64-bit Windows with Debian's MinGW-w64 and
# runs the tests under Debian's Wine, in a Wine prefix of this project's own.
# The libraries come from scripts/windows-deps.sh (cached), the packages from
# scripts/install-deps.sh. Runs as root.
#   bash scripts/windows-core.sh [gtest arguments, e.g. --gtest_filter='Windows*']
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
jobs="${PELLVANE_JOBS:-2}"
build="${PELLVANE_WINDOWS_BUILD:-build/ci-windows}"

command -v x86_64-w64-mingw32-g++-posix >/dev/null && dpkg-query -W wine64 >/dev/null 2>&1 || bash scripts/install-deps.sh >&2
prefix="$(bash scripts/windows-deps.sh)"

launchers=()
command -v ccache >/dev/null && launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DPELLVANE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DPELLVANE_BUILD_SHELL=OFF \
  -DPELLVANE_WERROR=ON "${launchers[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target pellvane_core_tests

# Debian puts the 64-bit launcher off the PATH (Wine 8 names it wine64, later
# releases wine).
wine_files="$(dpkg -L wine64)"
wine="$(grep -m1 -E '/wine64$' <<<"$wine_files" || grep -m1 -E '/wine$' <<<"$wine_files")"
wineserver="$(grep -m1 -E '/wineserver64$' <<<"$wine_files" || grep -m1 -E '/wineserver$' <<<"$wine_files")"
wine_version="$(dpkg-query -W -f='${Version}' wine64)"
export WINEPREFIX="${PELLVANE_WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/pellvane/wine-$wine_version}"
# No debug chatter; no offer to install Mono or Gecko, which the tests never need.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# The prefix is kept between runs (making it takes half a minute); a wineserver
# of this prefix is ended when the tests end.
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
"$wine" "$build/tests/core/pellvane_core_tests.exe" "$@"
