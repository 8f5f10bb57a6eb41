#!/usr/bin/env bash
# Batch-mode throughput: the batch mode over a generated set of 45-second files
# in five formats, with an empty fingerprint cache (cold) and again with the
# cache it filled (warm), next to `fpcalc -length 30` over the same files with
# as many parallel processes as the batch mode has workers, and next to the
# decode floor: a plain in-process FFmpeg decode of the same files' first 32 s
# on as many threads. On a shared machine the floor and the cold run are
# measured in turn, QM_BENCH_REPEATS times (default 3).
#   bench/batch.sh [FILES] [FOLDER]     (defaults: 200 files, build/bench-batch)
# The set is made once per folder and kept for later runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
files="${1:-200}"
work="${2:-$build/bench-batch}"
jobs="$(nproc)"
program="$build/app/quavermint"
floor="$build/bench/bench_decodefloor"
repeats="${QM_BENCH_REPEATS:-3}"
[ -x "$program" ] && [ -x "$floor" ] || { echo "build first: cmake --build $build" >&2; exit 1; }
command -v fpcalc >/dev/null || { echo "fpcalc missing: run scripts/setup" >&2; exit 1; }

formats=(flac mp3 ogg m4a wav)
recordings=$(( (files + ${#formats[@]} - 1) / ${#formats[@]} ))
mkdir -p "$work/set"
if [ "$(cat "$work/set/.made" 2>/dev/null)" != "$recordings" ]; then
  echo "bench: making $recordings recordings of 45 s in ${#formats[@]} formats in $work/set"
  rm -f "$work/set"/*
  make_one() {
    local i=$1 d=$2 f1 f2 f3
    f1=$(( 100 + (i * 37) % 700 )); f2=$(( 150 + (i * 53) % 900 )); f3=$(( 900 + (i * 71) % 2500 ))
    sox -q -n -r 44100 -c 2 -b 16 "$d/r$i.wav" synth 45 sawtooth $f1-$((f1 * 3)) square $f2-$((f2 / 2 + 60)) \
      sine $f3-$((f3 / 3 + 200)) tremolo $(( 1 + i % 5 )) 60 vol 0.3
    flac -s -f -o "$d/r$i.flac" "$d/r$i.wav"
    lame --quiet -b 192 "$d/r$i.wav" "$d/r$i.mp3"
    oggenc -Q -q 5 -o "$d/r$i.ogg" "$d/r$i.wav"
    ffmpeg -loglevel error -y -i "$d/r$i.wav" -c:a aac -b:a 160k "$d/r$i.m4a"
  }
  export -f make_one
  seq 1 "$recordings" | xargs -P "$jobs" -I{} bash -c 'make_one {} "$0"' "$work/set"
  echo "$recordings" > "$work/set/.made"
fi
find "$work/set" -type f ! -name '.*' | sort | head -n "$files" > "$work/list.txt"
count=$(wc -l < "$work/list.txt")
cat $(cat "$work/list.txt") > /dev/null  # every tool reads from the page cache

now() { date +%s.%N; }
rate() { echo "scale=1; $count / ($2 - $1)" | bc; }
secs() { echo "scale=2; ($2 - $1) / 1" | bc; }

batch=("$program" -src_list "$work/list.txt" -log "$work/report.txt" -db "$work/cache/fingerprints.idx")
echo "bench: $count files of 45 s (${formats[*]}), $jobs workers / parallel processes / threads"
echo "bench: command: ${batch[*]}"
echo "bench: floor:   $floor $work/list.txt $jobs 32"
for round in $(seq 1 "$repeats"); do
  t0=$(now); "$floor" "$work/list.txt" "$jobs" 32 > /dev/null; t1=$(now)
  rm -rf "$work/cache"
  "${batch[@]}"; t2=$(now)
  printf 'bench: round %d: decode floor %7.2f s %8s files/s; batch cold %7.2f s %8s files/s; cold/floor %s\n' "$round" \
    "$(secs "$t0" "$t1")" "$(rate "$t0" "$t1")" "$(secs "$t1" "$t2")" "$(rate "$t1" "$t2")" \
    "$(echo "scale=2; ($t1 - $t0) / ($t2 - $t1)" | bc)"
done
t1=$(now); "${batch[@]}"; t2=$(now)
xargs -P "$jobs" -n 1 -d '\n' fpcalc -length 30 < "$work/list.txt" > /dev/null; t3=$(now)
printf 'bench: batch warm   %7.2f s  %8s files/s\n' "$(secs "$t1" "$t2")" "$(rate "$t1" "$t2")"
printf 'bench: fpcalc -length 30 (xargs -P %d) %7.2f s  %8s files/s\n' "$jobs" "$(secs "$t2" "$t3")" "$(rate "$t2" "$t3")"
echo "bench: groups in the report: $(grep -c '^\* DUPLICATES OF' "$work/report.txt" || true)"
