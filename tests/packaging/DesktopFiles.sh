#!/bin/sh
# What the install step places for the desktop, in a staged installation
# (DESTDIR) of this build:
#   launcher  the applications folder holds one launcher that
#             desktop-file-validate accepts, starts the installed program,
#             is filed under System and Utility, and names an icon the
#             hicolor theme's scalable folder holds;
#   policy    the uninstall's own polkit action is bound to the installed
#             uninstall script's path and its prompt names the application;
#   script    the uninstall script in the bundle is executable (pkexec runs
#             it directly) and names nothing of a user's: no home folder, no
#             variable that says which user asked.
# Usage: DesktopFiles.sh launcher|policy|script BUILD_DIR
#          LAUNCHER ICON PROGRAM   (as installed)
#          POLICY ACTION UNINSTALL_SCRIPT   (as installed)
#          UNINSTALL_SCRIPT_BUILT
set -eu
what=$1 build=$2 launcher=$3 icon_file=$4 program=$5 policy=$6 action=$7 installed_script=$8
script=$9
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
DESTDIR="$dest/root" cmake --install "$build" >/dev/null
root=$dest/root
fail() { echo "$*" >&2; exit 1; }

# The value of KEY in the [Desktop Entry] group of FILE.
entry_value() {
  awk -v key="$2" -F= '
    /^\[/ { group = $0 }
    group == "[Desktop Entry]" && $1 == key { sub(/^[^=]*=/, ""); print; exit }' "$1"
}

case $what in
launcher)
  applications=$(dirname "$launcher")
  set -- "$root$applications"/*.desktop
  if [ $# -ne 1 ] || [ "$1" != "$root$launcher" ] || [ ! -f "$1" ]; then
    fail "expected the one launcher $launcher in $applications, found: $*"
  fi
  entry=$1
  desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
  [ "$(entry_value "$entry" Type)" = Application ] || fail "Type is not Application"
  [ "$(entry_value "$entry" Exec)" = "\"$program\"" ] ||
    fail "Exec is '$(entry_value "$entry" Exec)', not the installed program $program"
  [ "$(entry_value "$entry" TryExec)" = "$program" ] || fail "TryExec is not $program"
  [ "$(entry_value "$entry" Categories)" = "System;Utility;" ] || fail "Categories"
  [ -n "$(entry_value "$entry" Name)" ] || fail "no Name"
  [ -n "$(entry_value "$entry" Comment)" ] || fail "no Comment"
  icon=$(entry_value "$entry" Icon)
  case $icon in */* | *.svg | "") fail "Icon '$icon' is no theme icon name" ;; esac
  case $icon_file in
    */icons/hicolor/scalable/apps/"$icon".svg) ;;
    *) fail "the icon $icon is not installed into the hicolor theme's scalable folder" ;;
  esac
  [ -f "$root$icon_file" ] || fail "the hicolor theme has no scalable icon $icon"
  grep -q '<svg' "$root$icon_file" || fail "the icon $icon is no SVG drawing"
  ;;
policy)
  policy=$root$policy
  [ -f "$policy" ] || fail "no polkit action file $action.policy"
  # The action's block, one line each, from its opening to its closing tag.
  block=$(awk -v id="$action" '
    index($0, "<action id=\"" id "\"") { inside = 1 }
    inside { print }
    inside && /<\/action>/ { exit }' "$policy")
  [ -n "$block" ] || fail "$policy has no action $action"
  printf '%s\n' "$block" |
    grep -qF "<annotate key=\"org.freedesktop.policykit.exec.path\">$installed_script</annotate>" ||
    fail "the action $action is not bound to $installed_script"
  printf '%s\n' "$block" | grep -q '<message>.*Quellon.*</message>' ||
    fail "the prompt of $action does not name the application"
  # An administrator, every time: nothing is kept.
  if printf '%s\n' "$block" | grep -q 'auth_admin_keep\|>yes<'; then
    fail "the action $action may be granted without asking every time"
  fi
  ;;
script)
  [ -x "$script" ] || fail "$script is not executable"
  head -n1 "$script" | grep -qx '#!/bin/sh' || fail "$script does not start with #!/bin/sh"
  # Comments aside, the script never reads who asked nor names a home folder.
  code=$(grep -v '^[[:space:]]*#' "$script")
  for word in PKEXEC_UID SUDO_USER SUDO_UID HOME XDG_CONFIG_HOME getent .config autostart /home/ /root/; do
    if printf '%s\n' "$code" | grep -qF -- "$word"; then
      fail "the uninstall script, run as root, names $word: a user's files are the application's to remove"
    fi
  done
  for status in 126 127; do
    if printf '%s\n' "$code" | grep -q "exit $status"; then
      fail "the script uses pkexec's status $status"
    fi
  done
  ;;
*) fail "usage: DesktopFiles.sh launcher|policy|script ..." ;;
esac
