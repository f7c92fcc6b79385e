#!/bin/sh
# scripts/run's usage: -h and --help print it on standard output and end
# with 0; an unknown option is refused with it on standard error and exit
# status 2. In every case nothing else is done: the copy of scripts/run
# runs beside stand-ins of its sibling scripts and of sudo, each of which
# notes that it was started.
# Usage: RunUsage.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "$*" >&2; exit 1; }

mkdir -p "$work/tree/scripts" "$work/bin"
cp "$source_dir/scripts/run" "$work/tree/scripts/run"
for name in setup build services sample test; do
  printf '#!/bin/sh\necho %s >>"%s/started"\n' "$name" "$work" >"$work/tree/scripts/$name"
  chmod +x "$work/tree/scripts/$name"
done
for name in sudo cmake mktemp busctl Xvfb; do
  printf '#!/bin/sh\necho %s >>"%s/started"\n' "$name" "$work" >"$work/bin/$name"
  chmod +x "$work/bin/$name"
done

# run ARGUMENT...: sets status, out and err.
run() {
  status=0
  PATH="$work/bin:$PATH" "$work/tree/scripts/run" "$@" >"$work/out" 2>"$work/err" || status=$?
  out=$(cat "$work/out")
  err=$(cat "$work/err")
  if [ -e "$work/started" ]; then
    fail "scripts/run $* started: $(tr '\n' ' ' <"$work/started")"
  fi
}

for option in -h --help; do
  run "$option"
  [ "$status" -eq 0 ] || fail "scripts/run $option ended with $status"
  case $out in
  "Usage: scripts/run "*) ;;
  *) fail "scripts/run $option printed no usage: $out" ;;
  esac
  [ -z "$err" ] || fail "scripts/run $option wrote to standard error: $err"
done
usage=$out

for option in --frobnicate -x sample; do
  run "$option"
  [ "$status" -eq 2 ] || fail "scripts/run $option ended with $status, not 2"
  [ -z "$out" ] || fail "scripts/run $option wrote to standard output: $out"
  [ "$err" = "run: unknown option: $option
$usage" ] || fail "scripts/run $option said: $err"
done

echo "scripts/run's usage holds"
