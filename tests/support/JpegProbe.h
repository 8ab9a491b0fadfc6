#pragma once

// Looking into written JPEG files from the tests: the segments before the scan, and a decode
// through libjpeg (with a jump-back error manager, so a broken file is a failed decode).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace imageio_probe {

struct Segment {
    int marker;     // 0xE0 to 0xEF, 0xDB, 0xC0 ...
    size_t offset;  // of the FF byte in the data
    std::vector<uint8_t> payload;  // after the two length bytes
};

// The marker segments from SOI up to and including SOS, starting at start (which must hold
// FF D8). Empty when the data are not such a chain.
std::vector<Segment> ListSegments(const std::vector<uint8_t>& data, size_t start = 0);

struct Decoded {
    bool ok = false;
    int width = 0;
    int height = 0;
    int components = 0;
    std::vector<uint8_t> samples;  // rows without gaps
    std::string error;
};

// Decodes the JPEG at data[start, end) (end 0: the end of the data). ycc keeps the samples as
// Y, Cb, Cr instead of converting them to RGB.
Decoded Decode(const std::vector<uint8_t>& data, bool ycc, size_t start = 0, size_t end = 0);

// The output of a command line (stderr joined), and its exit status.
std::string RunCommand(const std::string& command, int* exitStatus = nullptr);

}  // namespace imageio_probe
