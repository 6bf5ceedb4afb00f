#!/usr/bin/env bash
# Builds the libraries the core needs for 64-bit Windows (static, MinGW-w64)
# from Debian's source packages, plus GoogleTest from /usr/src/googletest, and
# prints the prefix they were installed into. Each library is rebuilt only when
# its own build step below changes (or the compiler does), so a second run
# only prints.
# OpenSSL's libcrypto serves the password packages (AES-GCM, AES-CTR, PBKDF2),
# as on Linux; hashes and random numbers come from Windows itself (CNG); zlib
# is Debian's own MinGW build (libz-mingw-w64-dev).
set -euo pipefail

host=x86_64-w64-mingw32
jobs="${PELLVANE_JOBS:-2}"
cache_root="${PELLVANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pellvane/windows-deps}"
compiler="$($host-gcc-posix -dumpfullversion)"
script_hash="$(sha256sum < "${BASH_SOURCE[0]}" | cut -c1-16)"
# One fixed place, so that the paths in the core's build flags stay the same
# (and ccache keeps its hits) when a step changes.
prefix="$cache_root/mingw-w64-x86_64"

if [[ -f "$prefix/.complete" && "$(cat "$prefix/.complete")" == "$compiler $script_hash" ]]; then
  echo "$prefix"
  exit 0
fi
if [[ -f "$prefix/.compiler" && "$(cat "$prefix/.compiler")" != "$compiler" ]]; then
  rm -rf "$prefix" "$cache_root/work"
fi
rm -f "$prefix/.complete"

log() { echo "windows-deps: $*" >&2; }
# An interrupted run goes on where it stopped: each library that was built
# leaves a stamp in the prefix.
work="$cache_root/work"
mkdir -p "$work/src" "$prefix"
echo "$compiler" > "$prefix/.compiler"

# Private apt states that know Debian's source packages, one per release; the
# system's own sources list stays as it is. This machine's release comes
# first. A mirror keeps only the current versions, and not always every file
# of them (security updates are not on every mirror): when none of this
# release's versions of a source can be fetched, the other supported
# release's serves, as the libraries are built from source anyway.
. /etc/os-release
releases=("$VERSION_CODENAME")
for release in bookworm trixie; do
  [[ "$release" == "$VERSION_CODENAME" ]] || releases+=("$release")
done

# Sets apt_opts to the apt state of release $1, reading its index once.
use_release() {
  local release="$1" dir="$work/apt-$1"
  mkdir -p "$dir/lists/partial" "$dir/cache/archives/partial"
  cat > "$dir/sources.list" <<EOF
deb-src http://deb.debian.org/debian $release main
deb-src http://deb.debian.org/debian $release-updates main
deb-src http://deb.debian.org/debian-security $release-security main
EOF
  apt_opts=(-q -o "Dir::Etc::SourceList=$dir/sources.list" -o Dir::Etc::SourceParts=/nonexistent
    -o "Dir::State::Lists=$dir/lists" -o "Dir::Cache=$dir/cache" -o APT::Sandbox::User=root)
  if [[ ! -f "$dir/.updated" ]]; then
    log "reading Debian $release's source index"
    apt-get "${apt_opts[@]}" update >&2
    touch "$dir/.updated"
  fi
}

# Unpacks a source package into $work/src/<package> and records its version:
# the newest this release has, else the release's own, else the same two of
# the other release.
fetch() {
  local package="$1"
  local into="$work/src/download-$package"
  rm -rf "$into" "$work/src/$package"
  mkdir -p "$into"
  local release wanted from=""
  for release in "${releases[@]}"; do
    use_release "$release"
    for wanted in "$package" "$package/$release"; do
      if (cd "$into" && rm -f ./* && apt-get "${apt_opts[@]}" source --download-only "$wanted" >&2); then
        from="$release"
        break 2
      fi
    done
    log "$package: no source of Debian $release's can be fetched"
  done
  if [[ -z "$from" ]]; then
    log "$package: Debian's source cannot be fetched from this machine's mirror (releases tried: ${releases[*]})"
    return 1
  fi
  local dsc version
  dsc="$(ls "$into/${package}"_*.dsc | head -1)"
  dpkg-source --no-check -x "$dsc" "$work/src/$package" >&2
  version="$(basename "$dsc" .dsc | cut -d_ -f2)"
  [[ "$from" == "$VERSION_CODENAME" ]] || version+=" (Debian $from's)"
  sed -i "/^$package /d" "$prefix/versions.txt" 2>/dev/null || true
  echo "$package $version" >> "$prefix/versions.txt"
}

# Static libraries as pkg-config sees them: one link line that carries the
# private dependencies too (CMake's pkg_check_modules reads only Libs).
flatten_pc() {
  local pc="$1" extra_cflags="${2:-}"
  python3 - "$pc" "$extra_cflags" <<'PY'
import re, sys
path, extra = sys.argv[1], sys.argv[2]
text = open(path).read()
def field(name):
    m = re.search(r'^' + name + r':(.*)$', text, re.M)
    return m.group(1).strip() if m else ''
libs = (field('Libs') + ' ' + field('Libs.private')).strip()
requires = (field('Requires') + ' ' + field('Requires.private')).strip().strip(',')
cflags = (field('Cflags') + ' ' + extra).strip()
out = []
for line in text.splitlines():
    if re.match(r'^(Libs|Libs\.private|Requires|Requires\.private|Cflags):', line):
        continue
    out.append(line)
out += ['Requires: ' + requires, 'Libs: ' + libs, 'Cflags: ' + cflags]
open(path, 'w').write('\n'.join(out) + '\n')
PY
}

# --fresh: a step that failed before leaves a cache with the flags of then.
cmake_cross=(--fresh -G Ninja -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_TOOLCHAIN_FILE="$(cd "$(dirname "$0")/.." && pwd)/cmake/toolchains/mingw-w64-x86_64.cmake"
  -DPELLVANE_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF)
autotools_cross=(--host=$host --prefix="$prefix" --disable-shared --enable-static)
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-gcc-ar-posix RANLIB=$host-gcc-ranlib-posix
# GCC 14 (Debian 13) makes errors of what older C sources still do (libzip
# 1.7 passes its UTF-16 calls through void pointers): warnings, as with GCC 12.
export CFLAGS="-O2 -Wno-error=incompatible-pointer-types -Wno-error=implicit-function-declaration -Wno-error=int-conversion" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:/usr/$host/lib/pkgconfig" PKG_CONFIG_PATH=""

# Some upstream tarballs carry no generated configure script.
configure() {
  [[ -x ./configure ]] || autoreconf -fi >&2
  ./configure "$@" >&2
}

# Runs a build step unless its stamp says this very step already ran; the
# stamp holds the hash of the step's own text.
timed() {
  local name="$1" step="$2"
  local stamp="$prefix/.done-$name" recipe
  recipe="$(declare -f "$step" | sha256sum | cut -c1-16)"
  [[ -f "$stamp" && "$(cat "$stamp")" == "$recipe" ]] && return 0
  local start=$SECONDS
  "$step"
  sed -i "/^$name /d" "$prefix/build-times.txt" 2>/dev/null || true
  echo "$name $((SECONDS - start))s" >> "$prefix/build-times.txt"
  echo "$recipe" > "$stamp"
  log "$name built in $((SECONDS - start)) s"
}

build_sodium() {
  fetch libsodium
  cd "$work/src/libsodium"
  configure "${autotools_cross[@]}" --disable-pie --disable-ssp
  make -j "$jobs" >&2
  make install >&2
  flatten_pc "$prefix/lib/pkgconfig/libsodium.pc" "-DSODIUM_STATIC"
}

build_brotli() {
  fetch brotli
  cmake -S "$work/src/brotli" -B "$work/build-brotli" "${cmake_cross[@]}" -DBROTLI_DISABLE_TESTS=ON >&2
  cmake --build "$work/build-brotli" -j "$jobs" --target brotlicommon-static brotlidec-static brotlienc-static >&2
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp -r "$work/src/brotli/c/include/brotli" "$prefix/include/"
  local lib
  for lib in common dec enc; do
    cp "$work/build-brotli/libbrotli$lib-static.a" "$prefix/lib/libbrotli$lib.a"
  done
  cat > "$prefix/lib/pkgconfig/libbrotlidec.pc" <<EOF
Name: libbrotlidec
Description: Brotli decoder library
Version: 1
Libs: -L$prefix/lib -lbrotlidec -lbrotlicommon
Cflags: -I$prefix/include
EOF
  sed -e 's/dec/enc/g; s/decoder/encoder/' "$prefix/lib/pkgconfig/libbrotlidec.pc" > "$prefix/lib/pkgconfig/libbrotlienc.pc"
}

build_libzip() {
  fetch libzip
  cmake -S "$work/src/libzip" -B "$work/build-libzip" "${cmake_cross[@]}" \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF >&2
  cmake --build "$work/build-libzip" -j "$jobs" >&2
  cmake --install "$work/build-libzip" >&2
  flatten_pc "$prefix/lib/pkgconfig/libzip.pc" "-DZIP_STATIC"
}

# libarchive reads the Linux update packages (ar, tar with gzip, xz or zstd);
# only the decoders are built.
build_xz() {
  fetch xz-utils
  cd "$work/src/xz-utils"
  configure "${autotools_cross[@]}" --disable-encoders --disable-xz --disable-xzdec --disable-lzmadec \
    --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls --disable-threads
  make -j "$jobs" -C src/liblzma >&2
  make -C src/liblzma install >&2
  flatten_pc "$prefix/lib/pkgconfig/liblzma.pc" "-DLZMA_API_STATIC"
}

build_zstd() {
  fetch libzstd
  make -j "$jobs" -C "$work/src/libzstd/lib" libzstd.a ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 \
    ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0 >&2
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  cp "$work/src/libzstd/lib/libzstd.a" "$prefix/lib/"
  cp "$work/src/libzstd/lib/zstd.h" "$work/src/libzstd/lib/zstd_errors.h" "$prefix/include/"
  cat > "$prefix/lib/pkgconfig/libzstd.pc" <<EOF
Name: libzstd
Description: Zstandard decoder
Version: 1
Libs: -L$prefix/lib -lzstd
Cflags: -I$prefix/include
EOF
}

build_libarchive() {
  fetch libarchive
  cd "$work/src/libarchive"
  # Debian's patches touch the build files: regenerate them all with this
  # system's autotools, as Debian's own build does, or make regenerates half
  # of them against the tarball's libtool.
  autoreconf -fi >&2
  configure "${autotools_cross[@]}" --disable-bsdtar --disable-bsdcpio --disable-bsdcat --disable-bsdunzip \
    --disable-acl --disable-xattr --without-openssl --without-xml2 --without-expat --without-lz4 --without-bz2lib \
    --without-libb2 --without-iconv --without-nettle --without-mbedtls --without-cng \
    --with-zlib --with-lzma --with-zstd
  make -j "$jobs" libarchive.la >&2
  make install-libLTLIBRARIES install-includeHEADERS >&2
  mkdir -p "$prefix/lib/pkgconfig"
  cat > "$prefix/lib/pkgconfig/libarchive.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libarchive
Description: library that can create and read several streaming archive formats
Version: 3.6.2
Libs: -L\${libdir} -larchive -lzstd -llzma -lz -lbcrypt
Cflags: -I\${includedir} -DLIBARCHIVE_STATIC
EOF
}

# libcrypto alone, static, with the algorithms the core calls and the usual
# ones around them; the assembler parts stay in (AES-NI and the carry-less
# multiply for GCM).
build_openssl() {
  fetch openssl
  cd "$work/src/openssl"
  RC=$host-windres ./Configure mingw64 --prefix="$prefix" --libdir=lib no-shared no-module no-engine no-dso \
    no-tests no-legacy no-autoload-config no-ui-console no-comp no-srp no-ct no-ocsp no-ts no-cms \
    no-camellia no-aria no-sm2 no-sm3 no-sm4 no-idea no-seed no-whirlpool no-mdc2 no-rc2 no-rc4 no-rc5 no-bf \
    no-cast no-siphash >&2
  make -j "$jobs" build_generated >&2
  make -j "$jobs" libcrypto.a >&2
  mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
  rm -rf "$prefix/include/openssl"
  cp -r include/openssl "$prefix/include/"
  cp libcrypto.a "$prefix/lib/"
  cat > "$prefix/lib/pkgconfig/libcrypto.pc" <<EOF
Name: libcrypto
Description: OpenSSL cryptography library
Version: 3
Libs: -L$prefix/lib -lcrypto -lws2_32 -lcrypt32 -luser32 -ladvapi32 -lbcrypt
Cflags: -I$prefix/include
EOF
}

build_googletest() {
  cmake -S /usr/src/googletest -B "$work/build-googletest" "${cmake_cross[@]}" -Dgtest_disable_pthreads=OFF >&2
  cmake --build "$work/build-googletest" -j "$jobs" >&2
  cmake --install "$work/build-googletest" >&2
}

# nlohmann/json is headers only: Debian's copy serves as it is.
copy_json() {
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  echo "nlohmann-json3 $(dpkg-query -W -f='${Version}' nlohmann-json3-dev)" >> "$prefix/versions.txt"
}

log "building into $prefix"
(timed nlohmann-json copy_json)
(timed libsodium build_sodium)
(timed brotli build_brotli)
(timed libzip build_libzip)
(timed xz build_xz)
(timed zstd build_zstd)
(timed libarchive build_libarchive)
(timed openssl build_openssl)
(timed googletest build_googletest)
grep -q '^googletest ' "$prefix/versions.txt" ||
  echo "googletest $(dpkg-query -W -f='${Version}' googletest)" >> "$prefix/versions.txt"
rm -rf "$work"
echo "$compiler $script_hash" > "$prefix/.complete"
echo "$prefix"
