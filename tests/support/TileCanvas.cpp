/*
 * Copies finished tiles into one interleaved RGB picture and keeps a count of writes per pixel.
 * TileDone checks each tile's rectangles against the canvas and the planes before it copies, under
 * a mutex shared with Error; the reading methods take no lock, so they belong after the last
 * callback. WritePpm saves the result.
 */
#include "tests/support/TileCanvas.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "quenor/core/QnPlanar.h"

namespace vexo_quenor::fixture {

TileCanvas::TileCanvas(int32_t width, int32_t height)
    : width_(width), height_(height), hits_(static_cast<size_t>(width) * height, 0),
      pixels_(static_cast<size_t>(width) * height * 3, 0) {}

void TileCanvas::TileDone(int, int, QnPlanarSet* planes, QnRectT<int>* source, QnRectT<int>* destination) {
    // The exchange lets just one thread see false, so the time is set once, and it comes before
    // the lock so that waiting there does not count.
    if (!sawTile_.exchange(true)) firstTileAt_ = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // Malformed tiles are included in this count.
    ++tiles_;
    if (planes == nullptr || source == nullptr || destination == nullptr || destination->left < 0 ||
        destination->top < 0 || destination->right > width_ || destination->bottom > height_ ||
        source->left < 0 || source->top < 0 || source->Width() != destination->Width() ||
        source->Height() != destination->Height()) {
        ++malformed_;
        return;
    }
    const QnPlanar* channel[3];
    for (int c = 0; c < 3; ++c) {
        channel[c] = planes->GetPlane(c);
        if (channel[c] == nullptr || source->right > channel[c]->width || source->bottom > channel[c]->height) {
            ++malformed_;
            return;
        }
    }
    const int width = destination->Width();
    for (int y = 0; y < destination->Height(); ++y) {
        const size_t first = Index(destination->left, destination->top + y);
        int* hits = &hits_[first];
        uint16_t* out = &pixels_[first * 3];
        const uint16_t* in[3];
        for (int c = 0; c < 3; ++c) in[c] = channel[c]->Row(source->top + y) + source->left;
        int high = 0;
        for (int x = 0; x < width; ++x) {
            ++hits[x];
            for (int c = 0; c < 3; ++c) {
                const uint16_t v = in[c][x];
                // Counts samples rather than pixels; the value itself is stored unclamped.
                high += v > 16383;
                out[3 * x + c] = v;
            }
        }
        outOfRange_ += high;
    }
}

void TileCanvas::Error(int, int, int code) {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(code);
}

size_t TileCanvas::Uncovered() const {
    return static_cast<size_t>(std::count(hits_.begin(), hits_.end(), 0));
}

bool TileCanvas::WritePpm(const std::string& path) const {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) return false;
    std::fprintf(file.get(), "P6\n%d %d\n65535\n", width_, height_);
    std::vector<uint8_t> row(static_cast<size_t>(width_) * 6);
    for (int32_t y = 0; y < height_; ++y) {
        for (int32_t i = 0; i < width_ * 3; ++i) {
            // Clamping first keeps the product within 16 bits: 16383 gives 65532, and 20000 gives
            // the same instead of 80000.
            const uint32_t v = std::min<uint32_t>(pixels_[Index(0, y) * 3 + i], 16383) * 4;
            // PPM stores the high byte first.
            row[i * 2] = static_cast<uint8_t>(v >> 8);
            row[i * 2 + 1] = static_cast<uint8_t>(v);
        }
        if (std::fwrite(row.data(), 1, row.size(), file.get()) != row.size()) return false;
    }
    // Data may still sit in the stream's buffer after fwrite, so a full disk can show only at this
    // flush.
    return std::fflush(file.get()) == 0;
}

}  // namespace vexo_quenor::fixture
