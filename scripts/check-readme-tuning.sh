#!/usr/bin/env bash
# Runs the README's tuning steps exactly as written (as root, as on a fresh
# Debian 12): they must end with "SetHeadphoneTuning: result=true". They write
# /etc/zyphon-apo-service/service.conf and use /run/zyphon-apo-service, as the
# README says: here both are fresh empty folders of a private mount namespace,
# and the runtime folder is a new one, so the machine's own files are left
# alone and the check can run again.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" != 0 ]; then
  echo "check-readme-tuning: the README's steps are for root; run this as root" >&2
  exit 1
fi
steps=$(awk '/<!-- tuning-steps -->/ {f = 1; next} f && /^```sh/ {g = 1; next} g && /^```/ {exit} g' README.md)
if [ -z "$steps" ]; then
  echo "check-readme-tuning: no tuning steps found in README.md" >&2
  exit 1
fi
runtime=$(mktemp -d /tmp/readme-tuning.XXXXXX)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR="$runtime"
if ! unshare -m true 2>/dev/null; then
  echo "check-readme-tuning: no private mount namespace can be made here; the steps would change /etc" >&2
  exit 1
fi
mkdir -p /etc/zyphon-apo-service /run/zyphon-apo-service
out=$(unshare -m bash -c 'mount --make-rprivate / &&
  mount -t tmpfs -o mode=0755 tmpfs /etc/zyphon-apo-service &&
  mount -t tmpfs -o mode=0755 tmpfs /run/zyphon-apo-service &&
  exec bash -euo pipefail -c "$0"' "$steps" 2>&1) || { echo "$out"; echo "check-readme-tuning: the steps failed" >&2; exit 1; }
echo "$out" | tail -n 20
if ! grep -qx "SetHeadphoneTuning: result=true" <<<"$out"; then
  echo "check-readme-tuning: the steps did not end with result=true" >&2
  exit 1
fi
echo "check-readme-tuning: the README's tuning steps work as written"
