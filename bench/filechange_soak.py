#!/usr/bin/env python3
"""Soak test of the batch mode while its files change (not part of CI).

Makes FILES recordings' worth of audio files (two files per recording, so
every recording is one group), runs the batch mode over them once with a
fresh cache for the reference report, and then RUNS times: a batch run with
the kept cache while a loop makes about CHANGES random changes to the files
(delete, truncate, overwrite in place, append, rename another file over one,
swap two by rename, permissions off, a FIFO or a folder in a file's place);
then every file is restored byte for byte with its old last-write time and a
second run with the same cache must give exactly the reference report. A
cache record that joined one file's size and time with another's fingerprint
would show there as a wrong or missing group.

    bench/filechange_soak.py [--files 500] [--runs 20] [--changes 1000] [--work DIR]

Needs sox and flac (scripts/setup installs them) and a built program
(QM_BUILD_DIR, default build/).
"""
import argparse
import os
import random
import shutil
import stat
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("QM_BUILD_DIR", os.path.join(ROOT, "build"))
PROGRAM = os.path.join(BUILD, "app", "quavermint")
# Last-write times of the originals: one second apart, so that no two files
# share a size and a time.
BASE_TIME = 1_500_000_000


def make_set(folder, files):
    """Two files per recording: a WAV and a FLAC copy of it (a few recordings
    come out alike, so a group may hold more than two files)."""
    marker = os.path.join(folder, ".made")
    if os.path.exists(marker) and open(marker).read() == str(files):
        return sorted(n for n in os.listdir(folder) if not n.startswith("."))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    recordings = files // 2
    procs = []
    for i in range(recordings):
        f1 = 100 + (i * 37) % 700
        f2 = 150 + (i * 53) % 900
        f3 = 900 + (i * 71) % 2500
        wav = os.path.join(folder, "r%03d.wav" % i)
        cmd = ("sox -q -n -r 8000 -c 1 -b 16 '{w}' synth 31 sawtooth {a}-{b} square {c}-{d} sine {e}-{f} "
               "tremolo {t} 60 vol 0.3 && flac -s -f -o '{fl}' '{w}'").format(
            w=wav, a=f1, b=f1 * 3, c=f2, d=f2 // 2 + 60, e=f3, f=f3 // 3 + 200, t=1 + i % 5,
            fl=os.path.join(folder, "r%03d copy.flac" % i))
        procs.append(subprocess.Popen(cmd, shell=True))
        if len(procs) >= os.cpu_count():
            for p in procs:
                p.wait()
            procs = []
    for p in procs:
        p.wait()
    names = sorted(n for n in os.listdir(folder) if not n.startswith("."))
    for k, n in enumerate(names):
        os.utime(os.path.join(folder, n), ns=((BASE_TIME + k) * 10**9, (BASE_TIME + k) * 10**9))
    open(marker, "w").write(str(files))
    return names


def remove_any(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return
    if stat.S_ISDIR(st.st_mode):
        shutil.rmtree(path)
    else:
        os.unlink(path)


def is_regular(path):
    try:
        return stat.S_ISREG(os.lstat(path).st_mode)
    except OSError:
        return False


def restore(pristine, live, names):
    for n in os.listdir(live):
        if n not in names:
            remove_any(os.path.join(live, n))
    for n in names:
        target = os.path.join(live, n)
        remove_any(target)
        shutil.copy2(os.path.join(pristine, n), target)  # bytes and last-write time


def change_loop(pristine, live, names, count, stop, rng, tally):
    """Random changes until count is reached or stop is set."""
    ops = ["delete", "truncate", "overwrite", "append", "rename over", "swap", "no access", "fifo", "folder"]
    done = 0
    while done < count and not stop.is_set():
        op = rng.choice(ops)
        path = os.path.join(live, rng.choice(names))
        other = os.path.join(live, rng.choice(names))
        tmp = os.path.join(live, ".tmp%d" % done)
        if op in ("truncate", "overwrite", "append") and not is_regular(path):
            op = "delete"  # opening a FIFO here would wait for a reader
        try:
            if op == "delete":
                remove_any(path)
            elif op == "truncate":
                os.truncate(path, rng.randrange(0, 300000))
            elif op == "overwrite":
                with open(path, "r+b") as f:
                    f.seek(rng.randrange(0, 200000))
                    f.write(os.urandom(rng.randrange(1, 4096)))
            elif op == "append":
                with open(path, "ab") as f:
                    f.write(os.urandom(rng.randrange(1, 4096)))
            elif op == "rename over":
                # Another recording, with its own size and time, saved by rename.
                shutil.copy2(os.path.join(pristine, rng.choice(names)), tmp)
                os.rename(tmp, path)
            elif op == "swap":
                os.rename(path, tmp)
                os.rename(other, path)
                os.rename(tmp, other)
            elif op == "no access":
                os.chmod(path, 0)
            elif op == "fifo":
                remove_any(path)
                os.mkfifo(path)
            elif op == "folder":
                remove_any(path)
                os.mkdir(path)
        except OSError:
            pass  # the file was in another state already
        tally[op] = tally.get(op, 0) + 1
        done += 1
        time.sleep(rng.uniform(0, 0.0015))
    return done


def batch(listfile, report, cache):
    t0 = time.monotonic()
    r = subprocess.run([PROGRAM, "-src_list", listfile, "-log", report, "-db", cache],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return r.returncode, r.stderr.strip(), time.monotonic() - t0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--files", type=int, default=500)
    ap.add_argument("--runs", type=int, default=20)
    ap.add_argument("--changes", type=int, default=1000)
    ap.add_argument("--work", default=os.path.join(BUILD, "bench-filechange"))
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    if not os.access(PROGRAM, os.X_OK):
        sys.exit("build first: cmake --build " + BUILD)

    pristine = os.path.join(args.work, "pristine")
    live = os.path.join(args.work, "live")
    names = make_set(pristine, args.files)
    os.makedirs(live, exist_ok=True)
    restore(pristine, live, names)
    listfile = os.path.join(args.work, "list.txt")
    with open(listfile, "w") as f:
        f.write("".join(os.path.join(live, n) + "\n" for n in names))

    fresh_cache = os.path.join(args.work, "fresh", "c.x")
    shutil.rmtree(os.path.dirname(fresh_cache), ignore_errors=True)
    reference = os.path.join(args.work, "reference.txt")
    code, err, secs = batch(listfile, reference, fresh_cache)
    ref = open(reference, "rb").read()
    groups = ref.count(b"* DUPLICATES OF * :")
    print("soak: %d files, fresh cache: exit %d, %d groups, %.1f s %s" % (len(names), code, groups, secs, err))
    if code != 0 or err or groups == 0:
        sys.exit("soak: the reference run is not clean")

    cache = os.path.join(args.work, "kept", "c.x")
    shutil.rmtree(os.path.dirname(cache), ignore_errors=True)
    rng = random.Random(args.seed)
    good = 0
    for run in range(1, args.runs + 1):
        stop = threading.Event()
        tally = {}
        result = {}
        loop = threading.Thread(target=lambda: result.update(
            n=change_loop(pristine, live, names, args.changes, stop, rng, tally)))
        loop.start()
        code, err, secs = batch(listfile, os.path.join(args.work, "changed.txt"), cache)
        stop.set()
        loop.join()
        restore(pristine, live, names)
        rcode, rerr, rsecs = batch(listfile, os.path.join(args.work, "restored.txt"), cache)
        same = open(os.path.join(args.work, "restored.txt"), "rb").read() == ref
        good += same and rcode == 0
        print("soak: run %2d: %4d changes during a %.1f s run (exit %d: %s); restored: exit %d, %.1f s, report %s"
              % (run, result.get("n", 0), secs, code, err.replace("\n", " | ") or "-", rcode, rsecs,
                 "identical" if same else "DIFFERENT"))
    print("soak: %d of %d runs gave the fresh cache's report after restoring" % (good, args.runs))
    return 0 if good == args.runs else 1


if __name__ == "__main__":
    sys.exit(main())
