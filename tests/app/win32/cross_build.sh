#!/usr/bin/env bash
# Cross-builds the library and the engine for 64-bit Windows with mingw-w64, statically, into
# <build folder>/cross. Debian ships no mingw-w64 libjpeg or libtiff, so their Debian source
# packages are fetched with apt-get source through a private apt configuration (a deb-src entry
# for the system's own archive, nothing of the system's apt state touched) and cross-built with
# CMake into <build folder>/deps/prefix; a second run reuses them.
# Usage: cross_build.sh <build folder> [target...] (default: everything the project builds without
# its tests: the library, the engine, korvane and the desktop code).
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:?build folder}
shift
targets=("$@")
mkdir -p "$out" || exit 1
out=$(cd "$out" && pwd)
deps=$out/deps
prefix=$deps/prefix
toolchain=$root/tests/app/win32/mingw_toolchain.cmake
jobs=${SB_CI_JOBS:-8}
((jobs > 8)) && jobs=8

fetch_sources() {
  [[ -d $deps/src/done ]] && return 0
  local apt=$deps/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d" \
    "$deps/src" || return 1
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian bookworm main" >"$apt/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list"
                 -o "Dir::Etc::SourceParts=$apt/sources.list.d" -o "Dir::State::Lists=$apt/lists"
                 -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
  apt-get "${options[@]}" update >"$deps/apt-update.log" 2>&1 &&
    (cd "$deps/src" && apt-get "${options[@]}" source libjpeg-turbo tiff) \
      >"$deps/apt-source.log" 2>&1 && mkdir -p "$deps/src/done"
}

# cross_cmake <name> <source> <options...>: configures, builds and installs into the prefix.
cross_cmake() {
  local name=$1 source=$2
  shift 2
  cmake -S "$source" -B "$deps/$name-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DSB_MINGW_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" \
    >"$deps/$name.log" 2>&1 &&
    cmake --build "$deps/$name-build" -j"$jobs" >>"$deps/$name.log" 2>&1 &&
    cmake --install "$deps/$name-build" >>"$deps/$name.log" 2>&1
}

build_deps() {
  [[ -f $prefix/lib/libjpeg.a && -f $prefix/lib/libtiff.a ]] && return 0
  local jpeg tiff
  jpeg=$(find "$deps/src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n 1)
  tiff=$(find "$deps/src" -maxdepth 1 -type d -name 'tiff-*' | head -n 1)
  [[ -n $jpeg && -n $tiff ]] || return 1
  cross_cmake jpeg "$jpeg" -DENABLE_SHARED=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF || return 1
  # Only what the engine reads: libtiff with its JPEG codecs, no other compression library.
  cross_cmake tiff "$tiff" -DBUILD_SHARED_LIBS=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF \
    -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dtiff-opengl=OFF -Dcxx=OFF -Dzlib=OFF -Dlibdeflate=OFF \
    -Dpixarlog=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Djpeg=ON \
    -Dold-jpeg=ON -DJPEG_INCLUDE_DIR="$prefix/include" -DJPEG_LIBRARY="$prefix/lib/libjpeg.a"
}

fetch_sources || { echo "fetching libjpeg-turbo and tiff sources FAILED"; exit 1; }
build_deps || { echo "cross-building libjpeg-turbo and tiff FAILED (logs in $deps)"; exit 1; }
cmake -S "$root" -B "$out/cross" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DSB_MINGW_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DSB_TESTS=OFF -DSB_WERROR=ON >"$out/cross-config.log" 2>&1 ||
  { echo "configuring the Windows build FAILED"; tail -n 20 "$out/cross-config.log"; exit 1; }
target_options=()
((${#targets[@]})) && target_options=(--target "${targets[@]}")
if ! cmake --build "$out/cross" -j"$jobs" "${target_options[@]}" >"$out/cross-build.log" 2>&1; then
  echo "Windows build FAILED:"
  grep -E 'error:|FAILED:' "$out/cross-build.log" | head -n 20
  exit 1
fi
echo "Windows build of ${targets[*]:-everything} ok"
