#!/usr/bin/env bash
# Cross-builds the Windows-only desktop tests with mingw-w64 (GoogleTest from Debian's sources in
# /usr/src/googletest) with the program's dialog resources into <build folder> and runs them
# under Wine in a private prefix there; then cross-builds the linked program with the library,
# the engine and Debian's libjpeg-turbo and tiff sources (cross_build.sh) and drives it as a user
# would (desktop_driver.sh).
# Needs g++-mingw-w64-x86-64-posix, wine, wine64, googletest's sources (libgtest-dev), dpkg-dev
# for the sources, qpdf and imagemagick; the dialogs run on an Xvfb display with a Japanese font
# (xvfb, xauth, fonts-vlgothic, installed here when missing and allowed).
# Usage: run_under_wine.sh <build folder>; exits non-zero when a build step or a test fails.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:?build folder}
mkdir -p "$out/gtest" || exit 1
out=$(cd "$out" && pwd)
display_packages=(xvfb xauth fonts-vlgothic)
missing=()
for p in "${display_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})) && [[ $(id -u) == 0 ]]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" \
    >"$out/apt.log" 2>&1 || { echo "installing ${missing[*]} FAILED"; exit 1; }
fi
source "$root/tests/app/win32/wine_session.sh"
sb_wine_display "$0" "$@"

cxx=x86_64-w64-mingw32-g++-posix
gtest=/usr/src/googletest/googletest
strict=(-Wall -Wextra -Werror -Wshadow -Wconversion -Wcast-qual -Wformat=2 -Wundef
        -Wnull-dereference)

build() {
  [[ -f $out/gtest/gtest_main.o ]] ||
    { $cxx -std=c++20 -O1 -I$gtest/include -I$gtest -c $gtest/src/gtest-all.cc \
        -o "$out/gtest/gtest-all.o" &&
      $cxx -std=c++20 -O1 -I$gtest/include -c $gtest/src/gtest_main.cc \
        -o "$out/gtest/gtest_main.o"; } || return 1
  local objects=("$out/desktop_res.o")
  x86_64-w64-mingw32-windres -c 65001 -I"$root" "$root/app/win32/desktop.rc" -O coff \
    -o "$out/desktop_res.o" || return 1
  # The program's entry compiles here; it links once the engine is cross-built with it.
  $cxx -std=c++20 -O1 "${strict[@]}" -I"$root" -c "$root/app/win32/desktop_main.cpp" \
    -o "$out/desktop_main.o" || return 1
  for source in app/platform/registry_settings_store.cpp app/desktop/settings_record.cpp \
                app/platform/string_table.cpp app/platform/win32/win32_host.cpp \
                app/desktop/compression_dialog.cpp app/desktop/number_text.cpp \
                app/platform/win32/platform_win32.cpp app/platform_common.cpp app/batch_driver.cpp app/worker.cpp \
                app/desktop/main_dialog.cpp app/desktop/desktop_app.cpp \
                app/win32/desktop_paths.cpp; do
    local object=$out/$(basename "$source" .cpp).o
    $cxx -std=c++20 -O1 "${strict[@]}" -I"$root" -c "$root/$source" -o "$object" || return 1
    objects+=("$object")
  done
  for test in "$root"/tests/app/win32/*_test.cpp; do
    local name
    name=$(basename "$test" .cpp)
    $cxx -std=c++20 -O1 -Wall -Wextra -Werror -Wno-dangling-else -I"$root" \
      -isystem $gtest/include -c "$test" -o "$out/$name.o" &&
      $cxx "$out/$name.o" "${objects[@]}" "$out/gtest/gtest-all.o" "$out/gtest/gtest_main.o" \
        -static -lcomctl32 -lcomdlg32 -lshell32 -lole32 -o "$out/$name.exe" || return 1
  done
}

build || { echo "win32 cross-build FAILED"; exit 1; }

sb_wine_prefix "$out" || exit 1
status=0
for exe in "$out"/*_test.exe; do
  log=${exe%.exe}.log
  if timeout 300 wine "$exe" >"$log" 2>&1; then
    echo "$(basename "$exe"): $(grep -E '^\[  PASSED  \]' "$log")"
  else
    echo "$(basename "$exe") FAILED; its log ends:"
    tail -n 40 "$log"
    status=1
  fi
done
# The linked program, started and driven from another process in the same prefix.
"$root/tests/app/win32/desktop_driver.sh" "$out" || status=1
# korvane.exe writes a JPM, then appends a page to it: the run replaces the file it read from.
korvane_check() {
  local dir=$out/korvane-append korvane=$out/cross/engine/korvane.exe
  rm -rf "$dir" && mkdir -p "$dir" || return 1
  { printf 'P5\n16 8\n255\n'; head -c 128 /dev/zero | tr '\0' '\200'; } >"$dir/page.pgm"
  (cd "$dir" && timeout 120 wine "$korvane" -quiet -i page.pgm -o out.jpm) >"$dir/log" 2>&1 ||
    return 1
  local first
  first=$(stat -c %s "$dir/out.jpm") || return 1
  (cd "$dir" && timeout 120 wine "$korvane" -quiet -a -i page.pgm -o out.jpm) >>"$dir/log" 2>&1 &&
    (($(stat -c %s "$dir/out.jpm") > first))
}
if korvane_check; then
  echo "korvane.exe: a page appended to its JPM"
else
  echo "korvane.exe FAILED to write and append a JPM; its log:"
  cat "$out/korvane-append/log"
  status=1
fi
sb_wine_end
exit $status
