#!/usr/bin/env bash
# A private apt configuration that knows the deb-src twins of the machine's own
# Debian sources. The system's sources, state and cache are left untouched.
#   apt-src.sh DIR            set up (once) and refresh the source indexes in DIR
# Afterwards `APT_CONFIG=DIR/apt.conf apt-get source ...` works.
set -euo pipefail
dir=$1
mkdir -p "$dir/sources.list.d" "$dir/state/lists/partial" "$dir/cache/archives/partial"
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $codename ]] || { echo "apt-src: cannot tell the Debian release" >&2; exit 1; }

# One-line sources (sources.list, *.list): every "deb" line of this release becomes "deb-src".
: >"$dir/sources.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f $f ]] || continue
  awk -v c="$codename" '$1 == "deb" && index($0, c) { sub(/^deb[ \t]+/, "deb-src "); print }' "$f" \
    >>"$dir/sources.list"
done
# deb822 sources (*.sources): stanzas of this release with Types deb become deb-src.
: >"$dir/sources.list.d/debian-src.sources"
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -f $f ]] || continue
  awk -v c="$codename" '
    function flush() { if (deb && suite && enabled) printf "%s\n", text; text = ""; deb = suite = 0; enabled = 1 }
    BEGIN { enabled = 1 }
    /^[ \t]*$/ { flush(); next }
    /^[ \t]*#/ { next }
    /^Types:/ { if ($0 ~ /[ \t]deb([ \t]|$)/) deb = 1; $0 = "Types: deb-src" }
    /^Suites:/ { if (index($0, c)) suite = 1 }
    /^Enabled:[ \t]*no/ { enabled = 0 }
    { text = text $0 "\n" }
    END { flush() }' "$f" >>"$dir/sources.list.d/debian-src.sources"
done
if ! [[ -s $dir/sources.list || -s $dir/sources.list.d/debian-src.sources ]]; then
  echo "apt-src: no Debian sources of '$codename' configured on this machine" >&2
  exit 1
fi
cat >"$dir/apt.conf" <<CONF
Dir::Etc::SourceList "$dir/sources.list";
Dir::Etc::SourceParts "$dir/sources.list.d";
Dir::State "$dir/state";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$dir/cache";
APT::Get::Only-Source "true";
Acquire::Languages "none";
Acquire::Retries "3";
CONF
# As root, apt would hand downloads to its _apt user, who cannot write a private folder.
if [[ $(id -u) -eq 0 ]]; then echo 'APT::Sandbox::User "root";' >>"$dir/apt.conf"; fi
APT_CONFIG="$dir/apt.conf" apt-get update -q -o APT::Update::Error-Mode=any </dev/null >"$dir/update.log" 2>&1 || {
  cat "$dir/update.log" >&2; exit 1; }
