#!/bin/sh
# The uninstall script in the bundle removes exactly what the install step
# places: every file `cmake --install` writes (the bundle itself aside) is on
# its list, and every file on its list is one the install step writes.
# Usage: UninstallMatchesInstall.sh BUILD_DIR UNINSTALL_SCRIPT
set -eu
build=$1
script=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest/root" cmake --install "$build" >/dev/null

(cd "$dest/root" && find . -type f -o -type l) | sed 's|^\.||' |
  grep -v '/Quellon_Pro\.app/' | sort >"$dest/installed"
# The quoted absolute paths of the script, less those built at run time.
grep -o '"/[^"$]*"' "$script" | tr -d '"' | sort -u >"$dest/named"

status=0
if [ ! -s "$dest/installed" ]; then
  echo "the install step placed nothing" >&2
  status=1
fi
for file in $(comm -23 "$dest/installed" "$dest/named"); do
  echo "installed but left behind by the uninstall script: $file" >&2
  status=1
done
for path in $(comm -13 "$dest/installed" "$dest/named"); do
  # Besides files, the script names the folders it removes when empty.
  if [ ! -d "$dest/root$path" ]; then
    echo "the uninstall script names $path, which the install step does not place" >&2
    status=1
  fi
done
exit $status
