#!/bin/sh
# Removes the autostart entry that create_task.bat wrote, from the folder
# given as the one argument (the program resolves it). Exit code 0 also when
# there was none.
set -eu
dir="${1:-}"
case "$dir" in
/*) ;;
*) echo "remove_task: no absolute autostart folder was given" >&2; exit 1 ;;
esac
rm -f -- "$dir/orvanta.desktop"
