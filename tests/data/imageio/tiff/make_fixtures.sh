#!/bin/sh
# Remakes the TIFF reader's fixtures: small netpbm pictures written by the
# Python below, and their TIFF twins written by ImageMagick 6 (Debian package
# imagemagick). Run from this folder; the outputs are committed.
set -e
IM=/usr/bin/convert

python3 - <<'PY'
W, H = 20, 12
def rgb(x, y, c):
    return (x * 13 + y * 29 + c * 71 + (x * y) % 17) % 256
def grey(x, y):
    return (x * 11 + y * 23 + (x ^ y) * 3) % 256
def write(name, magic, maxval, samples, f):
    with open(name, 'wb') as out:
        out.write(b'%s\n%d %d\n%d\n' % (magic, W, H, maxval))
        for y in range(H):
            for x in range(W):
                for c in range(samples):
                    v = f(x, y, c)
                    out.write(bytes([v]) if maxval == 255 else v.to_bytes(2, 'big'))
write('rgb8.ppm', b'P6', 255, 3, rgb)
write('rgb16.ppm', b'P6', 65535, 3, lambda x, y, c: rgb(x, y, c) * 251 + (x + c) % 7)
write('grey8.pgm', b'P5', 255, 1, lambda x, y, c: grey(x, y))
write('grey16.pgm', b'P5', 65535, 1, lambda x, y, c: grey(x, y) * 257 + y)
PY

# Supported: uncompressed strips, 8 and 16 bits, grey and RGB, both byte orders.
$IM rgb8.ppm -depth 8 -compress none rgb8.tif
$IM rgb16.ppm -depth 16 -compress none rgb16.tif
$IM rgb16.ppm -depth 16 -compress none -endian MSB -define tiff:rows-per-strip=5 rgb16-msb.tif
$IM grey8.pgm -depth 8 -compress none grey8.tif
$IM grey16.pgm -depth 16 -compress none -define tiff:rows-per-strip=3 grey16.tif

# Refused layouts.
$IM rgb8.ppm -type Palette -depth 8 -compress none palette.tif
$IM grey8.pgm -monochrome -depth 1 -compress none bilevel.tif
$IM rgb8.ppm -depth 8 -compress lzw lzw.tif
$IM rgb8.ppm -depth 8 -compress jpeg jpeg.tif
$IM rgb8.ppm -depth 8 -compress none -define tiff:tile-geometry=16x16 tiled.tif
