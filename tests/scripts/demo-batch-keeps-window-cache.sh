#!/usr/bin/env bash
# The batch demo starts from an empty cache of its own and leaves the
# caches the window demo keeps in the same folder alone:
#   demo-batch-keeps-window-cache.sh BUILD_DIR
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="$(cd "$1" && pwd)"
for built in app/quavermint tools/mkproject; do
  [ -x "$build/$built" ] || { echo "not built: $built"; exit 77; }
done
work="$(mktemp -d "${TMPDIR:-/tmp}/qm-demo-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cache"
printf 'window index' > "$work/cache/Default.idx"
printf 'window data' > "$work/cache/Default.dat"
# A cache the batch demo wrote before: it goes, so the first run decodes.
printf 'old' > "$work/cache/fingerprints.idx"
QM_BUILD_DIR="$build" QM_DEMO_BUILT=1 bash "$root/scripts/demo" --batch "$work" > "$work/out.txt" 2>&1 || {
  cat "$work/out.txt"; exit 1; }
[ "$(cat "$work/cache/Default.idx")" = "window index" ] || { echo "the window's cache index is gone"; exit 1; }
[ "$(cat "$work/cache/Default.dat")" = "window data" ] || { echo "the window's cache data is gone"; exit 1; }
[ "$(cat "$work/cache/fingerprints.idx")" != "old" ] || { echo "the batch demo kept its old cache"; exit 1; }
grep -q "DUPLICATES OF" "$work/report.txt" || { echo "no report"; cat "$work/out.txt"; exit 1; }
echo "the window's cache stays; the batch demo made its own"
