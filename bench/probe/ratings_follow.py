#!/usr/bin/env python3
"""Ratings that follow their pictures through another program's renames, in the real program.

Builds build-release/ (the tavrin target), makes a card of 30 camera JPEG
pictures (copies of the EXIF samples, each with its own capture time), starts
the program on it under its own X server (Xvfb), sorts the grid by name and
gives every picture its own rating and label with the keyboard. Then, for
every case below, in a fresh copy of that rated card, it does what another
program does, once while the folder is shown in the running program and once
while the program is closed (then a visit), and decides for every picture of
the folder, known by its bytes (or, once an editor rewrote it, by its capture
time), whether the program shows the rating and label it was given: in the
label file (an entry under a picture's name; a waiting entry shows under no
name) and on the screen (the stars and label boxes drawn in the grid).

  bench/probe/ratings_follow.py [--runs 2] [--no-build] [--only CASE,...] [--big 300] [--keep]

Prints a line per case and, at the end, the table: per case and column the
pictures right / wrong (another picture's stars, or stars on a new picture)
/ lost (its stars gone), and the other pictures of the card that did not keep
theirs. Screenshots and the label files are kept under the work folder with
--keep (printed at the end). Everything the program writes goes under a
private HOME in a temporary folder.
"""
import argparse
import os
import plistlib
import re
import shutil
import subprocess
import sys
import tempfile
import time
import hashlib

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPUS = os.environ.get("TAVRIN_CORPUS_DIR", os.path.join(os.path.dirname(SOURCE), "shared", "corpus"))
if not os.path.isdir(CORPUS):
    CORPUS = "/work/shared/corpus"
SAMPLES = ["Canon_40D", "Canon_DIGITAL_IXUS_400", "Canon_PowerShot_S40", "Fujifilm_FinePix6900ZOOM",
           "Fujifilm_FinePix_E500", "Kodak_CX7530", "Nikon_COOLPIX_P1", "Nikon_D70", "Olympus_C8080WZ",
           "Panasonic_DMC-FZ30", "Pentax_K10D", "Reconyx_HC500_Hyperfire", "Ricoh_Caplio_RR330",
           "Samsung_Digimax_i50_MP3", "WWL_(Polaroid)_ION230"]
SCREEN = (2560, 1440)
PARK = (120, SCREEN[1] - 30)
PICTURE = re.compile(r"\.(jpe?g)$", re.IGNORECASE)

# Keys 6 to 9 and the label bits the label file stores for them.
LABEL_KEYS = {"red": "6", "yellow": "7", "green": "8", "blue": "9"}
FILE_BITS = {"red": 4, "yellow": 8, "green": 2, "blue": 1}
LABEL_SETS = [("red",), ("yellow",), ("green",), ("blue",), ("red", "blue"), ("yellow", "green")]


def given(i):
    """The rating and labels the picture of index i (1..) is given."""
    return (i - 1) % 5 + 1, LABEL_SETS[((i - 1) // 5) % len(LABEL_SETS)]


def file_colour(labels):
    return sum(FILE_BITS[c] for c in labels)


def value_text(v):
    if v is None:
        return "-"
    rate, colour = v
    names = [c[0] for c in ("red", "yellow", "green", "blue") if colour & FILE_BITS[c]]
    return f"{rate}*{''.join(names) or '.'}"


def seen_inode(seen):
    """The inode of the file an entry was last seen with: `Seen` is a dictionary in some versions,
    in others one string (device, inode, size, modification time, then the moment taken)."""
    if isinstance(seen, dict):
        return seen.get("Inode")
    if isinstance(seen, str):
        parts = seen.split()
        if len(parts) >= 2 and parts[1].isdigit():
            return int(parts[1])
    return None


def sha1(path):
    with open(path, "rb") as f:
        return hashlib.sha1(f.read()).hexdigest()


def taken(path):
    out = subprocess.run(["exiftool", "-q", "-q", "-s3", "-d", "%Y:%m:%d %H:%M:%S", "-ExifIFD:DateTimeOriginal",
                          "-ExifIFD:SubSecTimeOriginal", path], capture_output=True, text=True).stdout.split("\n")
    out = [x.strip() for x in out if x.strip()]
    return ".".join(out) if out else ""


def pictures_of(folder):
    return sorted(n for n in os.listdir(folder) if PICTURE.search(n) and os.path.isfile(os.path.join(folder, n)))


def set_times(files, start, day="2024:06:01"):
    """Gives each file (path, index) its own capture time (seconds from `start`) and sub-seconds."""
    args = []
    for path, i in files:
        s = start + i
        args += [f"-ExifIFD:DateTimeOriginal={day} {10 + s // 3600:02d}:{(s // 60) % 60:02d}:{s % 60:02d}",
                 f"-ExifIFD:SubSecTimeOriginal={(i * 7) % 100:02d}", "-overwrite_original", "-q", "-q", path,
                 "-execute"]
    argfile = files[0][0] + ".args"
    with open(argfile, "w") as f:
        f.write("\n".join(args) + "\n")
    subprocess.run(["exiftool", "-@", argfile], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.unlink(argfile)


class Screen:
    """The Xvfb display and what the grid draws."""
    STAR = (250, 184, 26)
    RED = bytes((219, 41, 41))

    def __init__(self):
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                      "-nolisten", "tcp", "-noreset"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.display = ":" + self.xvfb.stdout.readline().decode().strip()

    def close(self):
        self.xvfb.terminate()
        self.xvfb.wait()

    def shot(self, env, path):
        subprocess.run(["import", "-window", "root", path], env=env, check=True, stderr=subprocess.DEVNULL)
        return path

    def cells(self, path):
        """The grid's cells as drawn, in reading order: (stars, (red, yellow, green, blue))."""
        w, h = SCREEN
        raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        row_bytes = w * 3
        red8 = self.RED * 8
        found = []
        for y in range(100, h - 8):  # below the filter bar and its label buttons
            line = raw[y * row_bytes:(y + 1) * row_bytes]
            start = 0
            while True:
                at = line.find(red8, start)
                if at < 0:
                    break
                if at % 3 == 0:
                    x = at // 3
                    above = raw[((y - 1) * w + x) * 3:((y - 1) * w + x) * 3 + 3]
                    below = raw[((y + 7) * w + x) * 3:((y + 7) * w + x) * 3 + 3]
                    if above != self.RED and below == self.RED and (x == 0 or line[at - 3:at] != self.RED):
                        found.append((y, x))
                    start = at + 24
                else:
                    start = at + 1
        out = []
        for y, x in sorted(found):
            cy = y + 3

            def px(xx, yy):
                o = (yy * w + xx) * 3
                return raw[o], raw[o + 1], raw[o + 2]

            stars = 0
            for k in range(5):
                r, g, b = px(x - 102 + 15 * k, cy)
                if r > 200 and b < 90 and g > 140:
                    stars += 1
            labels = []
            for j in range(4):
                r, g, b = px(x + 4 + 15 * j, cy)
                labels.append(max(r, g, b) - min(r, g, b) > 60)
            out.append((stars, tuple(labels)))
        return out


def screen_value(cell):
    stars, labels = cell
    return stars, sum(FILE_BITS[c] for c, on in zip(("red", "yellow", "green", "blue"), labels) if on)


class Probe:
    def __init__(self, args):
        self.args = args
        self.build = os.path.join(SOURCE, "build-release")
        self.program = os.path.join(self.build, "ui/app/tavrin")
        self.work = tempfile.mkdtemp(prefix="tavrin-ratings-follow.")
        self.screen = Screen()
        self.app = None
        self.log = None
        self.results = []   # (run, case, column, counts dict, notes)
        self.shots = []

    # -- the program ------------------------------------------------------
    def new_home(self, run):
        base = os.path.join(self.work, f"run{run}")
        self.base = base
        self.env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                          ("XDG_DATA_HOME", "data"), ("XDG_RUNTIME_DIR", "run")):
            os.makedirs(os.path.join(base, sub), mode=0o700)
            self.env[name] = os.path.join(base, sub)
        self.env["DISPLAY"] = self.screen.display
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("LD_PRELOAD", None)
        self.trash = os.path.join(base, "data", "Trash")
        self.applog = os.path.join(base, "program.log")

    def xdo(self, *step):
        subprocess.run(["xdotool", *step], env=self.env, check=True)

    def park(self):
        """The pointer rests over the empty foot of the folder tree: over the grid it would hold
        arrivals back, as a user's hand there does."""
        self.xdo("mousemove", str(PARK[0]), str(PARK[1]))

    def keys(self, *names, pause=0.12):
        for k in names:
            self.xdo("key", k)
            time.sleep(pause)

    def main_window(self):
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Tavrin$"], env=self.env,
                             capture_output=True, text=True).stdout.split()
        for w in out:
            info = subprocess.run(["xwininfo", "-id", w], env=self.env, capture_output=True, text=True).stdout
            m = re.search(r"Width: (\d+)", info)
            if m and int(m.group(1)) >= 1000:
                return w
        return None

    def dialogs(self):
        """Viewable top-level windows of the program other than its main window."""
        out = subprocess.run(["xwininfo", "-root", "-children"], env=self.env, capture_output=True,
                             text=True).stdout
        found = []
        for line in out.splitlines():
            m = re.match(r'\s+(0x[0-9a-f]+) "([^"]*)": \("tavrin"', line)
            if not m:
                continue
            info = subprocess.run(["xwininfo", "-id", m.group(1)], env=self.env, capture_output=True,
                                  text=True).stdout
            if "IsViewable" in info and f"Width: {SCREEN[0]}" not in info:
                found.append((m.group(1), m.group(2)))
        return found

    def start(self, folder, expect=None, limit=90):
        """Starts the program on folder and waits until the grid shows `expect` pictures."""
        self.log = open(self.applog, "a")
        self.log.write(f"\n=== start {folder} at {time.strftime('%H:%M:%S')}\n")
        self.log.flush()
        self.app = subprocess.Popen([self.program, folder], env=self.env, stdout=self.log, stderr=self.log)
        t0 = time.monotonic()
        window = None
        while time.monotonic() - t0 < limit:
            window = self.main_window()
            if window:
                break
            if self.app.poll() is not None:
                raise RuntimeError(f"the program ended with {self.app.returncode} at its start")
            time.sleep(0.3)
        if not window:
            raise RuntimeError("no window")
        self.window = window
        self.xdo("windowmove", window, "0", "0")
        self.xdo("windowsize", window, str(SCREEN[0]), str(SCREEN[1]))
        self.xdo("windowfocus", window)
        self.park()
        return self.wait_grid(expect if expect is not None else len(pictures_of(folder)), t0, limit)

    def wait_grid(self, expect, t0=None, limit=90):
        t0 = t0 or time.monotonic()
        last = None
        shot = os.path.join(self.base, "poll.png")
        while time.monotonic() - t0 < limit:
            time.sleep(0.7)
            try:
                self.screen.shot(self.env, shot)
                cells = self.screen.cells(shot)
            except subprocess.CalledProcessError:
                continue
            enough = len(cells) == expect or (expect > 36 and len(cells) >= 27)
            if enough and cells == last:
                return cells
            last = cells
        raise RuntimeError(f"the grid never showed {expect} pictures (last {len(last or [])})")

    def quit(self):
        self.xdo("windowfocus", self.window)
        self.xdo("key", "ctrl+q")
        try:
            self.app.wait(timeout=40)
        except subprocess.TimeoutExpired:
            self.app.kill()
            self.app.wait()
            raise RuntimeError("the program did not quit within 40 s")
        self.log.close()
        rc = self.app.returncode
        self.app = None
        if rc != 0:
            raise RuntimeError(f"the program quit with status {rc}")

    def stop(self):
        if self.app and self.app.poll() is None:
            self.app.kill()
            self.app.wait()
        self.app = None

    # -- the label file ---------------------------------------------------
    @staticmethod
    def label_file(folder):
        path = os.path.join(folder, "TAVLabelInfo.xml")
        if not os.path.exists(path):
            return {}
        with open(path, "rb") as f:
            return plistlib.load(f)

    @staticmethod
    def shown_entries(folder, plist=None):
        """name -> (rate, colour) as the label file shows it under the folder's names."""
        plist = Probe.label_file(folder) if plist is None else plist
        out = {}
        for name, entry in plist.items():
            if "/" in name or not isinstance(entry, dict):
                continue
            mark = entry.get("File")
            if isinstance(mark, dict):
                try:
                    st = os.stat(os.path.join(folder, name))
                    if st.st_size != mark.get("Size") or st.st_mtime_ns != mark.get("Modified"):
                        continue
                except OSError:
                    continue
            rate, colour = int(entry.get("Rate", 0)), int(entry.get("Color", 0))
            if rate or colour:
                out[name] = (rate, colour)
        return out

    @staticmethod
    def away_count(plist):
        away = plist.get("Tavrin/Away")
        return len(away) if isinstance(away, dict) else 0

    def wait_label_file(self, folder, quiet=2.0, limit=20.0):
        """Until the label file (and its lock) has not changed for `quiet` seconds."""
        path = os.path.join(folder, "TAVLabelInfo.xml")
        lock = os.path.join(folder, ".TAVLabelInfo.xml.lock")
        t0 = time.monotonic()
        last, since = None, time.monotonic()
        while time.monotonic() - t0 < limit:
            try:
                st = os.stat(path)
                now = (st.st_ino, st.st_mtime_ns, st.st_size, os.path.exists(lock))
            except OSError:
                now = None
            if now != last:
                last, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return True
            time.sleep(0.2)
        return False

    def wait_seen(self, folder, limit=20.0):
        """Until every entry of the label file saw the file its name has (a fresh copy's visit)."""
        t0 = time.monotonic()
        while time.monotonic() - t0 < limit:
            try:
                plist = self.label_file(folder)
            except Exception:
                plist = None
            if plist is not None:
                stale = []
                for name in pictures_of(folder):
                    if seen_inode((plist.get(name) or {}).get("Seen")) != os.stat(os.path.join(folder, name)).st_ino:
                        stale.append(name)
                if not stale:
                    return []
            time.sleep(0.3)
        return stale

    # -- the card ---------------------------------------------------------
    def make_card(self, folder, count, start=0, day="2024:06:01", offset=0):
        os.makedirs(folder)
        files = []
        for i in range(1, count + 1):
            src = os.path.join(CORPUS, "exif-samples/jpg", SAMPLES[(i - 1 + offset) % len(SAMPLES)] + ".jpg")
            dst = os.path.join(folder, f"{i:04d}.JPG")
            shutil.copyfile(src, dst)
            os.chmod(dst, 0o644)
            files.append((dst, i))
        set_times(files, start, day)
        # A camera writes its files a moment apart.
        t = time.time_ns() - count * 1_000_000_000
        for path, i in files:
            os.utime(path, ns=(t + i * 1_000_000_000, t + i * 1_000_000_000))

    def know_card(self, folder, count):
        self.by_sha = {}
        self.by_taken = {}
        for i in range(1, count + 1):
            path = os.path.join(folder, f"{i:04d}.JPG")
            self.by_sha[sha1(path)] = i
            self.by_taken[taken(path)] = i
        assert len(self.by_sha) == count and len(self.by_taken) == count, "card pictures not all distinct"

    def rate_card(self, folder, count):
        """Sorts by name (Tool > Sort > File Name) and gives every picture its values with the keyboard."""
        self.start(folder, count)
        for step in (("mousemove", "187", "8", "click", "1"), ("mousemove", "212", "97"),
                     ("mousemove", "340", "97", "mousemove", "367", "119", "click", "1")):
            self.xdo(*step)
            time.sleep(0.7)
        self.park()
        time.sleep(1.0)
        t0 = time.monotonic()
        for i in range(1, count + 1):
            rate, labels = given(i)
            self.keys("Right", str(rate), *[LABEL_KEYS[c] for c in labels], pause=0.12)
        typed = time.monotonic() - t0
        want = {f"{i:04d}.JPG": (given(i)[0], file_colour(given(i)[1])) for i in range(1, count + 1)}
        t1 = time.monotonic()
        while time.monotonic() - t1 < 30:
            got = self.shown_entries(folder)
            if got == want:
                break
            time.sleep(0.3)
        self.wait_label_file(folder)
        got = self.shown_entries(folder)
        time.sleep(2.5)
        shot = self.screen.shot(self.env, os.path.join(self.base, f"rated-{os.path.basename(folder)}.png"))
        self.shots.append(shot)
        cells = self.screen.cells(shot) if count <= 36 else None
        self.quit()
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "Tavrin", "config.xml"), "rb") as f:
            conf = plistlib.load(f).get("Configuration", {})
        bad = {n: (want[n], got.get(n)) for n in want if got.get(n) != want[n]}
        screen_bad = []
        if cells is not None:
            names = sorted(want)
            screen_bad = [(names[k], value_text(want[names[k]]), value_text(screen_value(c)))
                          for k, c in enumerate(cells) if screen_value(c) != want[names[k]]]
            if len(cells) != count:
                screen_bad.append(("cells", count, len(cells)))
        print(f"rated {count} pictures by keys in {typed:.1f} s; label file: {count - len(bad)} of {count} as "
              f"given{'; wrong: ' + str(bad) if bad else ''}; screen: "
              f"{'not read (more than one screen)' if cells is None else screen_bad or 'as given'}; sort key "
              f"{conf.get('ThumbnailSortKey')} ascending {conf.get('ThumbnailSortAscending')} ({shot})",
              flush=True)
        if bad:
            raise RuntimeError("the ratings given by keys are not in the label file")

    # -- a case -----------------------------------------------------------
    def identify(self, path):
        """The card picture a file is (its index), 'new' for a picture of another card, or None."""
        h = sha1(path)
        if h in self.by_sha:
            return self.by_sha[h]
        if h in self.new_sha:
            return "new"
        t = taken(path)
        if t in self.by_taken:
            return self.by_taken[t]
        if t in self.new_taken:
            return "new"
        return None

    def judge(self, folder, affected, cells, plist, expect_override=None):
        """Counts per picture of the folder: right, wrong, lost (affected), and others not right."""
        expect_override = expect_override or {}
        shown = self.shown_entries(folder, plist)
        names = pictures_of(folder)
        counts = {"right": 0, "wrong": 0, "lost": 0, "others": 0, "missing": 0}
        notes = []
        if cells is not None and len(cells) != len(names):
            notes.append(f"the grid shows {len(cells)} pictures, the folder holds {len(names)}")
            cells = None
        present = {}
        for k, name in enumerate(names):
            who = self.identify(os.path.join(folder, name))
            present[who] = name
            if who is None:
                notes.append(f"{name}: a picture the probe does not know")
                continue
            if who == "new":
                want = None
            else:
                r, labels = given(who)
                want = expect_override.get(who, (r, file_colour(labels)))
            got = shown.get(name)
            on_screen = screen_value(cells[k]) if cells is not None else None
            if on_screen == (0, 0):
                on_screen = None
            verdicts = []
            for v in ([got] + ([on_screen] if cells is not None else [])):
                if v == want:
                    verdicts.append("right")
                elif v is None:
                    verdicts.append("lost")
                else:
                    verdicts.append("wrong")
            verdict = "wrong" if "wrong" in verdicts else ("lost" if "lost" in verdicts else "right")
            if cells is not None and got != on_screen:
                notes.append(f"{name}: label file {value_text(got)}, screen {value_text(on_screen)}")
            is_affected = who == "new" or who in affected
            if is_affected:
                counts[verdict] += 1
            elif verdict != "right":
                counts["others"] += 1
            if verdict != "right":
                whose = ""
                if got is not None:
                    owners = [i for i in range(1, self.count + 1)
                              if (given(i)[0], file_colour(given(i)[1])) == got]
                    whose = f" (picture {owners[0]:04d}'s)" if owners else ""
                label = "new picture" if who == "new" else f"picture {who:04d}"
                notes.append(f"{verdict}: {name} is {label}, given {value_text(want)}, shows "
                             f"{value_text(got)}{whose} in the label file"
                             + (f", {value_text(on_screen)} on the screen" if cells is not None else ""))
        for i in affected:
            if i not in present and i != "new":
                counts["missing"] += 1
        return counts, notes

    def run_case(self, run, case, column):
        name = case["name"]
        folder = os.path.join(self.base, f"{case['id']}-{column}")
        shutil.copytree(self.card, folder, copy_function=shutil.copy2)
        ctx = {"folder": folder, "column": column, "probe": self, "base": self.base}
        count = len(pictures_of(folder))
        t0 = time.monotonic()
        notes = []
        if column == "other":
            other = os.path.join(self.base, f"{case['id']}-elsewhere")
            os.makedirs(other, exist_ok=True)
            self.start(folder, count)
            stale = self.wait_seen(folder)
            self.quit()
            self.start(other, 0)
            case["act"](ctx)
            time.sleep(1.0)
            r = subprocess.run([self.program, folder], env=self.env, capture_output=True, timeout=60)
            notes.append(f"the second start handed the folder over with status {r.returncode}")
            expect = case.get("listed", lambda c: len(pictures_of(folder)))(ctx)
            cells = self.wait_grid(expect, limit=60)
        else:
            self.start(folder, count)
            stale = self.wait_seen(folder)
            if case.get("prepare"):
                case["prepare"](ctx)
            if column == "closed":
                self.quit()
                case["act"](ctx)
                if case.get("act2"):
                    self.start(folder, case.get("listed", lambda c: len(pictures_of(folder)))(ctx))
                    self.wait_label_file(folder)
                    mid = self.label_file(folder)
                    midc, midn = self.judge(folder, case["affected"](ctx), None, mid)
                    notes.append(f"before the second step: {midc}")
                    self.quit()
                    case["act2"](ctx)
                expect = case.get("listed", lambda c: len(pictures_of(folder)))(ctx)
                self.start(folder, expect)
            else:
                case["act"](ctx)
                if case.get("act2"):
                    time.sleep(3.0)
                    case["act2"](ctx)
                time.sleep(case.get("look_after", 3.0))
                expect = case.get("listed", lambda c: len(pictures_of(folder)))(ctx)
                cells = self.wait_grid(expect, limit=30)
        if stale:
            notes.append(f"after the copy's first visit {len(stale)} entries never saw their files: {stale[:5]}")
        self.wait_label_file(folder)
        time.sleep(1.0)
        shot = self.screen.shot(self.env, os.path.join(self.base, f"{case['id']}-{column}.png"))
        self.shots.append(shot)
        cells = self.screen.cells(shot) if count <= 36 else None
        live = self.label_file(folder)
        for w in self.dialogs():
            notes.append(f"a window is open: {w[1]} ({w[0]})")
        if case.get("check"):
            notes += case["check"](ctx, shot)
        self.quit()
        plist = self.label_file(folder)
        if self.shown_entries(folder, plist) != self.shown_entries(folder, live):
            notes.append("the label file changed at quit")
        with open(os.path.join(self.base, f"{case['id']}-{column}.TAVLabelInfo.xml"), "wb") as f:
            plistlib.dump(plist, f)
        counts, more = self.judge(folder, case["affected"](ctx), cells, plist, case.get("override"))
        notes += more
        away = self.away_count(plist)
        took = time.monotonic() - t0
        self.results.append((run, case, column, counts, notes, away, took))
        n = sum(counts[k] for k in ("right", "wrong", "lost"))
        print(f"run {run} {case['id']:10s} {column:6s}: {counts['right']}/{n} right, {counts['wrong']} wrong, "
              f"{counts['lost']} lost; others not right {counts['others']}; missing {counts['missing']}; "
              f"{away} waiting; {took:.0f} s", flush=True)
        for note in notes:
            print(f"    {note}", flush=True)
        if not self.args.keep_folders:
            shutil.rmtree(folder, ignore_errors=True)

    # -- helpers for the cases ----------------------------------------------
    def trash_file(self, path, stamp=None):
        """Moves a file to the Trash as a file manager does (a .trashinfo beside it)."""
        files = os.path.join(self.trash, "files")
        info = os.path.join(self.trash, "info")
        os.makedirs(files, exist_ok=True)
        os.makedirs(info, exist_ok=True)
        base = os.path.basename(path)
        name, k = base, 1
        while os.path.exists(os.path.join(files, name)) or os.path.exists(os.path.join(info, name + ".trashinfo")):
            k += 1
            stem, ext = os.path.splitext(base)
            name = f"{stem}.{k}{ext}"
        with open(os.path.join(info, name + ".trashinfo"), "w") as f:
            f.write(f"[Trash Info]\nPath={path}\nDeletionDate={time.strftime('%Y-%m-%dT%H:%M:%S')}\n")
        os.rename(path, os.path.join(files, name))

    def from_trash(self, path):
        """Puts the file trashed from `path` back (mv), as a file manager's restore does."""
        info = os.path.join(self.trash, "info")
        for entry in os.listdir(info):
            with open(os.path.join(info, entry)) as f:
                text = f.read()
            if f"\nPath={path}\n" in text or text.replace("%2F", "/").find(f"Path={path}\n") >= 0:
                name = entry[:-len(".trashinfo")]
                src = os.path.join(self.trash, "files", name)
                if os.path.exists(src):
                    subprocess.run(["mv", src, path], check=True)
                    os.unlink(os.path.join(info, entry))
                    return True
        raise RuntimeError(f"{path} is not in the Trash")


def sh(*argv, cwd=None):
    subprocess.run(list(argv), cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def mv(folder, a, b):
    sh("mv", os.path.join(folder, a), os.path.join(folder, b))


def exif_rename(ctx, names):
    sh("exiftool", "-q", "-q", "-d", "%Y%m%d_%H%M%S%%-c.%%e", "-FileName<DateTimeOriginal",
       *[os.path.join(ctx["folder"], n) for n in names])


def exif_rename_back(ctx):
    """Each picture renamed by its capture time gets its card name back."""
    p = ctx["probe"]
    for name in pictures_of(ctx["folder"]):
        if name.startswith("20"):
            who = p.identify(os.path.join(ctx["folder"], name))
            mv(ctx["folder"], name, f"{who:04d}.JPG")


def program_delete(ctx, first, count):
    """Selects pictures first..first+count-1 with the arrow keys and deletes them with the Delete key."""
    p = ctx["probe"]
    p.xdo("windowfocus", p.window)
    p.keys(*(["Right"] * first), pause=0.1)
    p.keys(*(["shift+Right"] * (count - 1)), pause=0.15)
    time.sleep(0.5)
    p.keys("Delete", pause=1.5)
    p.keys("Return", pause=0.3)
    names = [f"{i:04d}.JPG" for i in range(first, first + count)]
    t0 = time.monotonic()
    while any(os.path.exists(os.path.join(ctx["folder"], n)) for n in names):
        if time.monotonic() - t0 > 15:
            raise RuntimeError("the program's Delete did not take the pictures away")
        time.sleep(0.2)
    ctx["deleted"] = names


def put_back(ctx):
    p = ctx["probe"]
    if ctx["column"] == "shown":
        time.sleep(3.0)
    for n in ctx["deleted"]:
        p.from_trash(os.path.join(ctx["folder"], n))


def new_card_over(ctx, names, pause):
    p = ctx["probe"]
    for n in names:
        p.trash_file(os.path.join(ctx["folder"], n))
    if pause:
        time.sleep(pause)
    for n in names:
        sh("cp", "-pn", os.path.join(p.newcard, n), os.path.join(ctx["folder"], n))


def edit_with(ctx, editor, name):
    folder = ctx["folder"]
    path = os.path.join(folder, name)
    scratch = os.path.join(ctx["base"], "scratch")
    os.makedirs(scratch, exist_ok=True)

    def edited_bytes():
        return subprocess.run(["exiftool", "-q", "-q", "-Artist=Edited by " + editor, "-o", "-", path],
                              capture_output=True, check=True).stdout
    if editor == "exiftool":
        sh("exiftool", "-q", "-q", "-Artist=Edited", path)
    elif editor == "exiftool-overwrite":
        sh("exiftool", "-q", "-q", "-overwrite_original", "-Artist=Edited", path)
    elif editor == "exiftool-in-place":
        sh("exiftool", "-q", "-q", "-overwrite_original_in_place", "-Artist=Edited", path)
    elif editor == "exiftool-restore":
        sh("exiftool", "-q", "-q", "-Artist=Edited", path)
        time.sleep(0.5)
        sh("exiftool", "-q", "-q", "-restore_original", path)
    elif editor == "mogrify":
        sh("mogrify", "-modulate", "110", path)
    elif editor == "exiv2":
        sh("exiv2", "-M", "set Exif.Image.Artist Edited", path)
    elif editor == "in-place":
        data = edited_bytes()
        with open(path, "r+b") as f:
            f.seek(0)
            f.write(data)
            f.truncate()
    elif editor == "temp-renamed-over":
        data = edited_bytes()
        tmp = path + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.rename(tmp, path)
    elif editor == "cp-edited-copy":
        copy = os.path.join(scratch, name)
        shutil.copyfile(path, copy)
        sh("exiftool", "-q", "-q", "-overwrite_original", "-Artist=Edited", copy)
        sh("cp", copy, path)
    elif editor == "slow-rewrite":
        data = edited_bytes()
        with open(path, "wb") as f:
            f.write(data[:len(data) // 2])
            f.flush()
            time.sleep(0.5)
            f.write(data[len(data) // 2:])
    else:
        raise ValueError(editor)


EDITORS = ["exiftool", "exiftool-overwrite", "exiftool-in-place", "exiftool-restore", "mogrify", "exiv2",
           "in-place", "temp-renamed-over", "cp-edited-copy", "slow-rewrite"]


def editors(ctx):
    for k, editor in enumerate(EDITORS):
        for i in (2 * k + 1, 2 * k + 2):
            edit_with(ctx, editor, f"{i:04d}.JPG")


def editors_check(ctx, shot):
    notes = []
    backups = [n for n in os.listdir(ctx["folder"]) if n.endswith("_original")]
    plist = Probe.label_file(ctx["folder"])
    for b in backups:
        if b in plist:
            notes.append(f"the backup {b} has an entry: {plist[b]}")
    notes.append(f"backups in the folder: {len(backups)}, with an entry: "
                 f"{sum(1 for b in backups if b in plist)}")
    return notes


def rename_and_key(ctx, index, key):
    """The current picture is renamed by another program and a rating key follows 0.1 s later."""
    p = ctx["probe"]
    name = f"{index:04d}.JPG"
    mv(ctx["folder"], name, "R_" + name)
    time.sleep(0.1)
    p.xdo("key", key)
    time.sleep(1.0)
    ctx["early_shot"] = p.screen.shot(p.env, os.path.join(p.base, f"rename-key-{index}-1s.png"))
    ctx["early_dialogs"] = p.dialogs()


def rename_key_check(ctx, shot):
    notes = [f"1 s after the key: screenshot {ctx['early_shot']}, windows besides the main one: "
             f"{ctx['early_dialogs'] or 'none'}"]
    with open(ctx["probe"].applog) as f:
        if "not saved" in f.read():
            notes.append("the program's output mentions 'not saved'")
    return notes


def cases(big):
    r = range
    rows = [
        {"id": "exifname", "name": "exiftool '-FileName<DateTimeOriginal' on 20 rated pictures",
         "act": lambda c: exif_rename(c, [f"{i:04d}.JPG" for i in r(1, 21)]),
         "affected": lambda c: set(r(1, 21))},
        {"id": "rename1", "name": "rename 1 -> R_0001",
         "act": lambda c: mv(c["folder"], "0001.JPG", "R_0001.JPG"), "affected": lambda c: {1}},
        {"id": "over2on3", "name": "mv 2 over 3",
         "act": lambda c: mv(c["folder"], "0002.JPG", "0003.JPG"), "affected": lambda c: {2}},
        {"id": "swapT", "name": "swap 4 and 5 through T.JPG, at once",
         "act": lambda c: (mv(c["folder"], "0004.JPG", "T.JPG"), mv(c["folder"], "0005.JPG", "0004.JPG"),
                           mv(c["folder"], "T.JPG", "0005.JPG")), "affected": lambda c: {4, 5}},
        {"id": "swaptmp", "name": "swap 6 and 7 through 6.tmp, at once",
         "act": lambda c: (mv(c["folder"], "0006.JPG", "6.tmp"), mv(c["folder"], "0007.JPG", "0006.JPG"),
                           mv(c["folder"], "6.tmp", "0007.JPG")), "affected": lambda c: {6, 7}},
        {"id": "swap2s", "name": "swap 8 and 9, 2 s apart",
         "act": lambda c: (mv(c["folder"], "0008.JPG", "T.JPG"), time.sleep(2), mv(c["folder"], "0009.JPG", "0008.JPG"),
                           time.sleep(2), mv(c["folder"], "T.JPG", "0009.JPG")), "affected": lambda c: {8, 9}},
        {"id": "renumber", "name": "renumber after a delete: rm 20; mv 21->20 ... 30->29, at once",
         "act": lambda c: (os.unlink(os.path.join(c["folder"], "0020.JPG")),
                           [mv(c["folder"], f"{i:04d}.JPG", f"{i - 1:04d}.JPG") for i in r(21, 31)]),
         "affected": lambda c: set(r(21, 31))},
        {"id": "chain", "name": "mv 17 X; mv 16 17",
         "act": lambda c: (mv(c["folder"], "0017.JPG", "X.JPG"), mv(c["folder"], "0016.JPG", "0017.JPG")),
         "affected": lambda c: {16, 17}},
        {"id": "subdir", "name": "mv 10 into a subfolder and back 3 s later",
         "act": lambda c: (os.makedirs(os.path.join(c["folder"], "sub")),
                           mv(c["folder"], "0010.JPG", "sub/0010.JPG"), time.sleep(3),
                           mv(c["folder"], "sub/0010.JPG", "0010.JPG")),
         "affected": lambda c: {10}},
        {"id": "trashback", "name": "the program's Delete, then the file put back from the Trash",
         "prepare": lambda c: program_delete(c, 11, 2), "act": put_back, "affected": lambda c: {11, 12}},
        {"id": "newcard", "name": "a file manager trashes 10 rated pictures, then a new card (cp -pn), at once",
         "act": lambda c: new_card_over(c, [f"{i:04d}.JPG" for i in r(21, 31)], 0),
         "affected": lambda c: set()},
        {"id": "editors", "name": "the editors' flow: 20 rated pictures rewritten by 10 editors",
         "act": editors, "affected": lambda c: set(r(1, 21)), "check": editors_check},
        # Beyond the rows.
        {"id": "newcard3s", "name": "(extra) the same, the new card 3 s after the Trash",
         "act": lambda c: new_card_over(c, [f"{i:04d}.JPG" for i in r(21, 31)], 3),
         "affected": lambda c: set()},
        {"id": "exifback", "name": "(extra) exiftool rename, a visit, renamed back, a visit",
         "act": lambda c: exif_rename(c, [f"{i:04d}.JPG" for i in r(1, 21)]), "act2": exif_rename_back,
         "affected": lambda c: set(r(1, 21)), "columns": ("shown", "closed")},
        {"id": "subvisit", "name": "(extra) mv 10 into a subfolder, a visit, back, a visit",
         "act": lambda c: (os.makedirs(os.path.join(c["folder"], "sub")),
                           mv(c["folder"], "0010.JPG", "sub/0010.JPG")),
         "act2": lambda c: mv(c["folder"], "sub/0010.JPG", "0010.JPG"),
         "affected": lambda c: {10}, "columns": ("closed",)},
        {"id": "exifother", "name": "(extra) exiftool rename while the program shows another folder, then browsed",
         "act": lambda c: exif_rename(c, [f"{i:04d}.JPG" for i in r(1, 21)]),
         "affected": lambda c: set(r(1, 21)), "columns": ("other",)},
        {"id": "renamekey13", "name": "rename while shown, then a rating key 0.1 s later (0013, key 1)",
         "prepare": lambda c: c["probe"].keys(*(["Right"] * 13), pause=0.1) or time.sleep(2.5),
         "act": lambda c: rename_and_key(c, 13, "1"), "check": rename_key_check,
         "override": {13: (1, file_colour(given(13)[1]))}, "affected": lambda c: {13}, "columns": ("shown",)},
        {"id": "renamekey7", "name": "rename while shown, then a rating key 0.1 s later (0007, key 5)",
         "prepare": lambda c: c["probe"].keys(*(["Right"] * 7), pause=0.1) or time.sleep(2.5),
         "act": lambda c: rename_and_key(c, 7, "5"), "check": rename_key_check,
         "override": {7: (5, file_colour(given(7)[1]))}, "affected": lambda c: {7}, "columns": ("shown",)},
    ]
    if big:
        rows.append({"id": f"exifname{big}", "name": f"(extra) exiftool rename of {big} rated pictures",
                     "card": "big", "act": lambda c: exif_rename(c, pictures_of(c["folder"])),
                     "affected": lambda c: set(r(1, big + 1))})
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=2)
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--only", help="case ids, comma-separated")
    parser.add_argument("--big", type=int, default=0, help="also rename this many rated pictures (a bigger card)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder (screenshots, label files)")
    parser.add_argument("--keep-folders", action="store_true", help="keep every case's folder too")
    args = parser.parse_args()

    if not args.no_build:
        subprocess.run(["cmake", "-S", SOURCE, "-B", os.path.join(SOURCE, "build-release"), "-G", "Ninja",
                        "-DCMAKE_BUILD_TYPE=Release"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", os.path.join(SOURCE, "build-release"), "-j3", "--target", "tavrin"],
                       check=True, stdout=subprocess.DEVNULL)
    p = Probe(args)
    rows = cases(args.big)
    if args.only:
        wanted = args.only.split(",")
        rows = [c for c in rows if c["id"] in wanted]
    started = time.monotonic()
    run_times = []
    try:
        for run in range(1, args.runs + 1):
            t_run = time.monotonic()
            p.new_home(run)
            p.count = 30
            p.card = os.path.join(p.base, "card")
            p.make_card(p.card, 30)
            p.know_card(p.card, 30)
            # The new card: five pictures of the same camera, size and file time as the ones they
            # come after (only their capture times differ), five of other cameras.
            p.newcard = os.path.join(p.base, "newcard")
            os.makedirs(p.newcard)
            files = []
            for i in range(21, 31):
                sample = SAMPLES[(i - 1) % len(SAMPLES)] if i <= 25 else SAMPLES[(i + 6) % len(SAMPLES)]
                dst = os.path.join(p.newcard, f"{i:04d}.JPG")
                shutil.copyfile(os.path.join(CORPUS, "exif-samples/jpg", sample + ".jpg"), dst)
                os.chmod(dst, 0o644)
                files.append((dst, i))
            set_times(files, 0, "2025:03:02")
            same = 0
            for dst, i in files:
                old = os.stat(os.path.join(p.card, f"{i:04d}.JPG"))
                os.utime(dst, ns=(old.st_atime_ns, old.st_mtime_ns))
                same += os.stat(dst).st_size == old.st_size
            p.new_sha = {sha1(d) for d, _ in files}
            p.new_taken = {taken(d) for d, _ in files}
            print(f"run {run}: card of 30 in {p.card}; new card: {same} of 10 with the size and file time "
                  f"of the pictures they replace", flush=True)
            p.rate_card(p.card, 30)
            p.cards = {"card": (p.card, p.by_sha, p.by_taken, 30)}
            if args.big and any(c.get("card") == "big" for c in rows):
                big = os.path.join(p.base, "bigcard")
                p.make_card(big, args.big, start=100)
                p.know_card(big, args.big)
                p.rate_card(big, args.big)
                p.cards["big"] = (big, p.by_sha, p.by_taken, args.big)
            for case in rows:
                p.card, p.by_sha, p.by_taken, p.count = p.cards[case.get("card", "card")]
                for column in case.get("columns", ("shown", "closed")):
                    try:
                        p.run_case(run, case, column)
                    except Exception as e:
                        print(f"run {run} {case['id']} {column}: the probe failed: {e}", flush=True)
                        p.stop()
                        p.results.append((run, case, column, None, [f"probe failed: {e}"], 0, 0))
            run_times.append(time.monotonic() - t_run)
            print(f"run {run} took {run_times[-1]:.0f} s", flush=True)
    finally:
        p.stop()
        p.screen.close()

    # The table.
    print()
    print("| another program does | run | folder shown (right/wrong/lost of N; others) | "
          "program closed, then a visit |")
    print("|---|---|---|---|")
    by = {}
    for run, case, column, counts, notes, away, took in p.results:
        by.setdefault((case["id"], run), {})[column] = counts
    for case in rows:
        for run in range(1, args.runs + 1):
            cols = by.get((case["id"], run), {})

            def cell(col):
                c = cols.get(col)
                if col not in cols:
                    return "—"
                if c is None:
                    return "probe failed"
                n = c["right"] + c["wrong"] + c["lost"]
                text = f"{c['right']}/{n} right, {c['wrong']} wrong, {c['lost']} lost"
                if c["others"]:
                    text += f"; {c['others']} others not right"
                if c["missing"]:
                    text += f"; {c['missing']} missing"
                return text
            closed = cell("closed") if "closed" in cols else cell("other")
            print(f"| {case['name']} | {run} | {cell('shown')} | {closed} |")
    print(f"\nruns took {', '.join(f'{t:.0f} s' for t in run_times)} (all {time.monotonic() - started:.0f} s)")
    if args.keep:
        print(f"kept {p.work}")
    else:
        shutil.rmtree(p.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
