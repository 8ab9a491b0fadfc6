#!/usr/bin/env python3
"""Ratings that follow their pictures through what other programs do, in the real program.

Builds build-release/ (the tavrin target), makes a card of 30 camera JPEG
pictures (the EXIF samples, each re-encoded once with its own number drawn
into its pixels, each with its own capture time), starts the program on it
under its own X server (Xvfb), sorts the grid by name and gives every
picture its own rating and label with the keyboard. A second card, a burst,
holds 20 pictures of one camera with one capture time, padded in their
metadata to one size and touched to one whole second. Then, for every case
below, in a fresh copy of its rated card (on an exFAT disk image mounted
through FUSE for the remount cases), it does what another program does,
once while the folder is shown in the running program and once while the
program is closed (then a visit), and decides for every picture of the
folder, known by its image (a digest of its JPEG scan data, which tools that
rewrite tags leave alone; once an editor re-encoded it, by its capture
time), whether the program shows the rating and label it was given: in the
label file (an entry under a picture's name; a waiting entry shows under no
name) and on the screen (the stars and label boxes drawn in the grid).

  bench/probe/ratings_follow.py [--runs 2] [--no-build] [--only CASE,...] [--big 300] [--keep]
                                [--display :74]

Prints a line per case and, at the end, the table: per case and column the
pictures right / wrong (another picture's stars, or stars on a new picture)
/ lost (its stars gone), and the other pictures of the card that did not keep
theirs. Screenshots and the label files are kept under the work folder with
--keep (printed at the end). Everything the program writes goes under a
private HOME in a temporary folder. The exFAT cases need root (a loop device
and a FUSE mount), mkfs.exfat and mount.exfat-fuse; the jhead cases need
jhead; cases whose tools are missing are left out and said so.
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
BURST_SAMPLE = "Canon_PowerShot_S40"
BURST_TIME = "2024:06:01 12:00:00"
EXFAT_TOOLS = ["mkfs.exfat", "mount.exfat-fuse", "fusermount", "losetup"]
ROTATE_RIGHT = (492, 42)  # the browser toolbar's Rotate Right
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


def scan_start(data):
    """Where a JPEG's first scan starts (its SOS marker), found by walking the segments before
    it (an EXIF preview inside APP1 has markers of its own), or None."""
    if data[:2] != b"\xff\xd8":
        return None
    at = 2
    while at + 4 <= len(data):
        if data[at] != 0xFF:
            return None
        marker = data[at + 1]
        if marker == 0xFF:
            at += 1
        elif marker == 0x01 or 0xD0 <= marker <= 0xD8:
            at += 2
        elif marker == 0xDA:
            return at
        elif marker == 0xD9:
            return None
        else:
            at += 2 + int.from_bytes(data[at + 2:at + 4], "big")
    return None


def scan_hash(path):
    """A digest of the picture's image as its file stores it: from its first scan to the end.
    Tools that rewrite tags, rename or set dates leave these bytes alone."""
    with open(path, "rb") as f:
        data = f.read()
    at = scan_start(data)
    return hashlib.sha1(data[at:]).hexdigest() if at is not None else None


def draw_id(src, dst, text):
    """Re-encodes the picture with `text` drawn large in its middle (its EXIF block kept, its
    preview made anew), so that the picture is told by its pixels and on the screen."""
    width = int(subprocess.run(["identify", "-format", "%w", src], capture_output=True, text=True,
                               check=True).stdout.split()[0])
    size = max(14, width * 3 // (2 * (len(text) + 1)))
    sh("convert", src, "-gravity", "center", "-font", "DejaVu-Sans-Bold", "-pointsize", str(size), "-fill", "white",
       "-stroke", "black", "-strokewidth", str(max(1, size // 30)), "-annotate", "+0+0", text, "-quality", "92", dst)
    thumb = dst + ".thumb.jpg"
    sh("convert", dst, "-thumbnail", "160x160", "-strip", thumb)
    # A camera writes no JFIF segment (some tools drop it, which would change the size).
    subprocess.run(["exiftool", "-q", "-q", "-overwrite_original", f"-ThumbnailImage<={thumb}", "-JFIF:all=", dst],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.unlink(thumb)
    os.chmod(dst, 0o644)


def pad_to(path, size):
    """Pads the picture to `size` bytes with comment segments before its first non-APP
    segment (as a tool writing a comment does), keeping its file times."""
    st = os.stat(path)
    with open(path, "rb") as f:
        data = f.read()
    more = size - len(data)
    if more == 0:
        return
    if more < 4:
        raise ValueError(f"{path}: cannot pad by {more} bytes")
    at = 2
    while data[at] == 0xFF and (0xE0 <= data[at + 1] <= 0xEF):
        at += 2 + int.from_bytes(data[at + 2:at + 4], "big")
    segments = b""
    while more:
        n = min(more, 65537)
        if 0 < more - n < 4:
            n = more - 4
        segments += b"\xff\xfe" + (n - 2).to_bytes(2, "big") + b" " * (n - 4)
        more -= n
    with open(path, "wb") as f:
        f.write(data[:at] + segments + data[at:])
    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))


def pad_together(paths):
    """Pads the pictures to one size: the largest's, at least 4 bytes more than any smaller one."""
    sizes = [os.path.getsize(p) for p in paths]
    target = max(sizes)
    if any(0 < target - s < 4 for s in sizes):
        target += 4
    for p in paths:
        pad_to(p, target)
    return target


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
    FRAME = bytes((62, 164, 196))  # the current picture's frame

    def __init__(self, display=None):
        where = [display] if display else ["-displayfd", "1"]
        self.xvfb = subprocess.Popen(["Xvfb", *where, "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24",
                                      "-nolisten", "tcp", "-noreset"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        if display:
            self.display = display
            t0 = time.monotonic()
            while subprocess.run(["xdpyinfo", "-display", display], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL).returncode != 0:
                if self.xvfb.poll() is not None or time.monotonic() - t0 > 15:
                    raise RuntimeError(f"no X server on {display}")
                time.sleep(0.2)
        else:
            self.display = ":" + self.xvfb.stdout.readline().decode().strip()

    def close(self):
        self.xvfb.terminate()
        self.xvfb.wait()

    def shot(self, env, path):
        subprocess.run(["import", "-window", "root", path], env=env, check=True, stderr=subprocess.DEVNULL)
        return path

    @staticmethod
    def pixels(path):
        return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout

    def current(self, path):
        """The index, in reading order, of the cell the current mark frames (None: none does)."""
        w = SCREEN[0]
        raw = self.pixels(path)
        for k, (y, x) in enumerate(self.boxes(raw)):
            # The frame is drawn round the thumbnail, above the cell's stars and label boxes.
            for yy in range(max(0, y - 270), y - 80, 3):
                line = raw[(yy * w + x - 135) * 3:(yy * w + x + 95) * 3]
                at = line.find(self.FRAME)
                while at >= 0 and at % 3:
                    at = line.find(self.FRAME, at + 1)
                if at >= 0:
                    return k
        return None

    def cells(self, path):
        """The grid's cells as drawn, in reading order: (stars, (red, yellow, green, blue))."""
        w = SCREEN[0]
        raw = self.pixels(path)
        out = []
        for y, x in self.boxes(raw):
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

    def boxes(self, raw):
        """Where each cell's red label box is drawn (its top left corner), in reading order."""
        w, h = SCREEN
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
        return sorted(found)


def screen_value(cell):
    stars, labels = cell
    return stars, sum(FILE_BITS[c] for c, on in zip(("red", "yellow", "green", "blue"), labels) if on)


class Probe:
    def __init__(self, args):
        self.args = args
        self.build = os.path.join(SOURCE, "build-release")
        self.program = os.path.join(self.build, "ui/app/tavrin")
        self.work = tempfile.mkdtemp(prefix="tavrin-ratings-follow.")
        self.screen = Screen(args.display)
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

    def go_to(self, index):
        """Makes the picture at `index` (0-based, in the grid's order) the current one with the
        arrow keys, from wherever the current mark is."""
        shot = os.path.join(self.base, "where.png")
        for _ in range(4):
            at = self.screen.current(self.screen.shot(self.env, shot))
            if at == index:
                return
            if at is None:
                self.keys("Right", pause=0.3)
            else:
                self.keys(*(["Right"] * (index - at) if index > at else ["Left"] * (at - index)), pause=0.15)
            time.sleep(0.5)
        raise RuntimeError(f"the current mark does not reach picture {index + 1}")

    def close_dialogs(self):
        """Answers every window the program opened besides its main one (OK), and gives the main
        window the keyboard again."""
        for _ in range(5):
            windows = self.dialogs()
            if not windows:
                break
            for w, title in windows:
                # No window manager: the window is given the keyboard directly.
                subprocess.run(["xdotool", "windowfocus", "--sync", w, "key", "Return"], env=self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(0.5)
        self.xdo("windowfocus", self.window)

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
        raise RuntimeError(f"the grid never showed {expect} pictures (last {len(last or [])}); windows besides "
                           f"the main one: {self.dialogs() or 'none'}")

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
        """The entries waiting for their pictures (the section's other members are no entries)."""
        away = plist.get("Tavrin/Away")
        return sum(1 for e in away.values() if isinstance(e, dict)) if isinstance(away, dict) else 0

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
            draw_id(src, dst, f"{i:02d}")
            files.append((dst, i))
        set_times(files, start, day)
        # A camera writes its files a moment apart.
        t = time.time_ns() - count * 1_000_000_000
        for path, i in files:
            os.utime(path, ns=(t + i * 1_000_000_000, t + i * 1_000_000_000))

    def make_burst(self, folder, count, extra):
        """A burst: `count` pictures of one camera taken in one second (one capture time, no
        sub-seconds), padded to one size and written in one whole second, as a raw burst copied
        off a card is; `extra` more of the same kind go into folder + "-extra"."""
        spare = folder + "-extra"
        os.makedirs(folder)
        os.makedirs(spare)
        src = os.path.join(CORPUS, "exif-samples/jpg", BURST_SAMPLE + ".jpg")
        paths = []
        for i in range(1, count + extra + 1):
            dst = os.path.join(folder if i <= count else spare, f"{i:04d}.JPG")
            draw_id(src, dst, f"B{i:02d}")
            paths.append(dst)
        sh("exiftool", "-q", "-q", "-overwrite_original", f"-AllDates={BURST_TIME}", "-SubSecTimeOriginal=",
           "-SubSecTimeDigitized=", "-SubSecTime=", *paths)
        size = pad_together(paths)
        second = (int(time.time()) - 3600) * 1_000_000_000
        for path in paths:
            os.utime(path, ns=(second, second))
        return size

    def know_card(self, folder, count):
        """Each picture of the card by its image (and, where no other picture has it, by its
        capture time, for the editors that write new image data)."""
        self.by_scan = {}
        times = {}
        for i in range(1, count + 1):
            path = os.path.join(folder, f"{i:04d}.JPG")
            self.by_scan[scan_hash(path)] = i
            times.setdefault(taken(path), []).append(i)
        self.by_taken = {t: ids[0] for t, ids in times.items() if len(ids) == 1 and t}
        assert len(self.by_scan) == count, "card pictures not all distinct"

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
        h = scan_hash(path)
        if h in self.by_scan:
            return self.by_scan[h]
        if h in self.new_scan:
            return "new"
        t = taken(path)
        if t in self.by_taken:
            return self.by_taken[t]
        if t in self.new_taken:
            return "new"
        return None

    def given_value(self, who, case):
        """What picture `who` of the card should show in the case (None: no rating, no label)."""
        if who == "new":
            return None
        override = case.get("override", {})
        if who in override:
            return override[who]
        if case.get("unrated"):
            return None
        r, labels = given(who)
        return r, file_colour(labels)

    def judge(self, folder, case, ctx, cells, plist):
        """Counts per picture of the folder: right, wrong, lost (affected), and others not right.
        A picture under several names (a copy, two names of one file) has as many values to show
        (`multi`; else its own under one name, none under the others), in any order."""
        affected = case["affected"](ctx)
        multi = case.get("multi", {})
        shown = self.shown_entries(folder, plist)
        names = pictures_of(folder)
        counts = {"right": 0, "wrong": 0, "lost": 0, "others": 0, "missing": 0, "untold": 0, "alerts": 0}
        notes = []
        if cells is not None and len(cells) != len(names):
            notes.append(f"the grid shows {len(cells)} pictures, the folder holds {len(names)}")
            cells = None
        places = {}
        for k, name in enumerate(names):
            who = self.identify(os.path.join(folder, name))
            if who is None:
                notes.append(f"{name}: a picture the probe does not know")
                continue
            places.setdefault(who, []).append((k, name))
        for who, where in places.items():
            if who == "new":
                wants = [None] * len(where)
            else:
                wants = list(multi.get(who, [self.given_value(who, case)] + [None] * (len(where) - 1)))
            # Each name takes the value it shows where one is wanted, the others what is left.
            picked = {}
            for k, name in where:
                got = shown.get(name)
                if got in wants:
                    picked[name] = got
                    wants.remove(got)
            for k, name in where:
                if name not in picked:
                    picked[name] = wants.pop(0) if wants else None
            if who != "new" and len(where) > 1:
                notes.append(f"picture {who:04d} under {len(where)} names: "
                             + ", ".join(f"{name} {value_text(shown.get(name))}" for k, name in where))
            for k, name in where:
                want = picked[name]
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
                if who == "new" or who in affected:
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
            if who != "new" and who in affected:
                counts["missing"] += sum(1 for v in wants if v is not None)
        for i in affected:
            if i not in places:
                counts["missing"] += 1
        return counts, notes

    def run_case(self, run, case, column):
        ctx = {"column": column, "probe": self, "base": self.base, "case": case["id"],
               "extra": {"right": 0, "wrong": 0, "lost": 0, "untold": 0, "alerts": 0}, "notes": []}
        if case.get("disk") == "exfat":
            ctx["disk"] = ExfatDisk(os.path.join(self.base, f"{case['id']}-{column}.disk"))
            folder = os.path.join(ctx["disk"].mount, "DCIM", "100TAVRN")
            os.makedirs(folder)
            for n in sorted(os.listdir(self.card)):
                # A card takes the data and the times; it keeps no owner or mode.
                src = os.path.join(self.card, n)
                shutil.copyfile(src, os.path.join(folder, n))
                st = os.stat(src)
                os.utime(os.path.join(folder, n), ns=(st.st_atime_ns, st.st_mtime_ns))
        else:
            folder = os.path.join(self.base, f"{case['id']}-{column}")
            shutil.copytree(self.card, folder, copy_function=shutil.copy2)
        if case.get("unrated"):
            os.unlink(os.path.join(folder, "TAVLabelInfo.xml"))
        ctx["folder"] = folder
        try:
            self.run_case_in(run, case, column, ctx)
        finally:
            self.stop()
            if ctx.get("disk"):
                ctx["disk"].close()
            if not self.args.keep_folders:
                shutil.rmtree(folder, ignore_errors=True)

    def run_case_in(self, run, case, column, ctx):
        folder = ctx["folder"]
        count = len(pictures_of(folder))
        listed = case.get("listed", lambda c: len(pictures_of(folder)))
        t0 = time.monotonic()
        notes = ctx["notes"]
        first_visit = (lambda: []) if case.get("unrated") else (lambda: self.wait_seen(folder))
        if column == "other":
            other = os.path.join(self.base, f"{case['id']}-elsewhere")
            os.makedirs(other, exist_ok=True)
            self.start(folder, count)
            stale = first_visit()
            self.quit()
            self.start(other, 0)
            case["act"](ctx)
            time.sleep(1.0)
            r = subprocess.run([self.program, folder], env=self.env, capture_output=True, timeout=60)
            notes.append(f"the second start handed the folder over with status {r.returncode}")
            self.wait_grid(listed(ctx), limit=60)
        else:
            self.start(folder, count)
            stale = first_visit()
            if case.get("prepare"):
                case["prepare"](ctx)
            if column == "closed":
                self.quit()
                case["act"](ctx)
                if case.get("act2"):
                    self.start(folder, listed(ctx))
                    self.wait_label_file(folder)
                    mid = self.label_file(folder)
                    midc, midn = self.judge(folder, case, ctx, None, mid)
                    notes.append(f"before the second step: {midc}")
                    self.quit()
                    case["act2"](ctx)
                self.start(folder, listed(ctx))
            else:
                case["act"](ctx)
                if case.get("act2"):
                    time.sleep(3.0)
                    case["act2"](ctx)
                time.sleep(case.get("look_after", 3.0))
                self.wait_grid(listed(ctx), limit=30)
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
        self.close_dialogs()
        self.quit()
        plist = self.label_file(folder)
        if self.shown_entries(folder, plist) != self.shown_entries(folder, live):
            notes.append("the label file changed at quit")
        with open(os.path.join(self.base, f"{case['id']}-{column}.TAVLabelInfo.xml"), "wb") as f:
            plistlib.dump(plist, f)
        counts, more = self.judge(folder, case, ctx, cells, plist)
        for k, v in ctx["extra"].items():
            counts[k] += v
        notes += more
        away = self.away_count(plist)
        took = time.monotonic() - t0
        self.results.append((run, case, column, counts, notes, away, took))
        n = sum(counts[k] for k in ("right", "wrong", "lost"))
        print(f"run {run} {case['id']:10s} {column:6s}: {counts['right']}/{n} right, {counts['wrong']} wrong, "
              f"{counts['lost']} lost; others not right {counts['others']}; missing {counts['missing']}; "
              f"{away} waiting; untold {counts['untold']}; alerts {counts['alerts']}; {took:.0f} s", flush=True)
        for note in notes:
            print(f"    {note}", flush=True)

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


class ExfatDisk:
    """An exFAT card in a card reader: a disk image on a loop device, mounted through FUSE
    (exfat-fuse). Its files' inode numbers are handed out as they are looked up, anew at every
    mount; the device number is the reader's (the loop device), the same at every mount."""

    def __init__(self, base):
        os.makedirs(base)
        self.image = os.path.join(base, "card.img")
        self.mount = os.path.join(base, "card")
        os.makedirs(self.mount)
        with open(self.image, "wb") as f:
            f.truncate(64 << 20)
        sh("mkfs.exfat", "-L", "TAVCARD", self.image)
        self.loop = subprocess.run(["losetup", "-f", "--show", self.image], capture_output=True, text=True,
                                   check=True).stdout.strip()
        self.mounted = False
        self.attach()

    def attach(self):
        sh("mount.exfat-fuse", self.loop, self.mount)
        self.mounted = True

    def other_reader(self):
        """The card unmounted and mounted in another reader: another loop device, so another
        device number."""
        self.detach()
        old = self.loop
        self.loop = subprocess.run(["losetup", "-f", "--show", self.image], capture_output=True, text=True,
                                   check=True).stdout.strip()
        subprocess.run(["losetup", "-d", old], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.attach()

    def detach(self):
        for _ in range(50):
            if subprocess.run(["fusermount", "-u", self.mount], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                self.mounted = False
                return
            time.sleep(0.2)
        raise RuntimeError(f"{self.mount} could not be unmounted")

    def close(self):
        if self.mounted:
            try:
                self.detach()
            except RuntimeError:
                subprocess.run(["umount", "-l", self.mount], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["losetup", "-d", self.loop], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(os.path.dirname(self.image), ignore_errors=True)


def stamps(folder):
    """name -> the file's stamp as the program keeps it (device, inode, size, modification time)."""
    out = {}
    for n in pictures_of(folder):
        st = os.stat(os.path.join(folder, n))
        out[n] = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)
    return out


def note_stamps(ctx, before):
    """Notes how many files now have the stamp another picture's file had before (`before`:
    what remember_stamps gave)."""
    before, who = before
    after = stamps(ctx["folder"])
    p = ctx["probe"]
    was = {v: n for n, v in before.items()}
    taken_over = []
    for n, v in after.items():
        old = was.get(v)
        if old is not None and p.identify(os.path.join(ctx["folder"], n)) != who.get(old):
            taken_over.append(f"{n} has {old}'s")
    ctx["notes"].append(f"stamps of another picture's file: {len(taken_over)} of {len(after)}"
                        + (f" ({', '.join(taken_over[:6])}{' ...' if len(taken_over) > 6 else ''})"
                           if taken_over else ""))


def remember_stamps(ctx):
    """The folder's stamps and which picture each file is."""
    before = stamps(ctx["folder"])
    return before, {n: ctx["probe"].identify(os.path.join(ctx["folder"], n)) for n in before}


def card_files(ctx, first=1, last=20):
    return [os.path.join(ctx["folder"], f"{i:04d}.JPG") for i in range(first, last + 1)]


def with_stamps(act):
    """The act, with a note of the stamps it gave one picture's file that another's had."""
    def run(ctx):
        before = remember_stamps(ctx)
        act(ctx)
        note_stamps(ctx, before)
    return run


def shift_and_rename(ctx):
    sh("exiftool", "-q", "-q", "-overwrite_original", "-AllDates+=1:00", "-d", "%Y%m%d_%H%M%S%%-c.%%e",
       "-FileName<DateTimeOriginal", *card_files(ctx))


def rename_and_touch(ctx):
    sh("exiftool", "-q", "-q", "-d", "%Y%m%d_%H%M%S%%-c.%%e", "-FileName<DateTimeOriginal",
       "-FileModifyDate<DateTimeOriginal", *card_files(ctx))


def burst_restored(ctx):
    """A backup of the burst (cp -a), the originals deleted, the backup copied back as a folder
    (cp -a, in the order the folder lists its files)."""
    backup = os.path.join(ctx["base"], "scratch", f"backup-{ctx['column']}")
    os.makedirs(backup)
    names = card_files(ctx)
    sh("cp", "-a", *names, backup)
    for n in names:
        os.unlink(n)
    sh("cp", "-a", backup + "/.", ctx["folder"])
    shutil.rmtree(backup)


def inode_taken(ctx):
    """Picture 5 removed; a new picture of the burst, of its size and time, written at once takes
    its inode. The filesystem hands out the lowest free inode of the folder's group, so any lower
    free ones are first taken by files that are no pictures (removed after)."""
    folder = ctx["folder"]
    gone = os.path.join(folder, "0005.JPG")
    ino = os.stat(gone).st_ino
    os.unlink(gone)
    fillers = []
    for k in range(200):
        filler = os.path.join(folder, f".filler-{k}")
        open(filler, "w").close()
        fillers.append(filler)
        if os.stat(filler).st_ino == ino:
            os.unlink(fillers.pop())
            break
    sh("cp", "-a", os.path.join(ctx["probe"].card + "-extra", "0021.JPG"), os.path.join(folder, "0021.JPG"))
    for filler in fillers:
        os.unlink(filler)
    now = os.stat(os.path.join(folder, "0021.JPG")).st_ino
    ctx["notes"].append(f"the new picture took the freed inode: {'yes' if now == ino else f'no ({ino} -> {now})'}")


def remount(ctx, how=None):
    """The card unmounted and mounted again in the same reader. `how`: "reverse", another program
    looks its files up first, last name first (a file manager sorted newest first); "deleted",
    picture 3 deleted meanwhile (in the camera) and the card mounted once more, so the files after
    it are numbered as the ones before them were; "reader", in another reader (another device)."""
    before = remember_stamps(ctx)
    disk = ctx["disk"]
    if how == "reader":
        disk.other_reader()
    else:
        disk.detach()
        disk.attach()
    if how == "reverse":
        for n in sorted(os.listdir(ctx["folder"]), reverse=True):
            os.stat(os.path.join(ctx["folder"], n))
    if how == "deleted":
        os.unlink(os.path.join(ctx["folder"], "0003.JPG"))
        disk.detach()
        disk.attach()
    note_stamps(ctx, before)


def turn_pictures(ctx, indexes):
    """Turns the pictures (Rotate Right on the toolbar), one after the other, and waits until
    each file was written."""
    p = ctx["probe"]
    p.xdo("windowfocus", p.window)
    p.keys(*(["Right"] * indexes[0]), pause=0.1)
    for k, i in enumerate(indexes):
        if k:
            p.keys(*(["Right"] * (i - indexes[k - 1])), pause=0.1)
        path = os.path.join(ctx["folder"], f"{i:04d}.JPG")
        was = os.stat(path).st_mtime_ns
        time.sleep(0.4)
        p.xdo("mousemove", str(ROTATE_RIGHT[0]), str(ROTATE_RIGHT[1]), "click", "1")
        p.park()
        t0 = time.monotonic()
        while os.stat(path).st_mtime_ns == was:
            if time.monotonic() - t0 > 10:
                raise RuntimeError(f"{path} was not turned")
            time.sleep(0.1)
    time.sleep(2.0)
    orientation = subprocess.run(["exiftool", "-q", "-q", "-s3", "-n", "-Orientation",
                                  *[os.path.join(ctx["folder"], f"{i:04d}.JPG") for i in indexes]],
                                 capture_output=True, text=True).stdout.split()
    ctx["notes"].append(f"turned: orientation {' '.join(orientation)}")


def hard_link(ctx, index, key_value):
    """A second name for picture `index` (a hard link, L<name>), rated by keys on its own."""
    p = ctx["probe"]
    name = f"{index:04d}.JPG"
    link = "L" + name
    os.link(os.path.join(ctx["folder"], name), os.path.join(ctx["folder"], link))
    count = len(pictures_of(ctx["folder"]))
    p.wait_grid(count, limit=30)
    p.xdo("windowfocus", p.window)
    rate, labels = key_value
    p.go_to(pictures_of(ctx["folder"]).index(link))
    p.keys(str(rate), *[LABEL_KEYS[c] for c in labels], pause=0.2)
    want = (rate, file_colour(labels))
    t0 = time.monotonic()
    while Probe.shown_entries(ctx["folder"]).get(link) != want:
        if time.monotonic() - t0 > 15:
            raise RuntimeError(f"the rating of {link} did not reach the label file")
        time.sleep(0.3)
    p.wait_label_file(ctx["folder"])


def sync_client(ctx):
    """A sync client applies a remote delete and then the picture's return: the files go, and
    1 s later come back whole under their names, with their modification times."""
    kept = []
    for path in card_files(ctx):
        with open(path, "rb") as f:
            kept.append((path, f.read(), os.stat(path).st_mtime_ns))
        os.unlink(path)
    time.sleep(1.0)
    for path, data, mtime in kept:
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, ns=(mtime, mtime))


def new_card_in_place(ctx):
    """A new card's pictures copied over the rated ones of the same names (cp, writing in place)."""
    p = ctx["probe"]
    for i in range(21, 31):
        sh("cp", os.path.join(p.newcard, f"{i:04d}.JPG"), os.path.join(ctx["folder"], f"{i:04d}.JPG"))


def key_after_save(ctx, first, count, key, delay, replace=None):
    """For each of `count` pictures from `first`: it is the current one; another program saves it
    (exiftool -overwrite_original -Artist=x), or writes another picture under its name (`replace`:
    "renamed" through a temporary file, "cp" in place); the rating key follows at once or `delay`
    seconds later, before the grid read the file again; the screen is looked at once a window
    opened, or 10 s after the key, and the window is noted and answered; then the next picture."""
    p = ctx["probe"]
    ctx["told"] = []
    for k in range(count):
        i = first + k
        p.go_to(i - 1)
        path = os.path.join(ctx["folder"], f"{i:04d}.JPG")
        if replace:
            other = os.path.join(p.newcard, f"{21 + k:04d}.JPG")
            if replace == "cp":
                shutil.copyfile(other, path)
            else:
                shutil.copyfile(other, path + ".part")
                os.rename(path + ".part", path)
        else:
            sh("exiftool", "-q", "-q", "-overwrite_original", "-Artist=x", path)
        if delay:
            time.sleep(delay)
        p.xdo("key", key)
        t0 = time.monotonic()
        time.sleep(1.0)
        windows = p.dialogs()
        while not windows and time.monotonic() - t0 < 10.0:
            time.sleep(0.3)
            windows = p.dialogs()
        shot = p.screen.shot(p.env, os.path.join(p.base, f"{ctx['case']}-{i:04d}-key.png"))
        ctx["told"].append((i, windows, shot, time.monotonic() - t0))
        p.close_dialogs()


def told_notes(ctx):
    return [f"{i:04d}: {after:.1f} s after the key ({at}): "
            + (", ".join(f"a window '{t}'" for w, t in windows) if windows else "no window")
            for i, windows, at, after in ctx["told"]]


def key_after_save_check(ctx, shot):
    """After another program's save of the picture the key reaches it with no word."""
    ctx["extra"]["alerts"] += sum(1 for i, windows, at, after in ctx["told"] if windows)
    return told_notes(ctx)


def replaced_check(ctx, shot):
    """Where another picture took the name, the rating waits for its own picture (and the user
    is told): a waiting entry with the key's rating, under the name it had."""
    notes = told_notes(ctx)
    plist = Probe.label_file(ctx["folder"])
    away = plist.get("Tavrin/Away")
    away = away if isinstance(away, dict) else {}
    for i, windows, at, after in ctx["told"]:
        name = f"{i:04d}.JPG"
        waits = [e for e in away.values() if isinstance(e, dict) and e.get("Name") == name and e.get("Rate") == 3]
        ctx["extra"]["right" if waits else "lost"] += 1
        notes.append(f"{name}: the rating {'waits for its picture' if waits else 'does not wait'}; "
                     f"{'told' if windows else 'not told'}")
        if not windows:
            ctx["extra"]["untold"] += 1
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
        # Clock corrections, dates set, renames that set file dates: the pictures stay, known by their image.
        {"id": "shift", "name": "exiftool '-AllDates+=1:00' (keeps *_original) on 20",
         "act": lambda c: sh("exiftool", "-q", "-q", "-AllDates+=1:00", *card_files(c)),
         "affected": lambda c: set(r(1, 21))},
        {"id": "shiftow", "name": "exiftool -overwrite_original '-AllDates+=1:00' on 20",
         "act": lambda c: sh("exiftool", "-q", "-q", "-overwrite_original", "-AllDates+=1:00", *card_files(c)),
         "affected": lambda c: set(r(1, 21))},
        {"id": "shiftip", "name": "exiftool -overwrite_original_in_place '-AllDates+=1:00' on 20",
         "act": lambda c: sh("exiftool", "-q", "-q", "-overwrite_original_in_place", "-AllDates+=1:00",
                             *card_files(c)),
         "affected": lambda c: set(r(1, 21))},
        {"id": "setdate", "name": "exiftool '-AllDates=2024:07:04 12:00:00' on 20 (one date for all)",
         "act": lambda c: sh("exiftool", "-q", "-q", "-AllDates=2024:07:04 12:00:00", *card_files(c)),
         "affected": lambda c: set(r(1, 21))},
        {"id": "exiv2adj", "name": "exiv2 -a +1 adjust on 20",
         "act": lambda c: sh("exiv2", "-a", "+1", "adjust", *card_files(c)),
         "affected": lambda c: set(r(1, 21))},
        {"id": "jheadta", "name": "jhead -ta+1:00 on 20", "needs": ["jhead"],
         "act": lambda c: sh("jhead", "-ta+1:00", *card_files(c)),
         "affected": lambda c: set(r(1, 21))},
        {"id": "shiftname", "name": "exiftool -overwrite_original '-AllDates+=1:00' '-FileName<DateTimeOriginal' "
                                    "(one command) on 20",
         "act": shift_and_rename, "affected": lambda c: set(r(1, 21))},
        {"id": "nametouch", "name": "exiftool '-FileName<DateTimeOriginal' '-FileModifyDate<DateTimeOriginal' on 20",
         "act": rename_and_touch, "affected": lambda c: set(r(1, 21))},
        # A burst of one size, one capture time and one whole second.
        {"id": "burstshift", "name": "burst of one size and second: exiftool -P -overwrite_original "
                                     "'-AllDates+=1:00' on 20",
         "card": "burst",
         "act": with_stamps(lambda c: sh("exiftool", "-q", "-q", "-P", "-overwrite_original", "-AllDates+=1:00",
                                         *card_files(c))),
         "affected": lambda c: set(r(1, 21))},
        {"id": "burstjhead", "name": "the burst: jhead -ta+1:00 on 20", "card": "burst", "needs": ["jhead"],
         "act": with_stamps(lambda c: sh("jhead", "-ta+1:00", *card_files(c))),
         "affected": lambda c: set(r(1, 21))},
        {"id": "burstcp", "name": "the burst restored with cp -a over deleted originals", "card": "burst",
         "act": with_stamps(burst_restored), "affected": lambda c: set(r(1, 21))},
        {"id": "inodetaken", "name": "the burst: picture 5 removed, a new one takes its inode, size and time",
         "card": "burst", "act": with_stamps(inode_taken), "affected": lambda c: set()},
        {"id": "remount", "name": "the burst on an exFAT card (FUSE): unmounted, mounted again", "card": "burst",
         "disk": "exfat", "needs": EXFAT_TOOLS, "act": remount, "affected": lambda c: set(r(1, 21)),
         "columns": ("closed", "other")},
        {"id": "remountrev", "name": "the same, another program looks the files up first, last name first",
         "card": "burst", "disk": "exfat", "needs": EXFAT_TOOLS, "act": lambda c: remount(c, "reverse"),
         "affected": lambda c: set(r(1, 21)), "columns": ("closed", "other")},
        {"id": "remountdel", "name": "the same, picture 3 deleted in the camera, mounted again (numbers shift)",
         "card": "burst", "disk": "exfat", "needs": EXFAT_TOOLS, "act": lambda c: remount(c, "deleted"),
         "affected": lambda c: set(r(1, 21)) - {3}, "columns": ("closed", "other")},
        {"id": "remountdev", "name": "the same card mounted in another reader (another device number)",
         "card": "burst", "disk": "exfat", "needs": EXFAT_TOOLS, "act": lambda c: remount(c, "reader"),
         "affected": lambda c: set(r(1, 21)), "columns": ("closed", "other")},
        # The program's own write, two names of one file, a sync client.
        {"id": "turnrename", "name": "the program turns 2, 3 and 4; another program renames them (R_...)",
         "prepare": lambda c: turn_pictures(c, [2, 3, 4]),
         "act": lambda c: [mv(c["folder"], f"{i:04d}.JPG", f"R_{i:04d}.JPG") for i in (2, 3, 4)],
         "affected": lambda c: {2, 3, 4}},
        {"id": "hardren", "name": "two names of one file (0005 and a hard link L0005 rated 2*b), both renamed",
         "prepare": lambda c: hard_link(c, 5, (2, ("blue",))),
         "act": lambda c: (mv(c["folder"], "0005.JPG", "H_a.JPG"), mv(c["folder"], "L0005.JPG", "H_b.JPG")),
         "affected": lambda c: {5}, "multi": {5: [(given(5)[0], file_colour(given(5)[1])), (2, 1)]}},
        {"id": "hardout", "name": "two names of one file, both into a subfolder and back 3 s later",
         "prepare": lambda c: hard_link(c, 5, (2, ("blue",))),
         "act": lambda c: (os.makedirs(os.path.join(c["folder"], "sub")),
                           mv(c["folder"], "0005.JPG", "sub/0005.JPG"), mv(c["folder"], "L0005.JPG", "sub/L0005.JPG"),
                           time.sleep(3), mv(c["folder"], "sub/0005.JPG", "0005.JPG"),
                           mv(c["folder"], "sub/L0005.JPG", "L0005.JPG")),
         "affected": lambda c: {5}, "multi": {5: [(given(5)[0], file_colour(given(5)[1])), (2, 1)]}},
        {"id": "sync", "name": "a sync client: 20 pictures deleted, written again under their names 1 s later",
         "act": sync_client, "affected": lambda c: set(r(1, 21))},
        # A first rating typed right after another program saved the picture.
        {"id": "firstkey0", "name": "exiftool -overwrite_original -Artist=x on an unrated picture, key 3 at once "
                                    "(4 pictures)",
         "unrated": True, "prepare": lambda c: c["probe"].go_to(12),
         "act": lambda c: key_after_save(c, 13, 4, "3", 0), "check": key_after_save_check,
         "override": {i: (3, 0) for i in r(13, 17)}, "affected": lambda c: set(r(13, 17)), "columns": ("shown",)},
        {"id": "firstkey01", "name": "the same, key 3 0.1 s after the save",
         "unrated": True, "prepare": lambda c: c["probe"].go_to(12),
         "act": lambda c: key_after_save(c, 13, 4, "3", 0.1), "check": key_after_save_check,
         "override": {i: (3, 0) for i in r(13, 17)}, "affected": lambda c: set(r(13, 17)), "columns": ("shown",)},
        {"id": "replacedkey", "name": "another picture written under an unrated picture's name (temporary file "
                                      "renamed over), key 3 at once (2 pictures)",
         "unrated": True, "prepare": lambda c: c["probe"].go_to(12),
         "act": lambda c: key_after_save(c, 13, 2, "3", 0, replace="renamed"), "check": replaced_check,
         "affected": lambda c: set(), "columns": ("shown",)},
        {"id": "replacedcp", "name": "(extra) the same, the other picture copied over it in place (cp)",
         "unrated": True, "prepare": lambda c: c["probe"].go_to(12),
         "act": lambda c: key_after_save(c, 13, 2, "3", 0, replace="cp"), "check": replaced_check,
         "affected": lambda c: set(), "columns": ("shown",)},
        {"id": "newcardcp", "name": "(extra) a new card's 10 pictures copied over rated ones of their names (cp, "
                                    "in place)",
         "act": new_card_in_place, "affected": lambda c: set()},
        {"id": "motion", "name": "(extra) motion photos (a video after the picture's end): exiftool "
                                 "-overwrite_original '-AllDates+=1:00' on 10",
         "card": "motion",
         "act": lambda c: sh("exiftool", "-q", "-q", "-overwrite_original", "-AllDates+=1:00", *card_files(c, 1, 10)),
         "affected": lambda c: set(r(1, 11))},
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
    parser.add_argument("--display", help="the X display to start Xvfb on (default: a free one)")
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
    left_out = []
    for c in rows:
        missing = [t for t in c.get("needs", []) if not shutil.which(t)]
        if c.get("disk") and os.geteuid() != 0:
            missing.append("root (a loop device and a mount)")
        if missing:
            left_out.append(f"{c['id']} (needs {', '.join(missing)})")
    rows = [c for c in rows if not any(c["id"] == x.split()[0] for x in left_out)]
    if left_out:
        print(f"left out: {'; '.join(left_out)}", flush=True)
    started = time.monotonic()
    run_times = []
    try:
        for run in range(1, args.runs + 1):
            t_run = time.monotonic()
            p.new_home(run)
            p.count = 30
            p.card = os.path.join(p.base, "card")
            p.make_card(p.card, 30)
            # The new card: five pictures of the same camera, size and file time as the ones they
            # come after (only their capture times and the numbers drawn in differ), five of other
            # cameras.
            p.newcard = os.path.join(p.base, "newcard")
            os.makedirs(p.newcard)
            files = []
            for i in range(21, 31):
                sample = SAMPLES[(i - 1) % len(SAMPLES)] if i <= 25 else SAMPLES[(i + 6) % len(SAMPLES)]
                dst = os.path.join(p.newcard, f"{i:04d}.JPG")
                draw_id(os.path.join(CORPUS, "exif-samples/jpg", sample + ".jpg"), dst, f"N{i}")
                files.append((dst, i))
            set_times(files, 0, "2025:03:02")
            same = 0
            for dst, i in files:
                mine = os.path.join(p.card, f"{i:04d}.JPG")
                if i <= 25:
                    pad_together([mine, dst])
                old = os.stat(mine)
                os.utime(dst, ns=(old.st_atime_ns, old.st_mtime_ns))
                same += os.stat(dst).st_size == old.st_size
            p.know_card(p.card, 30)
            p.new_scan = {scan_hash(d) for d, _ in files}
            p.new_taken = {taken(d) for d, _ in files}
            print(f"run {run}: card of 30 in {p.card}; new card: {same} of 10 with the size and file time "
                  f"of the pictures they replace", flush=True)
            p.rate_card(p.card, 30)
            p.cards = {"card": (p.card, p.by_scan, p.by_taken, 30)}
            if any(c.get("card") == "burst" for c in rows):
                burst = os.path.join(p.base, "burst")
                size = p.make_burst(burst, 20, 1)
                p.know_card(burst, 20)
                p.new_scan |= {scan_hash(os.path.join(burst + "-extra", n)) for n in os.listdir(burst + "-extra")}
                print(f"run {run}: a burst of 20 in {burst}, each {size} bytes, one capture time, one file time",
                      flush=True)
                p.rate_card(burst, 20)
                p.cards["burst"] = (burst, p.by_scan, p.by_taken, 20)
            if any(c.get("card") == "motion" for c in rows):
                # Motion photos, as phones write them: the picture, then a short video after its
                # end (an MP4 header and its data).
                motion = os.path.join(p.base, "motion")
                p.make_card(motion, 10, start=200, offset=3)
                for n in pictures_of(motion):
                    path = os.path.join(motion, n)
                    st = os.stat(path)
                    with open(path, "ab") as f:
                        f.write(b"\0\0\0\x18ftypmp42\0\0\0\0mp42isom" + bytes(range(256)) * 16)
                    os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
                p.know_card(motion, 10)
                p.rate_card(motion, 10)
                p.cards["motion"] = (motion, p.by_scan, p.by_taken, 10)
            if args.big and any(c.get("card") == "big" for c in rows):
                big = os.path.join(p.base, "bigcard")
                p.make_card(big, args.big, start=100)
                p.know_card(big, args.big)
                p.rate_card(big, args.big)
                p.cards["big"] = (big, p.by_scan, p.by_taken, args.big)
            for case in rows:
                p.card, p.by_scan, p.by_taken, p.count = p.cards[case.get("card", "card")]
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
          "program closed, then a visit | another folder shown, then browsed |")
    print("|---|---|---|---|---|")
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
                if c["untold"]:
                    text += f"; {c['untold']} not told"
                if c["alerts"]:
                    text += f"; {c['alerts']} alerts"
                return text
            print(f"| {case['name']} | {run} | {cell('shown')} | {cell('closed')} | {cell('other')} |")
    print(f"\nruns took {', '.join(f'{t:.0f} s' for t in run_times)} (all {time.monotonic() - started:.0f} s)")
    if args.keep:
        print(f"kept {p.work}")
    else:
        shutil.rmtree(p.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
