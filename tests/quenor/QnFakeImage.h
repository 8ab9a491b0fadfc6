/*
 * Answers image queries with fixed values, sizes derived from the constructor's width and height,
 * or whatever a test has put in the public fields. Those fields are read on each call, so a test
 * may change them between calls. The version methods share one list and one current index; adding
 * appends to the list without selecting the new entry.
 */
#pragma once

// A source image for engine tests: raw-like geometry of any size without the
// samples (its pixel plane is a small real plane), a configurable set of
// styles and a version list that checks its indexes.

#include <cstdint>
#include <vector>

#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlanar.h"

namespace vexo_quenor::testing {

class QnFakeImage : public IQnImage {
public:
    // The plane is 16 x 16 whatever size is reported, so code that walks samples must take its
    // bounds from the plane and not from GetWidth or GetHeight.
    QnFakeImage(int32_t width, int32_t height) : width_(width), height_(height) { plane_.Allocate(16, 16); }

    int32_t orientation = 0;
    color_mode defaultStyle = kQnStyleStandard;
    uint32_t styleMask = 1u << kQnStyleStandard;  // bit i: style i offered
    int32_t formatCode = kQnFormatKPX330;
    bool withPlane = true;

    int32_t GetOrientation() override { return orientation; }
    // Returns the value just stored, whereas SetCurrentVersion returns the one it replaced.
    int32_t SetOrientation(int32_t o) override { return orientation = o; }
    const char* GetName() override { return nullptr; }
    void SetName(const char*) override {}
    int32_t GetWidth() override { return width_; }
    int32_t GetHeight() override { return height_; }
    int32_t GetPreviewWidth() override { return 1616; }
    int32_t GetPreviewHeight() override { return 1080; }
    int32_t GetFormatCode() override { return formatCode; }
    int32_t GetFileFormatCode() override { return formatCode; }
    int32_t GetPropertyCount() override { return 1; }
    color_mode GetDefaultStyle() override { return defaultStyle; }
    int32_t GetColorSpace() override { return kQnColorSpaceSRGB; }
    QnRectT<int> GetImageRect() override { return GetImageRect(current_); }
    QnRectT<int> GetImageRect(int32_t) override { return QnRectT<int>(0, 0, width_, height_); }
    QnRectT<int> ToSensorRect(QnRectT<int>& r) override { return r; }
    QnRectT<int> FromSensorRect(QnRectT<int>& r) override { return r; }
    // Integer division drops the remainder: a width of 100 gives 12.
    QnSizeT<int> GetRoughSize() override { return {width_ / 8, height_ / 8}; }
    QnSizeT<int> GetRoughSizeOfRect(const QnRectT<int>& r) override { return {r.Width() / 8, r.Height() / 8}; }
    QnSizeT<int> GetRoughSizeOfCurrentVersion() override { return GetRoughSizeOfVersion(current_); }
    QnSizeT<int> GetRoughSizeOfVersion(int32_t) override { return GetRoughSize(); }
    QnSizeT<int> GetHalfSizeOfCurrentVersion() override { return GetHalfSizeOfVersion(current_); }
    QnSizeT<int> GetHalfSizeOfVersion(int32_t) override { return {width_ / 2, height_ / 2}; }
    // The range is checked before the shift, because shifting a 32-bit value by a negative count
    // or by 32 and more is undefined. A mask of 5 offers styles 0 and 2.
    bool HasStyle(color_mode style) override { return style >= 0 && style < 32 && ((styleMask >> style) & 1u); }
    error Load(FILE*) override { return kQnOk; }
    QnPlanar* GetPixelPlane() override { return withPlane ? &plane_ : nullptr; }
    int32_t GetReservedValue() override { return 0xFFFF; }
    int32_t GetVersionCount() override { return static_cast<int32_t>(versions_.size()); }
    int32_t GetCurrentVersion() override { return current_; }
    int32_t SetCurrentVersion(int32_t version) override {
        const int32_t previous = current_;
        // A rejected index leaves the selection alone, and the return value does not reveal it;
        // read GetCurrentVersion to find out.
        if (IsVersionIndex(version)) current_ = version;
        return previous;
    }
    QnUserParameter* GetVersion(int32_t version) override {
        return IsVersionIndex(version) ? versions_[static_cast<size_t>(version)] : nullptr;
    }
    // The fake keeps the pointer it is given (the tests own the objects).
    error AddVersion(const QnUserParameter* p) override {
        if (p == nullptr) return kQnErrBadArgument;
        // The const is cast away because GetVersion hands out mutable pointers, so a change made
        // through one reaches the test's own object.
        versions_.push_back(const_cast<QnUserParameter*>(p));
        return kQnOk;
    }
    error RemoveVersion(int32_t version) override {
        // A bad index counts as success and changes nothing.
        if (!IsVersionIndex(version)) return kQnOk;
        versions_.erase(versions_.begin() + version);
        // Keeps the selection on the same version when an earlier one goes: with current 2,
        // removing 0 gives 1. Removing the selected version selects the one before it, or stays at
        // 0.
        if (current_ >= version && current_ > 0) --current_;
        return kQnOk;
    }
    bool IsAsShotGenerated() override { return false; }
    int32_t GetModelId() override { return 300; }
    Property* GetProperty(color_mode) override { return nullptr; }

private:
    int32_t width_, height_;
    int32_t current_ = 0;
    QnPlanar plane_;
    std::vector<QnUserParameter*> versions_;
};

}  // namespace vexo_quenor::testing
