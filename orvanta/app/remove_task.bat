#!/bin/sh
# Removes the autostart entry that create_task.bat wrote. Exit code 0 also
# when there was none.
set -eu
# Where the session looks for autostart entries: XDG_CONFIG_HOME when it is
# an absolute path (a relative one is to be ignored), else $HOME/.config.
config="${XDG_CONFIG_HOME:-}"
case "$config" in
/*) ;;
*)
    case "${HOME:-}" in
    /*) config="$HOME/.config" ;;
    *) echo "remove_task: neither XDG_CONFIG_HOME nor HOME is an absolute path; no autostart folder" >&2; exit 1 ;;
    esac ;;
esac
rm -f "$config/autostart/orvanta.desktop"
