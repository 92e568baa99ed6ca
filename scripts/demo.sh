#!/usr/bin/env bash
# The main job from a fresh machine: installs what the build needs, builds
# (a line at each tenth of the build, with the time so far; cmake's whole
# output goes to build/demo-build.log), indexes FOLDER (default: the HTML
# pages of python3.11-doc) into build/data, searches it for QUERY, its words
# joined by blanks (default: a sample query), and ends with the commands that
# search it, serve it to a browser and index it again.
#   scripts/demo.sh [FOLDER] [QUERY...]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

say() {
  local t=$((SECONDS - started))
  printf 'demo: %s (%d:%02d)\n' "$1" $((t / 60)) $((t % 60))
}

folder=/usr/share/doc/python3.11/html
if [ $# -gt 0 ] && [ -d "$1" ]; then
  folder=$(cd "$1" && pwd)
  shift
fi
if [ $# -eq 0 ]; then
  set -- '"regular expression" match'
fi

say "installing the Debian packages the build needs"
scripts/install-deps.sh

say "building (a first build takes some minutes)"
mkdir -p build
log=build/demo-build.log
: > "$log"
tenth=-1
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$log"
  if [[ $line =~ ^\[\ *([0-9]+)%\] ]] && ((BASH_REMATCH[1] / 10 > tenth)); then
    tenth=$((BASH_REMATCH[1] / 10))
    say "built ${BASH_REMATCH[1]}%"
  fi
done < <(BUILD_DIR=build scripts/build.sh 2>&1 || echo "demo-build-failed $?")
if grep -q '^demo-build-failed' "$log"; then
  tail -n 40 "$log" | grep -v '^demo-build-failed' >&2
  echo "demo: the build failed; its whole output is in $log" >&2
  exit 1
fi

server=$root/build/bin/vorlane-server
data=$root/build/data
say "indexing $folder into $data"
"$server" -child app/index.py --data "$data" "$folder"
echo
say "searching: $*"
"$server" -child app/search.py --data "$data" --count 5 -- "$@"

# A word as the shell reads it back: as it is, or in single quotes.
q() {
  if [[ $1 =~ ^[A-Za-z0-9_./:=@%+,-]+$ ]]; then
    printf '%s' "$1"
  else
    printf "'%s'" "${1//\'/\'\\\'\'}"
  fi
}
t=$((SECONDS - started))
cat <<EOF

demo: done in $((t / 60)):$(printf '%02d' $((t % 60))). From any folder:
  search it:
    $(q "$server") -child $(q "$root/app/search.py") --data $(q "$data") $(q "$*")
  serve it, then open the address it prints (Ctrl-C stops it):
    $(q "$server") $(q "$root/build/lib/server.py") --data $(q "$data") --port 8080
  index it again after its files change:
    $(q "$server") -child $(q "$root/app/index.py") --data $(q "$data") $(q "$folder")
EOF
