#!/usr/bin/env bash
# Installs what is needed, builds, and starts the control centre. With no
# argument it runs on the simulated devices; "--real" looks for real hardware.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
scripts/build.sh
if [ "${1:-}" = "--real" ]; then
  exec build/bin/Orvanta
fi
export ORVANTA_DEVICES=simulated
exec build/bin/Orvanta
