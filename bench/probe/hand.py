#!/usr/bin/env python3
"""The user's hand on the grid during a tethered session, in the real program.

Starts BUILD_DIR/ui/app/tavrin on a folder of pictures under its own X
server, sorted newest first (by name, descending: every new picture's name
sorts before the others), and copies a picture into the folder every
--every seconds (under a hidden name, then renamed, as tethering software
does). Every picture is one flat colour of its own, so a picture is told by
its colour on the screen. Then, trial after trial, as a user would:

  rest   the hand leaves the grid a moment (what waited comes in), comes
         back and rests on it; the user looks (a screenshot), reacts in
         0.25 s, moves to a picture seen, rests 150-400 ms, clicks and
         types a rating;
  move   the same, the hand moving over the grid all the while;
  range  the user looks, clicks a picture seen and Shift-clicks another,
         presses Delete and answers Yes.

A trial is judged on the files: the rating lands on the picture seen (the
folder's label file), the Trash gets the range seen and nothing else.

  bench/probe/hand.py BUILD_DIR [--mode rest|move|range] [--trials 12] [--top]
                      [--every 0.7] [--pictures 40] [--display :57]

--top: before each look the user turns the wheel up to the newest pictures.

An X server is started on --display unless one runs there; the program's
HOME and XDG folders are made under a temporary folder, removed at the end
unless --keep.
"""
import argparse
import os
import plistlib
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

LEVELS = [30, 70, 110, 150, 190, 230]
# One colour a picture, never a grey (the grid's own colours are greys).
PALETTE = [(r, g, b) for b in LEVELS for g in LEVELS for r in LEVELS if not r == g == b]
WIDTH, HEIGHT = 1600, 1000
FOLDER_PANE = (150, 520)  # a point over the folder tree, off the grid
GRID = (310, 110, 1570, 990)  # the grid's part of the screen (left, top, right, bottom)


def run(args, env=None, check=True):
    return subprocess.run(args, env=env, check=check, capture_output=True, text=True).stdout


class Screen:
    def __init__(self, env):
        self.env = env

    def xdotool(self, *args):
        run(["xdotool", *map(str, args)], env=self.env)

    def capture(self):
        return subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], env=self.env,
                              check=True, capture_output=True).stdout

    def move(self, x, y):
        self.xdotool("mousemove", int(x), int(y))


def level(v):
    i = min(range(len(LEVELS)), key=lambda k: abs(LEVELS[k] - v))
    return LEVELS[i] if abs(LEVELS[i] - v) <= 12 else None


def cells(raw, names):
    """The pictures the screen shows in the grid: name -> ((left, top, right, bottom), points),
    from every fourth point, those of a picture's colour whose four neighbours have it too (a
    thumbnail's inside, not the thin edge of an icon that happens to blend to that colour)."""
    points = {}
    left, top, right, bottom = GRID
    for y in range(top, bottom, 4):
        row = y * WIDTH * 3
        for x in range(left, right, 4):
            p = row + x * 3
            name = names.get((level(raw[p]), level(raw[p + 1]), level(raw[p + 2])))
            if name:
                points.setdefault(name, set()).add((x, y))
    boxes = {}
    for name, found in points.items():
        inside = [(x, y) for x, y in found if {(x - 4, y), (x + 4, y), (x, y - 4), (x, y + 4)} <= found]
        if inside:
            xs, ys = [x for x, _ in inside], [y for _, y in inside]
            boxes[name] = ((min(xs) - 4, min(ys) - 4, max(xs) + 4, max(ys) + 4), len(inside))
    return boxes


def whole(boxes):
    """The pictures whose thumbnails are whole on the screen (a full block of their colour),
    in reading order."""
    full = []
    for name, (box, count) in boxes.items():
        w, h = box[2] - box[0], box[3] - box[1]
        if w >= 150 and h >= 100 and count >= 0.8 * (w // 4 + 1) * (h // 4 + 1):
            full.append((name, box))
    return sorted(full, key=lambda nb: (nb[1][1] // 50, nb[1][0]))


def shown(boxes):
    """Every picture the screen shows a good part of, in reading order (one the floating
    rating message covers in part is still there)."""
    return sorted(((n, b) for n, (b, count) in boxes.items() if count >= 200),
                  key=lambda nb: (nb[1][1] // 50, nb[1][0]))


def centre(box):
    return ((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)


def ratings(folder):
    """Each picture's rating in the folder's label file, read as the property list it is (a text
    match would take whatever else an entry holds, of any shape, for its neighbour's rating)."""
    try:
        with open(os.path.join(folder, "TAVLabelInfo.xml"), "rb") as f:
            entries = plistlib.load(f)
    except (OSError, plistlib.InvalidFileException):
        return {}
    return {name: entry["Rate"] for name, entry in entries.items()
            if isinstance(entry, dict) and isinstance(entry.get("Rate"), int)}


class Stream(threading.Thread):
    """A picture every `every` seconds, written under a hidden name and renamed."""

    def __init__(self, staging, folder, first, every):
        super().__init__(daemon=True)
        self.staging, self.folder, self.next, self.every = staging, folder, first, every
        self.stop = threading.Event()

    def run(self):
        while not self.stop.wait(self.every):
            name = f"P{self.next:04d}.jpg"
            source = os.path.join(self.staging, name)
            if not os.path.exists(source):
                return
            hidden = os.path.join(self.folder, "." + name)
            shutil.copyfile(source, hidden)
            os.rename(hidden, os.path.join(self.folder, name))
            self.next += 1


class Hand(threading.Thread):
    """Keeps the pointer moving a few points about where it is, until told to stop."""

    def __init__(self, screen, at):
        super().__init__(daemon=True)
        self.screen, self.at, self.stop = screen, list(at), threading.Event()

    def run(self):
        k = 0
        while not self.stop.wait(0.04):
            k += 1
            self.screen.move(self.at[0] + (k % 3) - 1, self.at[1] + (k % 2) * 2 - 1)


def glide(screen, start, end, hand=None):
    """From start to end in about 120 ms, as a hand moves."""
    for k in range(1, 7):
        x = start[0] + (end[0] - start[0]) * k / 6
        y = start[1] + (end[1] - start[1]) * k / 6
        if hand:
            hand.at = [x, y]
        screen.move(x, y)
        time.sleep(0.02)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--mode", choices=["rest", "move", "range"], default="rest")
    parser.add_argument("--trials", type=int, default=12)
    parser.add_argument("--every", type=float, default=0.7)
    parser.add_argument("--pictures", type=int, default=40)
    parser.add_argument("--display", default=":57")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--top", action="store_true", help="the user turns the wheel to the newest first")
    parser.add_argument("--keep", action="store_true")
    options = parser.parse_args()
    random.seed(options.seed)

    root = tempfile.mkdtemp(prefix="tavrin-hand.")
    print(f"working in {root}", flush=True)
    folder, staging = os.path.join(root, "pics"), os.path.join(root, "staging")
    for sub in ("home", "config", "data", "cache", "runtime", "pics", "staging"):
        os.makedirs(os.path.join(root, sub))
    os.chmod(os.path.join(root, "runtime"), 0o700)
    total = len(PALETTE)
    names = {}
    for i in range(total):
        name = f"P{i:04d}.jpg"
        names[PALETTE[i]] = name
        run(["convert", "-size", "160x120", "xc:rgb(%d,%d,%d)" % PALETTE[i], "-quality", "95",
             os.path.join(staging, name)])
        if i < options.pictures:
            shutil.copyfile(os.path.join(staging, name), os.path.join(folder, name))

    env = dict(os.environ, DISPLAY=options.display, HOME=os.path.join(root, "home"), LC_ALL="C",
               XDG_CONFIG_HOME=os.path.join(root, "config"), XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CACHE_HOME=os.path.join(root, "cache"), XDG_RUNTIME_DIR=os.path.join(root, "runtime"))
    xvfb = None
    if subprocess.run(["xdpyinfo"], env=env, capture_output=True).returncode != 0:
        xvfb = subprocess.Popen(["Xvfb", options.display, "-screen", "0", f"{WIDTH}x{HEIGHT}x24"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(1.5)
    screen = Screen(env)
    program = os.path.join(options.build, "ui", "app", "tavrin")

    def start():
        process = subprocess.Popen([program, folder], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        window = run(["xdotool", "search", "--sync", "--name", "^Tavrin$"], env=env).split()[0]
        time.sleep(3)
        # The active window, as a window manager would make it.
        screen.xdotool("windowfocus", "--sync", window)
        return process

    # Newest first: the name order, descending, kept in config.xml.
    process = start()
    screen.move(*FOLDER_PANE)
    screen.xdotool("key", "ctrl+q")
    process.wait(timeout=30)
    config = os.path.join(root, "config", "Tavrin", "config.xml")
    text = open(config).read()
    text = re.sub(r"(<key>ThumbnailSortKey</key>\s*<integer>)-?\d+", r"\g<1>1", text)
    text = re.sub(r"(<key>ThumbnailSortAscending</key>\s*<integer>)-?\d+", r"\g<1>0", text)
    open(config, "w").write(text)

    process = start()
    stream = Stream(staging, folder, options.pictures, options.every)
    stream.start()
    time.sleep(3)
    landed = 0
    done = 0
    trash = os.path.join(root, "data", "Trash", "files")
    try:
        for trial in range(options.trials):
            # Off the grid a moment: what waited comes in.
            screen.move(*FOLDER_PANE)
            time.sleep(random.uniform(1.0, 2.0))
            rest = (random.randint(GRID[0] + 20, GRID[2] - 20), random.randint(GRID[1] + 20, GRID[3] - 40))
            glide(screen, FOLDER_PANE, rest)
            if options.top:
                # Up to the newest, with the wheel, the hand on the grid.
                screen.xdotool("click", "--repeat", "40", "--delay", "5", "4")
            hand = None
            if options.mode == "move":
                hand = Hand(screen, rest)
                hand.start()
            time.sleep(random.uniform(0.5, 1.5))
            looked = time.monotonic()
            look = screen.capture()
            boxes = cells(look, names)
            seen = whole(boxes)
            if len(seen) < 3:
                print(f"trial {trial + 1}: fewer than three pictures whole on the screen", flush=True)
                continue
            before = ratings(folder)
            time.sleep(max(0.0, looked + 0.25 - time.monotonic()))
            at = rest
            if options.mode in ("rest", "move"):
                target, box = random.choice(seen)
                rating = 1 + (before.get(target, 0) % 5)
                glide(screen, at, centre(box), hand)
                time.sleep(random.uniform(0.15, 0.4))
                screen.xdotool("click", "1")
                screen.xdotool("key", str(rating))
                if hand:
                    hand.stop.set()
                time.sleep(1.5)
                after = ratings(folder)
                changed = sorted(n for n in after if after[n] != before.get(n, 0))
                ok = changed == [target] and after[target] == rating
                print(f"trial {trial + 1}: saw {target} under the pointer, rated {rating}: changed {changed}"
                      f" -> {'on the picture seen' if ok else 'NOT the picture seen'}", flush=True)
            else:
                first = random.randrange(0, len(seen) - 1)
                last = random.randrange(first + 1, min(len(seen), first + 6))
                # Every picture on the screen from the one to the other.
                order = [n for n, _ in shown(boxes)]
                wanted = order[order.index(seen[first][0]):order.index(seen[last][0]) + 1]
                gone_before = set(os.listdir(trash)) if os.path.isdir(trash) else set()
                glide(screen, at, centre(seen[first][1]))
                time.sleep(random.uniform(0.15, 0.4))
                screen.xdotool("click", "1")
                glide(screen, centre(seen[first][1]), centre(seen[last][1]))
                time.sleep(random.uniform(0.15, 0.4))
                screen.xdotool("keydown", "shift", "click", "1", "keyup", "shift")
                screen.xdotool("key", "Delete")
                time.sleep(1.0)
                screen.xdotool("key", "Return")
                time.sleep(2.0)
                gone = sorted(set(os.listdir(trash)) - gone_before) if os.path.isdir(trash) else []
                ok = gone == sorted(wanted)
                print(f"trial {trial + 1}: saw {' '.join(wanted)}; the Trash got {' '.join(gone)}"
                      f" -> {'the range seen' if ok else 'NOT the range seen'}", flush=True)
            if not ok:
                # What the user saw, and the screen after, for a person to look at.
                for raw, what in ((look, "look"), (screen.capture(), "after")):
                    subprocess.run(["convert", "-size", f"{WIDTH}x{HEIGHT}", "-depth", "8", "rgb:-",
                                    os.path.join(root, f"trial{trial + 1}-{what}.png")], input=raw, check=True)
            done += 1
            landed += ok
    finally:
        stream.stop.set()
        screen.move(*FOLDER_PANE)
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
        if xvfb:
            xvfb.terminate()
        if not options.keep:
            shutil.rmtree(root, ignore_errors=True)
    print(f"{options.mode}: {landed} of {done} trials as seen ({stream.next - options.pictures} pictures arrived)")
    return 0 if landed == done else 1


if __name__ == "__main__":
    sys.exit(main())
