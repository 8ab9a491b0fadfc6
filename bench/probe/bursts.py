#!/usr/bin/env python3
"""Bursts of arrivals into a large folder, measured in the real program.

Starts build/ui/app/tavrin on a folder of N small JPEG files under its own
X server (Xvfb), with the main-thread probe preloaded (MainThreadProbe.cpp),
waits until it has read the folder, then runs cycles: a burst of B pictures
copied in, a quiet wait, the same pictures deleted, a quiet wait. For each
burst and each deletion it prints the longest main-thread stretch (its own
processor time; the time it held the window, which is the wall gap less
the time the thread waited for a processor on a busy machine; and the wall
gap), the number of stretches over 16 ms of work, and the resident memory
when the program had settled.

  bench/probe/bursts.py BUILD_DIR [--files 20000] [--burst 2000] [--cycles 5]

With --stream MINUTES it runs a long stream instead, as a tethered camera
makes one: a picture every --interval seconds for that long, each arrival
matched by the deletion of the oldest picture (a folder of constant size)
or, with --growing, kept (a folder that grows). Once a minute it prints the
resident memory and the longest main-thread stretch of that minute; at the
end, for a constant folder, how far the memory moved after the first five
minutes, and for a growing one, what a picture costs (the slope of the
resident memory over the arrivals after the first five minutes).

  bench/probe/bursts.py BUILD_DIR --files 300 --stream 30 [--interval 1] [--growing]
      [--picture FILE]... [--hand]

With --hand a user's hand works the window all the while, round after
round: it rests on the grid, moves over it, turns the wheel down and up
again, goes to the preview and back (the toolbar's view-mode buttons) and
leaves the grid for the folder tree.

Run it pinned to cores of its own (taskset -c 2-7 ...); the program's
private HOME and XDG folders are made under a temporary folder, removed at
the end unless --keep.
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

SAMPLES = ["Canon_40D.jpg", "Kodak_CX7530.jpg", "Olympus_C8080WZ.jpg", "Canon_DIGITAL_IXUS_400.jpg",
           "Nikon_D70.jpg"]


def cpu_seconds(pid, skip_main=False):
    """The processor time of the program's threads (but its main thread)."""
    total = 0.0
    for tid in os.listdir(f"/proc/{pid}/task"):
        if skip_main and tid == str(pid):
            continue
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return -1.0


def wait_quiet(pid, probe, quiet_s=3.0, limit_s=900):
    """Until, for quiet_s, the workers used under 3 % of a core and the main
    thread did no stretch of over 4 ms (the probe's ticks and the toolbar's
    periodic look cost the main thread a little all the time)."""
    start = time.monotonic()
    last_cpu, last_t = cpu_seconds(pid, True), time.monotonic()
    while time.monotonic() - start < limit_s:
        time.sleep(quiet_s)
        cpu, t = cpu_seconds(pid, True), time.monotonic()
        busy = [w for _, w, _ in stretches(probe, (t - quiet_s) * 1000.0, t * 1000.0) if w > 4.0]
        if (cpu - last_cpu) / (t - last_t) < 0.03 and not busy:
            return True
        last_cpu, last_t = cpu, t
    return False


def stretches(probe, since_ms, until_ms):
    """(wall gap, main-thread work, gap less its wait for a processor), in ms."""
    out = []
    with open(probe) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 4 and parts[0] == "S":
                t, gap, work = float(parts[1]), float(parts[2]), float(parts[3])
                queued = float(parts[4]) if len(parts) > 4 else 0.0
                if since_ms <= t <= until_ms:
                    out.append((gap, work, gap - queued))
    return out


def resident_in(probe, since_ms, until_ms):
    """The probe's resident-memory samples (four a second) in the span, in MB."""
    out = []
    with open(probe) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[0] == "R" and since_ms <= float(parts[1]) <= until_ms:
                out.append(int(parts[2]) / 1024.0)
    return out


def report(probe, since, until, what):
    got = stretches(probe, since, until)
    worst_work = max((w for _, w, _ in got), default=0.0)
    worst_gap = max((g for g, _, _ in got), default=0.0)
    worst_held = max((h for _, _, h in got), default=0.0)
    over = sum(1 for g, _, _ in got if g > 100.0)
    held_over = sum(1 for _, _, h in got if h > 100.0)
    print(f"{what}: {(until - since) / 1000.0:.1f} s; longest stretch {worst_work:.1f} ms work, "
          f"{worst_held:.1f} ms held ({worst_gap:.1f} ms wall); {held_over} held over 100 ms "
          f"({over} wall gaps)", flush=True)


def xmp_export(app, env, probe, work):
    def xdotool(*step):
        subprocess.run(["xdotool", *step], env=env, check=True)

    t0 = time.monotonic() * 1000.0
    xdotool("mousemove", "430", "200", "click", "1")
    time.sleep(0.5)
    xdotool("key", "ctrl+a")
    wait_quiet(app.pid, probe)
    report(probe, t0, time.monotonic() * 1000.0, "click and select all")
    subprocess.run(["import", "-window", "root", os.path.join(work, "selected.png")], env=env)
    t0 = time.monotonic() * 1000.0
    xdotool("mousemove", "70", "8", "click", "1")
    time.sleep(0.7)
    xdotool("mousemove", "187", "51", "click", "1")
    time.sleep(2)
    wait_quiet(app.pid, probe)
    t1 = time.monotonic() * 1000.0
    report(probe, t0, t1, "export until the window is quiet")
    subprocess.run(["import", "-window", "root", os.path.join(work, "exported.png")], env=env)
    xdotool("mousemove", "391", "265", "click", "1")
    time.sleep(2)
    wait_quiet(app.pid, probe)
    report(probe, t1, time.monotonic() * 1000.0, "closing the dialog (the folder's rewritten files read again)")
    subprocess.run(["import", "-window", "root", os.path.join(work, "closed.png")], env=env)
    return 0


def trim_check(app, work):
    """Has the program give its free heap back (malloc_trim, through gdb) and
    prints the resident memory before and after: what stays is held, not free."""
    before = resident_mb(app.pid)
    info = os.path.join(work, "malloc-info.xml")
    try:
        # A thread stopped inside the allocator can hold the call up for good.
        subprocess.run(["gdb", "-p", str(app.pid), "-batch",
                        "-ex", f'set $f = (void*)fopen("{info}", "w")',
                        "-ex", "call (int)malloc_info(0, $f)", "-ex", "call (int)fclose($f)",
                        "-ex", "call (int)malloc_trim(0)"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    except subprocess.TimeoutExpired:
        print("malloc_trim: gdb did not come back within 2 minutes", flush=True)
        return
    print(f"malloc_trim: {before:.0f} -> {resident_mb(app.pid):.0f} MB")


class Hand(threading.Thread):
    """A user's hand on the window (1280 x 800, the window filling the screen), round after
    round until told to stop: rests on the grid, moves over it, turns the wheel down and up,
    goes to the preview and back with the toolbar's view-mode buttons, leaves the grid."""
    GRID = (330, 110, 1240, 770)
    PREVIEW_BUTTON, GRID_BUTTON = (1226, 42), (1260, 42)
    FOLDER_PANE = (150, 500)

    def __init__(self, env):
        super().__init__(daemon=True)
        self.env = env
        self.stop = threading.Event()
        self.rounds = 0
        self.random = random.Random(1)

    def xdotool(self, *step):
        subprocess.run(["xdotool", *map(str, step)], env=self.env, check=False)

    def somewhere(self):
        left, top, right, bottom = self.GRID
        return self.random.randint(left, right), self.random.randint(top, bottom)

    def run(self):
        while not self.stop.is_set():
            x, y = self.somewhere()
            self.xdotool("mousemove", x, y)
            if self.stop.wait(3.0):
                break
            for k in range(60):
                self.xdotool("mousemove", x + (k % 7) * 9, y + (k % 5) * 7)
                if self.stop.wait(0.05):
                    return
            notches = self.random.randint(5, 60)
            self.xdotool("click", "--repeat", notches, "--delay", "40", "5")
            self.stop.wait(1.0)
            self.xdotool("click", "--repeat", notches, "--delay", "40", "4")
            self.stop.wait(1.0)
            self.xdotool("mousemove", *self.PREVIEW_BUTTON, "click", "1")
            self.stop.wait(2.0)
            # The wheel over the strip beside the preview.
            self.xdotool("mousemove", 700, 650, "click", "--repeat", "5", "--delay", "40", "5")
            self.stop.wait(1.0)
            self.xdotool("mousemove", *self.GRID_BUTTON, "click", "1")
            self.stop.wait(2.0)
            self.xdotool("mousemove", *self.FOLDER_PANE)
            self.rounds += 1
            self.stop.wait(3.0)


def stream(app, env, probe, folder, pictures, first_names, args):
    """A picture every args.interval seconds for args.stream minutes; unless
    args.growing, the oldest picture goes as each one comes. Returns the
    (minutes, arrivals, files, resident MB) samples, one a minute."""
    in_folder = list(first_names)  # oldest first
    start = time.monotonic()
    end = start + args.stream * 60.0
    arrivals = 0
    samples = []
    next_sample = start + 60.0
    next_look = start + (args.follow_newest or 0.0)
    print(f"stream: a picture every {args.interval:g} s for {args.stream:g} min, "
          f"{'a growing folder' if args.growing else 'each arrival matched by a deletion'}"
          f"{', a hand on the window' if args.hand else ''}; "
          f"{len(in_folder)} pictures at the start, {resident_mb(app.pid):.1f} MB", flush=True)
    hand = None
    if args.hand:
        hand = Hand(env)
        hand.start()
    while True:
        now = time.monotonic()
        if now >= next_sample or now >= end:
            minutes = (now - start) / 60.0
            got = stretches(probe, (next_sample - 60.0) * 1000.0, now * 1000.0)
            # The minute's mean: caches that write out or drop a part at a
            # time (the thumbnail cache spills 10 MiB a pass) swing the
            # resident memory between passes.
            resident = resident_in(probe, (next_sample - 60.0) * 1000.0, now * 1000.0) or [resident_mb(app.pid)]
            rss = sum(resident) / len(resident)
            samples.append((minutes, arrivals, len(in_folder), rss, min(resident), max(resident)))
            print(f"{minutes:5.1f} min: {arrivals:5d} arrivals, {len(in_folder):5d} pictures, {rss:7.1f} MB "
                  f"({min(resident):.1f} to {max(resident):.1f}); "
                  f"longest stretch {max((w for _, w, _ in got), default=0.0):.1f} ms work, "
                  f"{max((h for _, _, h in got), default=0.0):.1f} ms held", flush=True)
            next_sample += 60.0
            if now >= end:
                break
        if args.follow_newest and now >= next_look:
            # The photographer scrolls the grid up to the newest pictures
            # and takes the hand off it again.
            subprocess.run(["xdotool", "mousemove", "800", "400", "click", "--repeat", "40", "4", "mousemove", "100",
                            "700"], env=env, check=True)
            next_look += args.follow_newest
        due = start + arrivals * args.interval
        if now < due:
            time.sleep(max(0.0, min(due, next_sample, end, next_look if args.follow_newest else end) - now))
            continue
        name = f"STR_{arrivals:06d}.JPG"
        shutil.copyfile(pictures[arrivals % len(pictures)], os.path.join(folder, name))
        in_folder.append(name)
        arrivals += 1
        if not args.growing:
            os.unlink(os.path.join(folder, in_folder.pop(0)))
    if hand:
        hand.stop.set()
        hand.join()
        print(f"the hand's rounds: {hand.rounds}", flush=True)
    settled = [row for row in samples if row[0] >= 4.99]
    if not args.growing and settled:
        low = min(row[3] for row in settled)
        high = max(row[3] for row in settled)
        print(f"after the first 5 minutes, the minutes' means: {settled[0][3]:.1f} MB at 5 min, lowest {low:.1f}, "
              f"highest {high:.1f}, at the end {settled[-1][3]:.1f} MB: they moved {high - low:.1f} MB (each "
              f"sample between {min(row[4] for row in settled):.1f} and {max(row[5] for row in settled):.1f} MB)",
              flush=True)
    if args.growing and len(settled) >= 2:
        xs = [row[1] for row in settled]
        ys = [row[3] * 1024.0 for row in settled]
        mean_x, mean_y = sum(xs) / len(xs), sum(ys) / len(ys)
        spread = sum((x - mean_x) ** 2 for x in xs)
        slope = sum((x - mean_x) * (y - mean_y) for x, y in zip(xs, ys)) / spread if spread else 0.0
        print(f"a picture costs {slope:.1f} KB of resident memory (over {xs[-1] - xs[0]} arrivals after the "
              f"first 5 minutes; {samples[0][3]:.1f} -> {samples[-1][3]:.1f} MB over the whole stream)", flush=True)
    return samples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--burst", type=int, default=2000)
    parser.add_argument("--cycles", type=int, default=5)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--xmp-export", action="store_true",
                        help="instead of the bursts: select every picture (a click, then Ctrl+A) and run File > "
                             "Write Ratings and Labels as XMP over them, measuring the selection and the export "
                             "until the window is quiet again (its log caught up)")
    parser.add_argument("--names-descending", action="store_true",
                        help="sort the grid by file name, descending (Tool > Sort), so that the arrivals come "
                             "in at the top, in view, as a tethered session's newest-first grid shows them")
    parser.add_argument("--stream", type=float, metavar="MINUTES",
                        help="instead of the bursts: a picture every --interval seconds for this many minutes, "
                             "each arrival matched by the deletion of the oldest picture unless --growing")
    parser.add_argument("--interval", type=float, default=1.0, help="seconds between two arrivals of --stream")
    parser.add_argument("--growing", action="store_true", help="with --stream: keep every arrival")
    parser.add_argument("--hand", action="store_true",
                        help="with --stream: a hand works the window meanwhile (rests and moves on the grid, "
                             "turns the wheel, goes to the preview and back, leaves the grid)")
    parser.add_argument("--picture", action="append",
                        help="with --stream: a picture to copy in (again and again, in turn); the folder's "
                             "pictures are made of them too. Default: the small samples")
    parser.add_argument("--follow-newest", type=float, metavar="SECONDS",
                        help="with --stream and --names-descending: every so many seconds scroll the grid up to the "
                             "newest pictures, as a photographer watching a tethered session does, and move the "
                             "pointer off the grid again")
    parser.add_argument("--heaptrack", metavar="FILE",
                        help="attach heaptrack to the program once it has read the folder, recording into FILE "
                             "(heaptrack_print reads it; the record ends with the program)")
    parser.add_argument("--perf", help="record the main thread with perf into this file during the bursts")
    parser.add_argument("--trim-check", action="store_true",
                        help="at the end, have the program give its free heap back (malloc_trim, through gdb) "
                             "and print the resident memory before and after: what stays is held, not free")
    parser.add_argument("--perf-waits", action="store_true",
                        help="with --perf: record where the main thread waits (its switches off the processor) "
                             "instead of where it works")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    program = os.path.join(build, "ui/app/tavrin")
    probe_lib = os.path.join(build, "bench/libtavrin_main_thread_probe.so")
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    samples = [os.path.join(source, "tests/data/imageio", s) for s in SAMPLES]
    if args.picture:
        samples = [os.path.abspath(p) for p in args.picture]

    work = tempfile.mkdtemp(prefix="tavrin-bursts.")
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                      ("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "run")):
        os.makedirs(os.path.join(work, sub), mode=0o700)
        env[name] = os.path.join(work, sub)
    folder = os.path.join(work, "Pictures")
    stage = os.path.join(work, "stage")
    os.makedirs(folder)
    os.makedirs(stage)
    for i in range(args.files):
        shutil.copyfile(samples[i % len(samples)], os.path.join(folder, f"IMG_{i:05d}.JPG"))
    for i in range(0 if args.stream else args.burst):
        shutil.copyfile(samples[i % len(samples)], os.path.join(stage, f"NEW_{i:05d}.JPG"))

    probe = os.path.join(work, "probe.txt")
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    display = ":" + xvfb.stdout.readline().decode().strip()
    env["DISPLAY"] = display
    env["TAVRIN_PROBE_OUT"] = probe
    env["LD_PRELOAD"] = probe_lib
    app = subprocess.Popen([program, folder], env=env, stdout=subprocess.DEVNULL, stderr=open(
        os.path.join(work, "stderr.txt"), "w"))
    perf = None
    heaptrack = None
    try:
        time.sleep(2)
        if not wait_quiet(app.pid, probe):
            print("the program never settled", file=sys.stderr)
            return 1
        if args.names_descending:
            menu = [("mousemove", "187", "8", "click", "1"), ("mousemove", "212", "97"),
                    ("mousemove", "367", "119", "click", "1"), ("mousemove", "187", "8", "click", "1"),
                    ("mousemove", "212", "97"), ("mousemove", "340", "97", "mousemove", "373", "253", "click", "1"),
                    ("mousemove", "1100", "700")]
            for step in menu:
                subprocess.run(["xdotool", *step], env=env, check=True)
                time.sleep(0.7)
            wait_quiet(app.pid, probe)
        subprocess.run(["import", "-window", "root", os.path.join(work, "loaded.png")], env=env)
        base = resident_mb(app.pid)
        print(f"loaded {args.files}: {base:.0f} MB resident")
        if args.perf:
            what = ["-e", "sched:sched_switch"] if args.perf_waits else ["-F", "4999"]
            perf = subprocess.Popen(["perf", "record", "-k", "mono", "--call-graph", "dwarf,16384", *what, "-t",
                                     str(app.pid), "-o", args.perf], stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
        if args.heaptrack:
            heaptrack = subprocess.Popen(["heaptrack", "-o", os.path.abspath(args.heaptrack), "-p", str(app.pid)],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Its own thread keeps the program from ever being quiet: a
            # fixed wait for the attachment instead.
            time.sleep(20)
        if args.xmp_export:
            return xmp_export(app, env, probe, work)
        if args.stream:
            stream(app, env, probe, folder, samples, [f"IMG_{i:05d}.JPG" for i in range(args.files)], args)
            subprocess.run(["import", "-window", "root", os.path.join(work, "streamed.png")], env=env)
            if args.trim_check:
                trim_check(app, work)
            return 0
        rows = []
        for cycle in range(args.cycles):
            for phase in ("arrive", "delete"):
                t0 = time.monotonic() * 1000.0
                if phase == "arrive":
                    for name in sorted(os.listdir(stage)):
                        shutil.copyfile(os.path.join(stage, name), os.path.join(folder, name))
                else:
                    for name in sorted(os.listdir(stage)):
                        os.unlink(os.path.join(folder, name))
                wait_quiet(app.pid, probe)
                t1 = time.monotonic() * 1000.0
                got = stretches(probe, t0, t1)
                worst_work = max((w for _, w, _ in got), default=0.0)
                worst_gap = max((g for g, _, _ in got), default=0.0)
                worst_held = max((h for _, _, h in got), default=0.0)
                over = sum(1 for _, w, _ in got if w > 16.0)
                rss = resident_mb(app.pid)
                if cycle == 0:
                    subprocess.run(["import", "-window", "root", os.path.join(work, f"after-{phase}.png")], env=env)
                rows.append((cycle, phase, worst_work, worst_gap, over, rss, worst_held))
                print(f"cycle {cycle + 1} {phase:6s}: longest stretch {worst_work:6.1f} ms work, "
                      f"{worst_held:6.1f} ms held ({worst_gap:6.1f} ms wall), {over} over 16 ms; {rss:6.0f} MB",
                      flush=True)
        after_first = rows[1][5]
        last = rows[-1][5]
        print(f"resident: loaded {base:.0f}, after cycle 1 {after_first:.0f}, after cycle {args.cycles} "
              f"{last:.0f} MB ({last - after_first:+.0f})")
        print(f"worst stretch over all bursts: {max(r[2] for r in rows):.1f} ms work, "
              f"{max(r[6] for r in rows):.1f} ms held, {max(r[3] for r in rows):.1f} ms wall")
        if args.trim_check:
            trim_check(app, work)
    finally:
        if perf:
            perf.send_signal(signal.SIGINT)
            perf.wait()
        stop(app)
        if heaptrack:
            heaptrack.wait()
        clean_up(xvfb, work, args.keep)
    return 0


def stop(app):
    """Asks the program to end, and ends it if it does not within 30 s."""
    app.terminate()
    try:
        app.wait(timeout=30)
    except subprocess.TimeoutExpired:
        app.kill()


def clean_up(xvfb, work, keep):
    """Stops the X server and removes the private folders unless kept."""
    xvfb.terminate()
    xvfb.wait()
    if keep:
        print(f"kept {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
