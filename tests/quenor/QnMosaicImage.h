#pragma once

// A source image for tile and demosaic tests: a synthetic raw mosaic (or an
// interleaved RGB picture) as its pixel plane, one camera record for every
// picture style, and an active area that may sit anywhere on the plane.

#include <cstdint>
#include <functional>

#include "quenor/colour/QnProperty.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlanar.h"
#include "tests/quenor/QnFakeImage.h"

namespace vexo_quenor::testing {

inline void SetCfa(Property& record, int32_t a, int32_t b, int32_t c, int32_t d) {
    record.cfaPattern[0] = a;
    record.cfaPattern[1] = b;
    record.cfaPattern[2] = c;
    record.cfaPattern[3] = d;
}

class QnMosaicImage : public QnFakeImage {
public:
    // A raw mosaic of width x height samples; the image reports the same size.
    QnMosaicImage(int32_t width, int32_t height) : QnFakeImage(width, height), active(0, 0, width, height) {
        plane.Allocate(width, height);
        SetCfa(record, 0, 1, 1, 2);
    }

    // Fills the plane: sample (x, y) = f(x, y).
    void Fill(const std::function<uint16_t(int32_t, int32_t)>& f) {
        for (int32_t y = 0; y < plane.height; ++y)
            for (int32_t x = 0; x < plane.width; ++x) plane.Row(y)[x] = f(x, y);
    }
    uint16_t At(int32_t x, int32_t y) const { return plane.Row(y)[x]; }

    QnPlanar* GetPixelPlane() override { return &plane; }
    Property* GetProperty(color_mode) override { return withRecord ? &record : nullptr; }
    QnRectT<int> GetImageRect(int32_t version) override { return version < 0 ? active : versionRect; }
    int32_t GetColorSpace() override { return colorSpace; }

    QnPlanar plane;
    Property record;
    bool withRecord = true;
    QnRectT<int> active;       // the active area (version -1)
    QnRectT<int> versionRect;  // what any stored version answers
    int32_t colorSpace = kQnColorSpaceSRGB;
};

// A decoded JPEG-like picture: 3 x width samples per row, R, G, B interleaved.
class QnRgbImage : public QnFakeImage {
public:
    QnRgbImage(int32_t width, int32_t height) : QnFakeImage(width, height) {
        formatCode = kQnFormatJPEG;
        plane.Allocate(3 * width, height);
    }
    void Set(int32_t x, int32_t y, uint16_t r, uint16_t g, uint16_t b) {
        uint16_t* p = plane.Row(y) + 3 * x;
        p[0] = r;
        p[1] = g;
        p[2] = b;
    }
    QnPlanar* GetPixelPlane() override { return &plane; }
    int32_t GetColorSpace() override { return colorSpace; }

    QnPlanar plane;
    int32_t colorSpace = kQnColorSpaceSRGB;
};

}  // namespace vexo_quenor::testing
