#!/usr/bin/env bash
# Runs the linked Windows desktop program under Wine as a user would, through desktop_driver.exe
# (see desktop_driver.cpp), on an Xvfb display in the private prefix of the Wine tests. While
# each dialog shows it takes a screenshot of the dialog's rectangle with ImageMagick, which must
# have more than one colour and the rectangle's size; afterwards it checks the PDF the program
# wrote with qpdf, the settings it left in the registry with wine reg query, and its log.
# Usage: desktop_driver.sh <build folder> [runs] (default 1 run); exits non-zero on any failure.
set -uo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
out=${1:?build folder}
runs=${2:-1}
mkdir -p "$out" || exit 1
out=$(cd "$out" && pwd)
source "$root/tests/app/win32/wine_session.sh"
sb_wine_display "$0" "$@"

cxx=x86_64-w64-mingw32-g++-posix
strict=(-Wall -Wextra -Werror -Wshadow -Wconversion -Wcast-qual -Wformat=2 -Wundef
        -Wnull-dereference)
program=$out/cross/app/sparrowbinder_desktop.exe
driver=$out/desktop_driver.exe
key='HKCU\Software\Kelmstow\Sparrowbinder Desktop'
# The values the settings record stores, by type.
dwords=(quality quant seg sens bitonal back fore bsample fsample pscale tscale mode recurse
        overwrite_out overwrite_move timer_sec timer_use same_out jpm_out profile compatibility
        dpi ocr running_stat)
strings=(in out move log)

# The whole project, so that the Wine job also keeps the library, the engine and korvane building
# for Windows.
"$root/tests/app/win32/cross_build.sh" "$out" || exit 1
$cxx -std=c++20 -O1 "${strict[@]}" -municode -I"$root" "$root/tests/app/win32/desktop_driver.cpp" \
  "$out/cross/app/libsb_app.a" -static -lcomctl32 -lcomdlg32 -lshell32 -lole32 -o "$driver" ||
  { echo "building the desktop driver FAILED"; exit 1; }
sb_wine_prefix "$out" || exit 1

# Takes a screenshot for every <name>.ready the driver writes, then answers with <name>.done.
watch_screenshots() {
  local shots=$1 ready name
  while [[ ! -f $shots/stop ]]; do
    for ready in "$shots"/*.ready; do
      [[ -f $ready ]] || continue
      name=${ready%.ready}
      [[ -f $name.done ]] && continue
      read -r x y w h <"$ready"
      import -window root -crop "${w}x${h}+${x}+${y}" +repage "$name.png" 2>"$name.log"
      touch "$name.done"
    done
    sleep 0.1
  done
}

# check <condition result> <what>: prints and counts one check of the script.
failures=0
check() {
  if [[ $1 == 0 ]]; then echo "ok $2"; else echo "FAILED $2"; failures=$((failures + 1)); fi
}

# The checks of one run's files after the driver ended.
check_run() {
  local work=$1 shot colours size reg name value
  for shot in dialog-102 dialog-156 result-box; do
    colours=$(identify -format '%k' "$work/shots/$shot.png" 2>/dev/null)
    size=$(identify -format '%w %h' "$work/shots/$shot.png" 2>/dev/null)
    [[ -n $colours && $colours -gt 1 ]]
    check $? "screenshot $shot is not blank (${colours:-no} colours)"
    [[ -n $size && $size == "$(cut -d' ' -f3,4 "$work/shots/$shot.ready")" ]]
    check $? "screenshot $shot has the window's size ($size)"
  done
  qpdf --check "$work/out/頁.pdf" >"$work/qpdf.log" 2>&1
  check $? "qpdf --check accepts the PDF the program wrote"
  reg=$(wine reg query "$key" 2>/dev/null | tr -d '\r')
  for name in "${dwords[@]}"; do
    grep -Eq "^ +$name +REG_DWORD +0x[0-9a-f]+$" <<<"$reg"
    check $? "registry value $name is a DWORD"
  done
  for name in "${strings[@]}"; do
    grep -Eq "^ +$name +REG_SZ" <<<"$reg"
    check $? "registry value $name is a string"
  done
  value() { sed -nE "s/^ +$1 +REG_[A-Z_]+ +(.*)$/\1/p" <<<"$reg"; }
  # reg query prints in the console's code page; an export keeps every character (UTF-16).
  wine reg export "$key" "$(winepath -w "$work/settings.reg")" /y >/dev/null 2>&1
  local input
  input=$(winepath -w "$work/in" 2>/dev/null)'\頁.pgm'
  iconv -f UTF-16LE -t UTF-8 "$work/settings.reg" 2>/dev/null | tr -d '\r' |
    grep -qxF "\"in\"=\"${input//\\/\\\\}\""
  check $? "the input path was saved ($input)"
  [[ $(value out) == "$(winepath -w "$work/out" 2>/dev/null)" ]]
  check $? "the output folder was saved ($(value out))"
  [[ $(value same_out) == 0x0 && $(value running_stat) == 0x0 ]]
  check $? "outputs go to the folder and no run is left in the status word"
  grep -q "conv (0) 1 pages" "$work/bin/Sparrowbinder.log" 2>/dev/null
  check $? "the log beside the program records the conversion"
}

for ((run = 1; run <= runs; run++)); do
  work=$out/desktop-driver/run-$run
  rm -rf "$work" && mkdir -p "$work/in" "$work/out" "$work/shots" "$work/bin" || exit 1
  # A copy of the program, so that its default log lands in the run's folder.
  cp "$program" "$work/bin/" || exit 1
  watch_screenshots "$work/shots" &
  watcher=$!
  timeout 300 wine "$driver" "$(winepath -w "$work/bin/sparrowbinder_desktop.exe")" \
    "$(winepath -w "$work")" >"$work/driver.log" 2>&1
  driver_status=$?
  touch "$work/shots/stop"
  wait "$watcher"
  echo "--- desktop program, run $run of $runs"
  tr -d '\r' <"$work/driver.log"
  check $driver_status "the driver's checks"
  check_run "$work"
done
sb_wine_end
echo "desktop program: $failures failed check(s) over $runs run(s)"
((failures == 0))
