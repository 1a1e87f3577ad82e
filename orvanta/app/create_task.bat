#!/bin/sh
# Registers the control centre to start when the user logs in: an XDG
# autostart entry for the program beside this script, in the folder given as
# the one argument (the program resolves it). Exit code 0 on success.
set -eu
here=$(CDPATH= cd -- "$(dirname -- "$0")" && pwd)
program="$here/Orvanta"
dir="${1:-}"
case "$dir" in
/*) ;;
*) echo "create_task: no absolute autostart folder was given" >&2; exit 1 ;;
esac

case "$program" in
*'
'*) echo "create_task: the program path holds a line break" >&2; exit 1 ;;
esac

# Exec quoting of desktop entries: the path in double quotes with \ " ` $
# escaped, then every backslash doubled for the string value, % doubled.
quoted=$(printf '%s' "$program" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')

mkdir -p -- "$dir"
tmp="$dir/.orvanta.desktop.$$"
trap 'rm -f -- "$tmp"' EXIT
cat > "$tmp" <<ENTRY
[Desktop Entry]
Type=Application
Name=Orvanta
Comment=Control centre for graphics cards and gaming peripherals
Exec="$quoted"
Terminal=false
X-GNOME-Autostart-enabled=true
ENTRY
mv -f -- "$tmp" "$dir/orvanta.desktop"
trap - EXIT
