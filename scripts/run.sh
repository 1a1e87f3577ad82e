#!/usr/bin/env bash
# Installs what is needed, builds, and starts the control centre. With no
# argument it runs on the simulated devices; "--real" looks for real hardware.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
# Only what this command runs: the control centre and the simulated headset's
# tool. The test command builds the tests and benchmarks in the same folder.
scripts/build.sh Orvanta apo-sim
if [ "${1:-}" = "--real" ]; then
  exec build/bin/Orvanta
fi
export ORVANTA_DEVICES=simulated
# The simulated headset's processing object keeps its state in a file that the
# service sees too; create it once (an existing state is kept). The simulated
# mice keep theirs in the runtime folder too ("hid.stateFile").
build/bin/apo-sim init >/dev/null
exec build/bin/Orvanta
