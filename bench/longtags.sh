#!/usr/bin/env bash
# One "Similar ID3 Tags" pair of long titles through the whole scan: two
# MP3 files of 2 s whose ID3v2 titles are LENGTH random letters each (made
# at run time with sox, lame and an ID3v2.3 tag written here), scanned on
# titles at threshold 50 by the scanharness:
#   scanharness --method tags --tag-types 1 --tag-similarity 50 --no-filter --masks "*.mp3" DIR
# The wall time of that run is printed; with OLD set to another build's
# scanharness the same run is timed with that build too.
#   bench/longtags.sh [LENGTH] [FOLDER]   (defaults: 150000, build/bench-longtags)
#   OLD=/path/to/old/scanharness bench/longtags.sh ...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QM_BUILD_DIR:-$root/build}"
length="${1:-150000}"
work="${2:-$build/bench-longtags}"
harness="$build/tools/scanharness"
[ -x "$harness" ] || { echo "build first: cmake --build $build --target scanharness" >&2; exit 1; }
for tool in sox lame python3; do
  command -v "$tool" > /dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done

mkdir -p "$work"
work="$(cd "$work" && pwd)"
set_dir="$work/set"
if [ "$(cat "$set_dir/.made" 2>/dev/null)" != "$length" ]; then
  rm -rf "$set_dir" && mkdir -p "$set_dir"
  sox -q -n -r 22050 -c 1 -b 16 "$work/tone.wav" synth 2 sine 440 vol 0.4
  lame --quiet -b 32 -m m "$work/tone.wav" "$work/tone.mp3"
  python3 - "$work/tone.mp3" "$set_dir" "$length" <<'EOF'
import os, random, string, sys
audio, out, length = open(sys.argv[1], "rb").read(), sys.argv[2], int(sys.argv[3])
def syncsafe(v):
    return bytes([(v >> 21) & 127, (v >> 14) & 127, (v >> 7) & 127, v & 127])
rng = random.Random(81)
for name in ("a.mp3", "b.mp3"):
    title = "".join(rng.choice(string.ascii_lowercase) for _ in range(length))
    data = b"\x00" + title.encode("latin-1")
    frames = b"TIT2" + len(data).to_bytes(4, "big") + b"\x00\x00" + data
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"ID3\x03\x00\x00" + syncsafe(len(frames)) + frames + audio)
EOF
  echo "$length" > "$set_dir/.made"
fi

# The program's options come from a settings store of the run's own.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME/.config/Vellumox/Quavermint"

run() {  # label harness
  local start end
  start=$(date +%s.%N)
  "$2" --method tags --tag-types 1 --tag-similarity 50 --no-filter --masks "*.mp3" "$set_dir" > "$work/out-$1.txt"
  end=$(date +%s.%N)
  printf '%-5s %8.3f s   %s\n' "$1" "$(echo "$end - $start" | bc -l)" "$(head -1 "$work/out-$1.txt")"
}
echo "two titles of $length random letters, threshold 50:"
run new "$harness"
if [ -n "${OLD:-}" ]; then
  run old "$OLD"
fi
