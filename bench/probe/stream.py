#!/usr/bin/env python3
"""A steady stream of pictures into a folder the real program shows.

Starts build/ui/app/tavrin on a folder of N small JPEG files under its own X
server (as bursts.py does), waits until it has read the folder, then writes
M more pictures into it, one every E milliseconds, each whole under a hidden
name and then renamed in (as a camera's transfer or rsync does). For every
picture it notes when it was renamed in and when the program took it into
its grid (the row the follow makes for it in the folder's database, made in
the same step as its item), and prints the delays: the longest, the median,
and how many took longer than the bound (1.5 s).

  bench/probe/stream.py BUILD_DIR [--files 1000] [--count 300] [--every 5]

Run it pinned to cores of its own (taskset -c 2-7 ...).
"""
import argparse
import hashlib
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bursts  # noqa: E402  (the program's start and its quiet wait)


def rows_of(database):
    """The file names the folder's database holds, or None while it cannot be read."""
    try:
        connection = sqlite3.connect(f"file:{database}?mode=ro", uri=True, timeout=0.05)
        try:
            return {os.path.basename(row[0]) for row in connection.execute("select FileName from ImageInfo")}
        finally:
            connection.close()
    except sqlite3.Error:
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--every", type=float, default=5.0, help="milliseconds between two pictures")
    parser.add_argument("--bound", type=float, default=1.5, help="seconds an arrival may take to show")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    program = os.path.join(build, "ui/app/tavrin")
    probe_lib = os.path.join(build, "bench/libtavrin_main_thread_probe.so")
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    samples = [os.path.join(source, "tests/data/imageio", s) for s in bursts.SAMPLES]

    work = tempfile.mkdtemp(prefix="tavrin-stream.")
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                      ("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "run")):
        os.makedirs(os.path.join(work, sub), mode=0o700)
        env[name] = os.path.join(work, sub)
    folder = os.path.join(work, "Pictures")
    os.makedirs(folder)
    for i in range(args.files):
        shutil.copyfile(samples[i % len(samples)], os.path.join(folder, f"IMG_{i:05d}.JPG"))
    database = os.path.join(env["XDG_CACHE_HOME"], "Tavrin", "tavdb",
                            hashlib.md5(folder.encode()).hexdigest() + ".tavdb")

    probe = os.path.join(work, "probe.txt")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    env["DISPLAY"] = ":" + xvfb.stdout.readline().decode().strip()
    env["TAVRIN_PROBE_OUT"] = probe
    env["LD_PRELOAD"] = probe_lib
    app = subprocess.Popen([program, folder], env=env, stdout=subprocess.DEVNULL,
                           stderr=open(os.path.join(work, "stderr.txt"), "w"))
    try:
        time.sleep(2)
        if not bursts.wait_quiet(app.pid, probe):
            print("the program never settled", file=sys.stderr)
            return 1
        written = {}
        seen = {}
        done = threading.Event()

        def watch():
            while not done.is_set() or len(seen) < len(written):
                names = rows_of(database)
                now = time.monotonic()
                if names is not None:
                    for name in list(written):
                        if name not in seen and name in names:
                            seen[name] = now
                if done.is_set() and now - max(written.values(), default=now) > 30:
                    break
                time.sleep(0.01)

        watcher = threading.Thread(target=watch)
        watcher.start()
        start = time.monotonic()
        for i in range(args.count):
            name = f"NEW_{i:05d}.JPG"
            hidden = os.path.join(folder, f".{name}.part")
            shutil.copyfile(samples[i % len(samples)], hidden)
            os.rename(hidden, os.path.join(folder, name))
            written[name] = time.monotonic()
            time.sleep(max(0.0, start + (i + 1) * args.every / 1000.0 - time.monotonic()))
        done.set()
        watcher.join()
        delays = sorted(seen.get(name, float("inf")) - at for name, at in written.items())
        late = sum(1 for d in delays if d > args.bound)
        shown = sum(1 for d in delays if d != float("inf"))
        print(f"{args.count} pictures, one every {args.every:g} ms, into {args.files}: {shown} taken, "
              f"longest {delays[-1]:.2f} s, median {delays[len(delays) // 2]:.2f} s, "
              f"{late} over {args.bound:g} s")
    finally:
        bursts.stop(app)
        bursts.clean_up(xvfb, work, args.keep)
    return 0


if __name__ == "__main__":
    sys.exit(main())
