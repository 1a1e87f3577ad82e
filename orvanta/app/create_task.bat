#!/bin/sh
# Registers the control centre to start when the user logs in: an XDG
# autostart entry for the program beside this script. Exit code 0 on success.
set -eu
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
program="$here/Orvanta"
# Where the session looks for autostart entries: XDG_CONFIG_HOME when it is
# an absolute path (a relative one is to be ignored), else $HOME/.config.
config="${XDG_CONFIG_HOME:-}"
case "$config" in
/*) ;;
*)
    case "${HOME:-}" in
    /*) config="$HOME/.config" ;;
    *) echo "create_task: neither XDG_CONFIG_HOME nor HOME is an absolute path; no autostart folder" >&2; exit 1 ;;
    esac ;;
esac
dir="$config/autostart"

case "$program" in
*'
'*) echo "create_task: the program path holds a line break" >&2; exit 1 ;;
esac

# Exec quoting of desktop entries: the path in double quotes with \ " ` $
# escaped, then every backslash doubled for the string value, % doubled.
quoted=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')

mkdir -p "$dir"
tmp="$dir/.orvanta.desktop.$$"
trap 'rm -f "$tmp"' EXIT
cat > "$tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Orvanta
Comment=Control centre for graphics cards and gaming peripherals
Exec="$quoted"
Terminal=false
X-GNOME-Autostart-enabled=true
ENTRY
mv -f "$tmp" "$dir/orvanta.desktop"
trap - EXIT
