#!/bin/sh
# On the real polkit: pkexec given the uninstall script itself picks the
# uninstall's own action by the script's path, and given a shell with the
# script does not. The built action file is placed for a moment with a test
# action id and a test script path (so that an installed copy is never
# touched), with a rule that allows that action alone for the user nobody;
# all of it is removed afterwards. Needs root and polkitd.
# Usage: UninstallActionPicked.sh BUILT_POLICY ACTION INSTALLED_SCRIPT_PATH
set -eu
policy=$1 action=$2 installed=$3
[ "$(id -u)" -eq 0 ] || { echo "needs root" >&2; exit 1; }
pgrep -x polkitd >/dev/null || { echo "polkitd is not running" >&2; exit 1; }

id=org.quellon.test.uninstall$$
folder=$(mktemp -d /usr/local/lib/quellon-test.XXXXXX)
chmod 755 "$folder"
script=$folder/UninstallAll.sh
actions=/usr/share/polkit-1/actions/$id.policy
rule=/etc/polkit-1/rules.d/10-$id.rules
cleanup() { rm -rf "$folder" "$actions" "$rule"; }
trap cleanup EXIT
printf '#!/bin/sh\nid -u\n' >"$script"
chmod 755 "$script"
sed -e "s|\"$action\"|\"$id\"|" -e "s|>$installed<|>$script<|" "$policy" >"$actions"
if ! grep -q "\"$id\"" "$actions" || ! grep -q ">$script<" "$actions"; then
  echo "the built action file does not have the expected shape" >&2
  exit 1
fi
mkdir -p /etc/polkit-1/rules.d
cat >"$rule" <<RULE
polkit.addRule(function(action, subject) {
  if (action.id == "$id" && subject.user == "nobody") return polkit.Result.YES;
});
RULE

as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@" </dev/null 2>/dev/null; }
# polkitd notices new action and rule files within a moment.
ran=
for _ in $(seq 50); do
  ran=$(as_nobody pkexec "$script" || true)
  [ "$ran" = 0 ] && break
  sleep 0.2
done
[ "$ran" = 0 ] || { echo "pkexec did not pick the action bound to $script" >&2; exit 1; }
through_shell=$(as_nobody pkexec /bin/sh "$script" || true)
[ "$through_shell" != 0 ] ||
  { echo "pkexec ran the script through a shell under the same action" >&2; exit 1; }
