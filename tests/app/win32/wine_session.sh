# Sourced by the Wine scripts: one Xvfb display for every Wine process of a run, and a private
# prefix in the build folder with a Japanese font for the dialogs.

# sb_wine_display <script> <args...>: re-runs the script under xvfb-run unless it already runs on
# the run's display. Every Wine process of the run, wineboot's included, shares that display: a
# wineserver started without one keeps a desktop that cannot show windows.
sb_wine_display() {
  if [[ -z ${SB_WINE_DISPLAY:-} ]]; then
    SB_WINE_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$@"
  fi
}

# sb_wine_prefix <build folder>: exports the prefix's settings and makes it when it is missing.
# Wine's services keep inherited pipes open while the wineserver runs: output goes to files.
sb_wine_prefix() {
  local out=$1
  export WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [[ ! -f $WINEPREFIX/.sb-ready ]]; then
    timeout 300 wineboot -i >"$out/wineboot.log" 2>&1 || { echo "wineboot FAILED"; return 1; }
    touch "$WINEPREFIX/.sb-ready"
  fi
  # The dialogs' font "MS Shell Dlg" shows the Japanese texts in a font that has them. Set on
  # every run: a wineserver that was killed may not have saved it.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
    /v 'MS Shell Dlg' /d 'VL Gothic' /f >>"$out/wineboot.log" 2>&1 ||
    { echo "font FAILED"; return 1; }
}

# sb_wine_end: lets the wineserver save the registry and end; kills it when it does not.
sb_wine_end() {
  timeout 60 wineserver -w 2>/dev/null || wineserver -k 2>/dev/null
}
