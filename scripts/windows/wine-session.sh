# Sourced by the scripts that run the Windows programs under Wine: a private X
# server and a fresh Wine prefix for one run, and their end.
#   wine_session_start TMP [--wm]  DISPLAY of a new Xvfb (a free display, from
#                                  -displayfd), openbox on it with --wm, and
#                                  WINEPREFIX=TMP/wine, made and served for the run
#   wine_session_end               ends what wine_session_start started (EXIT trap)
#   wine_layout                    the command that runs a program with a fixed
#                                  address layout (below); empty when the layout
#                                  already is fixed or cannot be (wine_layout_fixed
#                                  says which)
wine_session_xvfb_pid= wine_session_wm_pid= wine_session_server=

# Debian's Wine loader is not position independent and has no preloader: the
# kernel puts its heap anywhere in the 1 GiB above the loader (0x7d000000), and
# about once in ten thousand starts the heap covers 0x7ffe0000, the page Windows
# keeps for its shared user data. Wine then ends at once with status 1 ("failed
# to map the shared user data", Wine's err channel), before the program ran.
# Without address randomization the heap follows the loader, far below that page.
# The personality passes on to every program started from there (wineserver, the
# tests, what they start). A container may refuse it; then the layout stays
# random and wine-run names that failure when it happens.
wine_layout=() wine_layout_fixed=
if (( (0x$(</proc/self/personality) & 0x0040000) != 0 )); then
  wine_layout_fixed=1
elif setarch "$(uname -m)" -R true 2>/dev/null; then
  wine_layout=(setarch "$(uname -m)" -R) wine_layout_fixed=1
fi
# At the top of a script that runs Wine: wine_session_fix_layout "$0" "$@" runs the
# script again with the fixed layout (once: it is fixed then).
wine_session_fix_layout() {
  [[ ${#wine_layout[@]} -eq 0 ]] || exec "${wine_layout[@]}" bash "$@"
}

wine_session_start() {
  local tmp=$1 wm=${2:-}
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$tmp/display" \
    </dev/null >"$tmp/xvfb.log" 2>&1 &
  wine_session_xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $tmp/display ]] && break
    kill -0 "$wine_session_xvfb_pid" 2>/dev/null || { cat "$tmp/xvfb.log" >&2; return 1; }
    sleep 0.1
  done
  [[ -s $tmp/display ]] || { echo "wine-session: Xvfb did not start" >&2; return 1; }
  export DISPLAY=:$(tr -d '\n' <"$tmp/display")
  if [[ $wm == --wm ]]; then
    # A window manager, as on a real desktop: Wine's managed windows hide and take
    # focus through it.
    openbox --sm-disable </dev/null >"$tmp/openbox.log" 2>&1 &
    wine_session_wm_pid=$!
  fi

  export WINEPREFIX=$tmp/wine WINEARCH=win64 WINEDEBUG=-all
  # No Gecko or Mono installers, and no menu entries or file types for the desktop
  # outside the prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  wine_session_server=1
  # The prefix is made whole before any program of the run starts: wineboot, then
  # its server is let run out (it lingers a few seconds, ends the prefix's services
  # and writes the registry), so that nothing of the set-up is still going on.
  wine wineboot -i </dev/null >"$tmp/wineboot.log" 2>&1 || {
    echo "wine-session: wineboot -i ended with status $?" >&2; cat "$tmp/wineboot.log" >&2; return 1; }
  wineserver -w </dev/null >/dev/null 2>&1
  # Then one server for the whole run, kept (-p) until wine_session_end. A server
  # left to itself ends 3 s after its last program and a program that starts while
  # it shuts down is cut off: ended with nothing to say, or killed in start-up.
  local status=0
  wineserver -p </dev/null >"$tmp/wineserver.log" 2>&1 || status=$?
  if [[ $status -ne 0 ]]; then
    echo "wine-session: wineserver -p ended with status $status (2: a server of $WINEPREFIX still runs)" >&2
    cat "$tmp/wineserver.log" >&2
    return 1
  fi
}

wine_session_end() {
  [[ -n $wine_session_server ]] && wineserver -k >/dev/null 2>&1
  [[ -n $wine_session_wm_pid ]] && kill "$wine_session_wm_pid" 2>/dev/null && wait "$wine_session_wm_pid" 2>/dev/null
  [[ -n $wine_session_xvfb_pid ]] && kill "$wine_session_xvfb_pid" 2>/dev/null && wait "$wine_session_xvfb_pid" 2>/dev/null
  wine_session_server= wine_session_wm_pid= wine_session_xvfb_pid=
  return 0
}
