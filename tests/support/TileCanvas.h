#pragma once

// Collects the tiles of a develop into one 16-bit RGB picture, for tests and the develop tool.
// TileDone runs on the engine's executor threads, several at a time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "quenor/api/QnEngine.h"

namespace vexo_quenor::fixture {

class TileCanvas final : public IQnRendererCallback {
public:
    TileCanvas(int32_t width, int32_t height);

    void TileDone(int id, int priorityClass, QnPlanarSet* planes, QnRectT<int>* source,
                  QnRectT<int>* destination) override;
    void Progress(int, int, double) override {}
    void Error(int, int, int code) override;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    // Read these once the develop has ended.
    int Tiles() const { return tiles_; }
    // Tiles whose rectangles did not fit the picture or their planes; nothing of them is copied.
    int Malformed() const { return malformed_; }
    // Delivered samples above the engine's 14-bit range.
    int OutOfRange() const { return outOfRange_; }
    const std::vector<int>& Errors() const { return errors_; }
    bool Covered(int32_t x, int32_t y) const { return hits_[Index(x, y)] != 0; }
    size_t Uncovered() const;
    uint16_t At(int32_t x, int32_t y, int channel) const { return pixels_[Index(x, y) * 3 + channel]; }
    // When the first tile arrived; the epoch when none did.
    std::chrono::steady_clock::time_point FirstTileAt() const { return firstTileAt_; }

    // Writes a binary PPM with 16-bit samples (the 14-bit values scaled by 4).
    bool WritePpm(const std::string& path) const;

private:
    size_t Index(int32_t x, int32_t y) const { return static_cast<size_t>(y) * width_ + x; }

    int32_t width_, height_;
    std::vector<int> hits_;
    std::vector<uint16_t> pixels_;
    std::mutex mutex_;
    int tiles_ = 0;
    int malformed_ = 0;
    int outOfRange_ = 0;
    std::vector<int> errors_;
    std::atomic<bool> sawTile_{false};
    std::chrono::steady_clock::time_point firstTileAt_{};
};

}  // namespace vexo_quenor::fixture
