#!/usr/bin/env bash
# The acoustic compare at collection scale: a collection of N distinct
# recordings and M re-encoded copies of some of them (Vorbis at 22.05 kHz,
# made by ffmpeg), compared by the batch mode with an empty fingerprint cache
# (cold) and again with the cache that run filled (warm). Prints the files,
# the pairs, wall and CPU seconds, pairs per CPU-second, peak resident memory
# per file, how many copies were found and how many other pairs the report
# holds. The collection is made at run time, once per folder; nothing of it
# is committed.
#   bench/collection.sh [N] [M] [FOLDER]   (defaults: 20000, 1000, build/bench-collection)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
n="${1:-20000}"
m="${2:-1000}"
work="${3:-$build/bench-collection}"
jobs="$(nproc)"
program="$build/app/quavermint"
generator="$build/bench/bench_collection_audio"
for tool in "$program" "$generator"; do
  [ -x "$tool" ] || { echo "build first: cmake --build $build" >&2; exit 1; }
done
[ "$m" -le "$n" ] || { echo "M must not exceed N" >&2; exit 1; }

# Originals r<number>.wav; copies c<number>.ogg of every (N/M)-th original.
mkdir -p "$work/set"
work="$(cd "$work" && pwd)"  # the lists name files by absolute paths
if [ "$(cat "$work/set/.made" 2>/dev/null)" != "$n $m" ]; then
  echo "bench: making $n recordings of 32 s and $m re-encoded copies in $work/set"
  rm -rf "$work/set" && mkdir -p "$work/set"
  per=$(( (n + jobs - 1) / jobs ))
  for ((first = 0; first < n; first += per)); do
    "$generator" "$work/set" "$first" "$(( first + per > n ? n - first : per ))" &
  done
  wait
  stride=$(( n / (m > 0 ? m : 1) ))
  for ((k = 0; k < m; k++)); do printf '%06d\n' $(( k * stride )); done |
    xargs -P "$jobs" -I{} ffmpeg -loglevel error -y -i "$work/set/r{}.wav" -ar 22050 -c:a libvorbis -q:a 3 \
      "$work/set/c{}.ogg"
  echo "$n $m" > "$work/set/.made"
fi
find "$work/set" -type f ! -name '.*' | sort > "$work/list.txt"
files=$(wc -l < "$work/list.txt")
pairs=$(( files * (files - 1) / 2 ))
xargs -d '\n' cat < "$work/list.txt" > /dev/null  # from the page cache, as far as it holds them

batch=("$program" -src_list "$work/list.txt" -log "$work/report.txt" -db "$work/cache/fingerprints.idx")
run() {  # label: one batch run under GNU time
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "${batch[@]}"
  read -r wall user sys rss < "$work/time.txt"
  cpu=$(echo "$user + $sys" | bc)
  printf 'bench: %-5s wall %7.2f s  cpu %8.2f s (user %.2f, sys %.2f)  %6.1f M pairs per CPU-second  %6.1f KB resident per file\n' \
    "$1" "$wall" "$cpu" "$user" "$sys" "$(echo "scale=3; $pairs / $cpu / 1000000" | bc)" \
    "$(echo "scale=2; $rss / $files" | bc)"
}

echo "bench: $files files ($n recordings, $m copies), $pairs pairs, $jobs workers, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "bench: command: ${batch[*]}"
rm -rf "$work/cache"
run cold
run warm

# A copy is found when it stands in one report block with its original;
# every other pair of a block's first file and a member counts as other.
awk '
  /^\* DUPLICATES OF \* : / { sub(/.*: /, ""); first = $0; next }
  /^\*\*\* DUPLICATE / {
    sub(/.*\*\*\* : /, ""); member = $0
    a = first; b = member; sub(/.*\//, "", a); sub(/.*\//, "", b)
    na = substr(a, 2, 6); nb = substr(b, 2, 6)
    if (na == nb && substr(a, 1, 1) != substr(b, 1, 1)) found[na] = 1; else other++
  }
  END { n = 0; for (k in found) n++; printf "bench: copies found %d of '"$m"', other pairs reported %d\n", n, other + 0 }
' <(tr -d '\r' < "$work/report.txt")
