#pragma once

// What the JPEG and raw reader tests share: files in a scratch folder, cjpeg and djpeg as the
// independent encoder and decoder, binary PNM pictures, and the pixel comparisons.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/wait.h>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "imageio/pixmap/XpPixmap.h"
#include "platform/files/XpMemoryFile.h"
#include "tests/imageio/XpTiffTagTestFiles.h"

namespace jpeg_test {

// An 8-bit picture: 1 (grey) or 3 (RGB) samples per pixel, rows from the top.
struct Picture {
    long width = 0;
    long height = 0;
    int channels = 0;
    std::vector<uint8_t> samples;

    const uint8_t* At(long x, long y) const {
        return samples.data() + (static_cast<size_t>(y) * width + x) * channels;
    }
};

inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Binary PGM (P5) or PPM (P6) with a maximum of 255.
inline bool ReadPnm(const std::string& path, Picture* out) {
    const std::vector<uint8_t> bytes = ReadBytes(path);
    std::string header;
    size_t at = 0;
    int fields = 0;
    std::string magic;
    long values[3] = {0, 0, 0};
    while (at < bytes.size() && fields < 4) {
        const char c = static_cast<char>(bytes[at]);
        if (c == '#') {
            while (at < bytes.size() && bytes[at] != '\n') ++at;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++at;
            continue;
        }
        std::string word;
        while (at < bytes.size() && !std::isspace(bytes[at])) word += static_cast<char>(bytes[at++]);
        if (fields == 0) {
            magic = word;
        } else {
            values[fields - 1] = std::atol(word.c_str());
        }
        ++fields;
    }
    ++at;  // the single white-space byte before the samples
    if (fields != 4 || (magic != "P5" && magic != "P6") || values[2] != 255) return false;
    out->width = values[0];
    out->height = values[1];
    out->channels = magic == "P5" ? 1 : 3;
    const size_t need = static_cast<size_t>(out->width) * out->height * out->channels;
    if (bytes.size() < at + need) return false;
    out->samples.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + need));
    return true;
}

inline std::vector<uint8_t> EncodePpm(const Picture& p) {
    std::ostringstream head;
    head << (p.channels == 1 ? "P5" : "P6") << "\n" << p.width << " " << p.height << "\n255\n";
    const std::string h = head.str();
    std::vector<uint8_t> bytes(h.begin(), h.end());
    bytes.insert(bytes.end(), p.samples.begin(), p.samples.end());
    return bytes;
}

// A deterministic RGB test picture: smooth gradients, hard edges and some noise, so that
// every part of the decoder (upsampling, IDCT, colour conversion) has work to do.
inline Picture TestPicture(long width, long height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.channels = 3;
    p.samples.resize(static_cast<size_t>(width) * height * 3);
    uint32_t seed = 12345;
    for (long y = 0; y < height; ++y) {
        for (long x = 0; x < width; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = static_cast<int>((seed >> 16) % 24) - 12;
            uint8_t* s = &p.samples[(static_cast<size_t>(y) * width + x) * 3];
            const bool block = ((x / 9) + (y / 7)) % 3 == 0;
            s[0] = static_cast<uint8_t>(std::clamp<long>(x * 255 / width + noise, 0, 255));
            s[1] = static_cast<uint8_t>(block ? 230 : std::clamp<long>(y * 255 / height - noise, 0, 255));
            s[2] = static_cast<uint8_t>(((x + y) & 16) ? 40 : 200);
        }
    }
    return p;
}

// The displayed picture of a stored one for an EXIF orientation (an independent statement of
// the eight cases: the source pixel of each displayed pixel).
inline Picture Orient(const Picture& s, int orientation) {
    const bool swap = orientation >= 5 && orientation <= 8;
    Picture d;
    d.width = swap ? s.height : s.width;
    d.height = swap ? s.width : s.height;
    d.channels = s.channels;
    d.samples.resize(s.samples.size());
    const long w = s.width, h = s.height;
    for (long dy = 0; dy < d.height; ++dy) {
        for (long dx = 0; dx < d.width; ++dx) {
            long sx = dx, sy = dy;
            switch (orientation) {
                case 2: sx = w - 1 - dx; break;
                case 3: sx = w - 1 - dx; sy = h - 1 - dy; break;
                case 4: sy = h - 1 - dy; break;
                case 5: sx = dy; sy = dx; break;
                case 6: sx = dy; sy = h - 1 - dx; break;
                case 7: sx = w - 1 - dy; sy = h - 1 - dx; break;
                case 8: sx = w - 1 - dy; sy = dx; break;
                default: break;
            }
            std::memcpy(&d.samples[(static_cast<size_t>(dy) * d.width + dx) * d.channels], s.At(sx, sy),
                        static_cast<size_t>(s.channels));
        }
    }
    return d;
}

// The pixel map's RGBA pixels as an RGB picture (alpha must be opaque everywhere).
inline Picture FromPixmap(const XpPixmapBase& pixmap, bool* opaque) {
    Picture p;
    p.width = pixmap.GetWidth();
    p.height = pixmap.GetHeight();
    p.channels = 3;
    p.samples.resize(static_cast<size_t>(p.width) * p.height * 3);
    *opaque = true;
    const uint8_t* s = pixmap.GetData();
    for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) {
        std::memcpy(&p.samples[i * 3], s + i * 4, 3);
        if (s[i * 4 + 3] != 255) *opaque = false;
    }
    return p;
}

// RGB, or grey spread over the three channels.
inline Picture AsRgb(const Picture& p) {
    if (p.channels == 3) return p;
    Picture rgb = p;
    rgb.channels = 3;
    rgb.samples.resize(p.samples.size() * 3);
    for (size_t i = 0; i < p.samples.size(); ++i) {
        rgb.samples[i * 3] = rgb.samples[i * 3 + 1] = rgb.samples[i * 3 + 2] = p.samples[i];
    }
    return rgb;
}

// Empty when equal; else where the first difference lies.
inline std::string Difference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height) {
        return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " vs " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    }
    const Picture ra = AsRgb(a), rb = AsRgb(b);
    for (long y = 0; y < a.height; ++y) {
        for (long x = 0; x < a.width; ++x) {
            if (std::memcmp(ra.At(x, y), rb.At(x, y), 3) != 0) {
                std::ostringstream s;
                s << "pixel (" << x << ", " << y << "): " << int(ra.At(x, y)[0]) << "," << int(ra.At(x, y)[1])
                  << "," << int(ra.At(x, y)[2]) << " vs " << int(rb.At(x, y)[0]) << "," << int(rb.At(x, y)[1])
                  << "," << int(rb.At(x, y)[2]);
                return s.str();
            }
        }
    }
    return std::string();
}

inline bool HaveJpegTools() {
    return imageio_test::ToolAvailable("cjpeg") && imageio_test::ToolAvailable("djpeg");
}

// djpeg's decoding of a file at 1/scale with the settings the reader uses: the accurate integer
// IDCT always, and without fancy upsampling when the picture is reduced.
inline bool Djpeg(const std::string& jpeg, long scale, const std::string& out, Picture* picture) {
    std::string command = "djpeg -dct int";
    if (scale > 1) command += " -nosmooth";
    command += " -scale " + std::to_string(8 / scale) + "/8 -outfile " + imageio_test::Quote(out) + " " +
               imageio_test::Quote(jpeg) + " 2>/dev/null";
    // djpeg ends with 2 after warnings (a cut-off stream): its picture is still written.
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 2)) {
        return false;
    }
    return ReadPnm(out, picture);
}

inline XpMemoryFile* MemoryOf(const std::vector<uint8_t>& bytes) {
    auto* file = new XpMemoryFile();
    uint64_t done = 0;
    file->Write(bytes.data(), bytes.size(), &done);
    file->Seek(0, 0);
    return file;
}

}  // namespace jpeg_test
