#!/bin/sh
# Removes the autostart entry that create_task.bat wrote. Exit code 0 also
# when there was none.
set -eu
config="${XDG_CONFIG_HOME:-$HOME/.config}"
rm -f "$config/autostart/orvanta.desktop"
