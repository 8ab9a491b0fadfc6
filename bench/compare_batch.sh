#!/bin/sh
# One 24-megapixel raw file converted to a 16-bit TIFF through the batch path, beside LibRaw's
# dcraw_emu -T -4 on a DNG of the same mosaic: wall time and resident peak (/usr/bin/time), the
# median of RUNS runs, each run timing every program once in turn (interleaved), on CORES.
#
#   bench/compare_batch.sh AFTER/bench_batch [BEFORE/bench_batch]
#
# Environment: CORES (default 0,1), RUNS (default 3), COUNT (files per conversion, default 1:
# ours converts COUNT files in one batch, the peer runs COUNT times), TYPE and BITS (default
# 3 16, the 16-bit TIFF; 2 8 for JPEG, whose peer is dcraw_emu -Z - | cjpeg -quality 85),
# WORK (default /tmp/tavrin-compare-batch: sources and outputs), OVERWRITE=1 to convert over
# the outputs of the run before instead of into an empty folder.
# With BEFORE given, the outputs of both builds are compared byte for byte once their date
# texts ("YYYY:MM:DD HH:MM:SS" in the file's structure, before the pixels) are blanked.
# Needs dcraw_emu (Debian libraw-bin), /usr/bin/time (Debian time) and python3.
set -eu

AFTER=${1:?usage: compare_batch.sh AFTER/bench_batch [BEFORE/bench_batch]}
BEFORE=${2:-}
CORES=${CORES:-0,1}
RUNS=${RUNS:-3}
COUNT=${COUNT:-1}
TYPE=${TYPE:-3}
BITS=${BITS:-16}
WORK=${WORK:-/tmp/tavrin-compare-batch}
OVERWRITE=${OVERWRITE:-0}

mkdir -p "$WORK/src"
if [ ! -f "$WORK/src/IMG_0001.KPX" ] || [ ! -f "$WORK/src/IMG_0001.dng" ]; then
    "$AFTER" --make-sources "$WORK/src"
fi
RESULTS="$WORK/results.txt"
: > "$RESULTS"

# run NAME COMMAND...: one timed run, appended to the results as "NAME seconds KiB".
run() {
    name=$1
    shift
    /usr/bin/time -o "$WORK/time.txt" -f "%e %M" taskset -c "$CORES" "$@" > /dev/null
    echo "$name $(cat "$WORK/time.txt")" >> "$RESULTS"
}

ours() {
    name=$1
    program=$2
    out="$WORK/$name"
    if [ "$OVERWRITE" != 1 ]; then rm -rf "$out"; fi
    mkdir -p "$out"
    rm -f "$out"/out/*.log 2> /dev/null || true
    run "$name" "$program" --convert-one "$TYPE" "$BITS" "$WORK/src/IMG_0001.KPX" "$out" "$COUNT"
}

peer() {
    if [ "$TYPE" = 2 ]; then
        line="for i in \$(seq $COUNT); do dcraw_emu -Z - '$WORK/src/IMG_0001.dng' | cjpeg -quality 85 > '$WORK/peer.jpg'; done"
    else
        line="for i in \$(seq $COUNT); do dcraw_emu -T -4 '$WORK/src/IMG_0001.dng'; done"
    fi
    rm -f "$WORK/src/IMG_0001.dng.tiff" "$WORK/peer.jpg"
    run libraw /bin/sh -c "$line"
}

i=0
while [ "$i" -lt "$RUNS" ]; do
    if [ -n "$BEFORE" ]; then ours before "$BEFORE"; fi
    ours after "$AFTER"
    peer
    i=$((i + 1))
done

python3 - "$RESULTS" "$COUNT" << 'EOF'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, seconds, kib = line.split()
    rows.setdefault(name, []).append((float(seconds), int(kib)))
count = int(sys.argv[2])
peer = statistics.median(s for s, _ in rows["libraw"])
print(f"{'':8} {'runs (s)':28} {'median s':>9} {'/ LibRaw':>9} {'files/min':>10} {'peak MiB':>9}")
for name in ("before", "after", "libraw"):
    if name not in rows:
        continue
    times = [s for s, _ in rows[name]]
    median = statistics.median(times)
    peak = max(k for _, k in rows[name]) / 1024
    runs = ", ".join(f"{s:.2f}" for s in times)
    print(f"{name:8} {runs:28} {median:9.2f} {median / peer:9.2f} {60 * count / median:10.1f} {peak:9.0f}")
EOF

if [ -n "$BEFORE" ]; then
    python3 - "$WORK/before/out" "$WORK/after/out" << 'EOF'
import os, re, struct, sys
date = re.compile(rb"\d{4}:\d\d:\d\d \d\d:\d\d:\d\d")
def blanked(path):
    data = bytearray(open(path, "rb").read())
    if data[:2] == b"II" and data[2:4] == b"*\0":
        # The structure ends where the first strip begins.
        first = struct.unpack_from("<I", data, 4)[0]
        end = len(data)
        count = struct.unpack_from("<H", data, first)[0]
        for k in range(count):
            tag, kind, n, value = struct.unpack_from("<HHII", data, first + 2 + 12 * k)
            if tag == 273:
                end = value if n == 1 else struct.unpack_from("<I", data, value)[0]
    else:
        end = min(len(data), 65536 * 2)
    data[:end] = date.sub(lambda m: b"0" * len(m.group()), bytes(data[:end]))
    return bytes(data)
a, b = sys.argv[1], sys.argv[2]
names = sorted(n for n in os.listdir(a) if not n.endswith(".log"))
same = all(os.path.exists(os.path.join(b, n)) and blanked(os.path.join(a, n)) == blanked(os.path.join(b, n)) for n in names)
print(f"outputs {', '.join(names)}: {'identical apart from dates' if same else 'DIFFERENT'}")
sys.exit(0 if same else 1)
EOF
fi
