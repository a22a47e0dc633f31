#!/usr/bin/env bash
# wine-run's account of how a program ended, against a stand-in for wine on PATH
# that does what a case asks: print to stdout or stderr, then end with a status.
# usage: wine_run_test.sh PATH/TO/wine-run
set -uo pipefail
wine_run=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/corvalen-wine-run-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir "$tmp/bin"
cat >"$tmp/bin/wine" <<'EOF'
#!/usr/bin/env bash
# The stand-in: STANDIN_OUT to stdout, STANDIN_ERR to stderr, STANDIN_STATUS;
# its personality (the address layout it was given) to STANDIN_PERSONALITY.
cat /proc/self/personality >"$STANDIN_PERSONALITY"
[[ -z $STANDIN_OUT ]] || printf '%s\n' "$STANDIN_OUT"
[[ -z $STANDIN_ERR ]] || printf '%s\n' "$STANDIN_ERR" >&2
exit "$STANDIN_STATUS"
EOF
chmod +x "$tmp/bin/wine"
export PATH=$tmp/bin:$PATH STANDIN_PERSONALITY=$tmp/personality

summary='[==========] 1 test from 1 test suite ran. (0 ms total)'
usd='err:virtual:virtual_alloc_first_teb wine: failed to map the shared user data: c0000018'
failures=0
# name | program and arguments | stdout | stderr | status | wine-run's status | what
# wine-run must say (one pattern a line, ERE; empty: nothing at all)
check() {
  local name=$1 args=$2 out=$3 err=$4 status=$5 want_status=$6 want=$7 got_status
  STANDIN_OUT=$out STANDIN_ERR=$err STANDIN_STATUS=$status \
    "$wine_run" $args >"$tmp/out" 2>"$tmp/err" </dev/null
  got_status=$?
  local said
  said=$(grep '^wine-run: ' "$tmp/err")
  if [[ $got_status -ne $want_status ]]; then
    echo "FAILED $name: status $got_status, want $want_status"; failures=$((failures + 1))
  fi
  if [[ -z $want && -n $said ]]; then
    echo "FAILED $name: wine-run said: $said"; failures=$((failures + 1))
  fi
  while IFS= read -r pattern; do
    [[ -z $pattern ]] || grep -qE "$pattern" <<<"$said" ||
      { echo "FAILED $name: no \"$pattern\" in: $said"; failures=$((failures + 1)); }
  done <<<"$want"
  [[ -z $out ]] || grep -qxF "$out" "$tmp/out" ||
    { echo "FAILED $name: stdout did not pass through"; failures=$((failures + 1)); }
  [[ -z $err ]] || grep -qxF "$err" "$tmp/err" ||
    { echo "FAILED $name: stderr did not pass through"; failures=$((failures + 1)); }
}

check "a test program that ends by itself" "a_test.exe --gtest_filter=S.T" "$summary" "" 0 0 ""
check "a listing has no summary" "a_test.exe --gtest_list_tests" "S." "" 0 0 ""
check "a test that fails" "a_test.exe --gtest_filter=S.T" "$summary" "" 1 1 \
  "a_test.exe S.T ended with status 1 after [0-9]+ ms$"
check "cut off before the summary, status 0" "a_test.exe --gtest_filter=S.T" "[ RUN      ] S.T" "" 0 1 \
  "a_test.exe S.T ended \(status 0\) before googletest printed its summary"
check "abort" "a_test.exe" "" "" 3 3 \
  "ended with status 3 after [0-9]+ ms \(abort: 
printed nothing"
check "Wine could not set up the process" "a_test.exe --gtest_filter=S.T" "" "$usd" 1 1 \
  "ended with status 1 after [0-9]+ ms$
a_test.exe S.T printed nothing
Wine could not set up the process, the program never ran: the page of Windows' shared user data \(0x7ffe0000\) was taken
before googletest printed its summary"
check "a tool's own status" "tool.exe --version" "1.0" "" 2 2 "tool.exe ended with status 2"

# Where the system lets a process turn address randomization off, Wine gets a
# fixed layout (ADDR_NO_RANDOMIZE, 0x0040000).
if setarch "$(uname -m)" -R true 2>/dev/null &&
   (( (0x$(<"$STANDIN_PERSONALITY") & 0x0040000) == 0 )); then
  echo "FAILED: wine ran with address randomization on (personality $(<"$STANDIN_PERSONALITY"))"
  failures=$((failures + 1))
fi

[[ $failures -eq 0 ]] && echo "wine-run: all cases as expected"
exit $(( failures > 0 ))
