#!/usr/bin/env bash
# The four compare methods over a collection of N small MP3 files with a warm
# page cache, side by side with the time every processor takes to checksum
# the same files (find | xargs -P md5sum). The collection is made at run
# time, once per folder: K recordings of 31 s (sox, lame at 32 kbit/s, so
# every file has the same size, as constant-bit-rate files of equal length
# do), each file one of them behind an ID3v2 tag of its own; every tenth file
# is a byte copy of the one before. Audio Compare is timed with an empty
# fingerprint cache (cold, when the run's cache folder is missing) and with
# the cache that run filled (warm). With OLD set to another build's
# scanharness, every method is timed with that build too, and the groups both
# builds print (and, for File Size and Similar ID3 Tags, the projects they
# save, which hold every shown attribute) are compared. The figures end in one
# table: each method's time with each build and its ratio to md5sum. The scans' workers run at the option Priority,
# PRIORITY (default 3, normal, as md5sum runs; the program's own default is 2,
# nice 5); the checksums are timed at nice 0 and at nice 5, which on a busy
# machine is what workers of priority 2 get.
#   bench/methods.sh [N] [K] [FOLDER]   (defaults: 21000, 64, build/bench-methods)
#   OLD=/path/to/old/scanharness bench/methods.sh ...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
n="${1:-21000}"
k="${2:-64}"
work="${3:-$build/bench-methods}"
jobs="$(nproc)"
harness="$build/tools/scanharness"
[ -x "$harness" ] || { echo "build first: cmake --build $build --target scanharness" >&2; exit 1; }
for tool in sox lame python3 md5sum; do
  command -v "$tool" > /dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

mkdir -p "$work"
work="$(cd "$work" && pwd)"
set_dir="$work/set"
if [ "$(cat "$set_dir/.made" 2>/dev/null)" != "$n $k" ]; then
  echo "bench: making $n MP3 files from $k recordings of 31 s in $set_dir"
  rm -rf "$set_dir" "$work/base" && mkdir -p "$set_dir" "$work/base"
  for ((r = 0; r < k; r++)); do
    f1=$(( 200 + r * 37 )); f2=$(( 900 + r * 53 ))
    echo "sox -q -n -r 22050 -c 1 -b 16 '$work/base/r$r.wav' synth 31 sine $f1-$f2 sine $(( f2 / 3 )) vol 0.4 &&"\
      "lame --quiet -b 32 -m m '$work/base/r$r.wav' '$work/base/r$r.mp3' && rm '$work/base/r$r.wav'"
  done | xargs -P "$jobs" -I{} bash -c {}
  python3 - "$work/base" "$set_dir" "$n" "$k" <<'EOF'
import os, sys
base, out, n, k = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
audio = [open(os.path.join(base, "r%d.mp3" % r), "rb").read() for r in range(k)]
def frame(fid, text):
    data = b"\x00" + text.encode("latin-1")
    return fid + len(data).to_bytes(4, "big") + b"\x00\x00" + data
def syncsafe(v):
    return bytes([(v >> 21) & 127, (v >> 14) & 127, (v >> 7) & 127, v & 127])
for i in range(n):
    j = i - 1 if i % 10 == 9 else i   # every tenth file copies the one before
    frames = (frame(b"TIT2", "Track %06d" % j) + frame(b"TPE1", "Artist %04d" % (j % 500))
              + frame(b"TALB", "Album %03d" % (j % 97)) + frame(b"TCON", "Ambient"))
    tag = b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames
    sub = os.path.join(out, "%03d" % (i // 100))
    if i % 100 == 0:
        os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "t%06d.mp3" % i), "wb") as f:
        f.write(tag + audio[j % k])
EOF
  echo "$n $k" > "$set_dir/.made"
fi
files=$(find "$set_dir" -type f -name '*.mp3' | wc -l)
bytes=$(du -sb "$set_dir" | cut -f1)
sizes=$(find "$set_dir" -type f -name '*.mp3' -printf '%s\n' | sort -u | wc -l)

# The program's options come from a settings store of the run's own.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME/.config/Vellumox/Quavermint"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Vellumox\\Quavermint\\Settings]\n"Priority"=dword:%08x\n' \
  "${PRIORITY:-3}" > "$HOME/.config/Vellumox/Quavermint/registry.reg"
find "$set_dir" -type f -print0 | xargs -0 cat > /dev/null  # into the page cache

seconds() {  # command...: wall seconds of one run, its output in $work/out.txt
  local start end
  start=$(date +%s.%N)
  "$@" > "$work/out.txt"
  end=$(date +%s.%N)
  printf '%.2f\n' "$(echo "$end - $start" | bc -l)"
}
checksum() {  # [nice]
  find "$set_dir" -type f -name '*.mp3' -print0 | nice -n "${1:-0}" xargs -0 -P "$jobs" md5sum
}
scan() {  # harness method [extra options]
  local program="$1" method="$2"
  shift 2
  seconds "$program" --method "$method" --masks '*.mp3' --no-filter --workers "$jobs" "$@" "$set_dir/"
}

echo "bench: $files files, $(( bytes / 1048576 )) MB, $sizes size(s), $k recordings, $jobs processors," \
  "priority ${PRIORITY:-3}, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "bench: checksum: find $set_dir -type f -name '*.mp3' -print0 | xargs -0 -P $jobs md5sum"
echo "bench: scan:     $harness --method M --masks '*.mp3' --no-filter --workers $jobs [--cache C --cache-folder D] $set_dir/"
md5_first=$(seconds checksum)
md5_nice_first=$(seconds checksum 5)
builds=("new:$harness")
[ -n "${OLD:-}" ] && builds+=("old:$OLD")
declare -A took
[ -d "$work/cache" ] || took[new.audio-cold]=$(scan "$harness" audio --cache bench --cache-folder "$work/cache/")
for b in "${builds[@]}"; do
  label="${b%%:*}" program="${b#*:}"
  for method in size identical tags; do
    took[$label.$method]=$(scan "$program" "$method")
    cp "$work/out.txt" "$work/$label.$method.txt"
  done
  took[$label.audio]=$(scan "$program" audio --cache bench --cache-folder "$work/cache/")
  cp "$work/out.txt" "$work/$label.audio.txt"
done
md5_last=$(seconds checksum)
md5_nice_last=$(seconds checksum 5)
md5=$(printf '%s\n%s\n' "$md5_first" "$md5_last" | sort -n | head -1)
md5_nice=$(printf '%s\n%s\n' "$md5_nice_first" "$md5_nice_last" | sort -n | head -1)

echo "bench: md5sum          ${md5_first} s, again at the end ${md5_last} s"
echo "bench: md5sum, nice 5  ${md5_nice_first} s, again at the end ${md5_nice_last} s"
# One table: each method with each build, the faster md5sum run beside it,
# and the ratio of the two (the goal is at most 1.5 for the four methods).
ratio() { printf '%.2f' "$(echo "$1 / $2" | bc -l)"; }
header=$(printf 'bench: %-11s' method)
for b in "${builds[@]}"; do
  header+=$(printf ' | %8s %7s' "${b%%:*} s" "/md5sum")
done
header+=$(printf ' | %9s | %10s' "md5sum s" "nice 5 s")
echo "$header"
for method in size identical tags audio audio-cold; do
  line=$(printf 'bench: %-11s' "$method")
  any=
  for b in "${builds[@]}"; do
    t=${took[${b%%:*}.$method]:-}
    if [ -n "$t" ]; then
      line+=$(printf ' | %8.2f %6sx' "$t" "$(ratio "$t" "$md5")")
      any=1
    else
      line+=$(printf ' | %8s %7s' - -)
    fi
  done
  [ -n "$any" ] || continue
  echo "$line$(printf ' | %9.2f | %10.2f' "$md5" "$md5_nice")"
done
for b in "${builds[@]}"; do
  label="${b%%:*}"
  for method in size identical tags audio; do
    echo "bench: $label $method: $(head -1 "$work/$label.$method.txt")"
  done
done
if [ -n "${OLD:-}" ]; then
  # The groups above show no durations or tags: the projects of both builds
  # (untimed runs) hold every shown attribute of every grouped file.
  for method in size tags; do
    for b in "${builds[@]}"; do
      "${b#*:}" --method "$method" --masks '*.mp3' --no-filter --workers "$jobs" \
        --project "$work/${b%%:*}.$method.qmpf" "$set_dir/" > /dev/null
    done
    if cmp -s "$work/new.$method.qmpf" "$work/old.$method.qmpf"; then
      echo "bench: $method: both builds' projects are the same bytes (durations, rates, tags, similarities)"
    else
      echo "bench: $method: the builds' projects DIFFER (see $work/new.$method.qmpf, $work/old.$method.qmpf)"
    fi
  done
  for method in size identical tags audio; do
    if cmp -s "$work/new.$method.txt" "$work/old.$method.txt"; then
      echo "bench: $method: both builds print the same groups"
    else
      echo "bench: $method: the builds' groups DIFFER (see $work/new.$method.txt, $work/old.$method.txt)"
    fi
  done
fi
