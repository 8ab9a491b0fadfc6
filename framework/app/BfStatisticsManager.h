#pragma once
// Usage statistics: how often each kind of edit was made. The application
// owns one; what is kept between runs and sent where belongs to the services
// that read these counters.

#include <array>
#include <atomic>
#include <cstdint>

enum class BfUsage : int {
    WhiteBalance,
    Color,
    Contrast,
    Brightness,
    Sharpness,
    NoiseReduction,
    ToneCurve,
    ToneLook,
    DistortionCorrection,
    HVK,
    HCDR,
    Shading,
    ColorAberrationCorrection,
    VersionCreate,
    VersionChangeCurrent,
    VersionDelete,
    CroppingRaw,
    CroppingTiff,
    CroppingJpeg,
    ViewLabelClick,
    ViewRatingClick,
    Count
};

class BfStatisticsManager {
public:
    virtual ~BfStatisticsManager() = default;

    void CountEditWhiteBalance() { Add(BfUsage::WhiteBalance); }
    void CountEditColor() { Add(BfUsage::Color); }
    void CountEditContrast() { Add(BfUsage::Contrast); }
    void CountEditBrightness() { Add(BfUsage::Brightness); }
    void CountEditSharpness() { Add(BfUsage::Sharpness); }
    void CountEditNoiseReduction() { Add(BfUsage::NoiseReduction); }
    void CountEditToneCurve() { Add(BfUsage::ToneCurve); }
    void CountEditToneLook() { Add(BfUsage::ToneLook); }
    void CountEditDistortionCorrection() { Add(BfUsage::DistortionCorrection); }
    void CountEditHVK() { Add(BfUsage::HVK); }
    void CountEditHCDR() { Add(BfUsage::HCDR); }
    void CountEditShading() { Add(BfUsage::Shading); }
    void CountEditColorAberrationCorrection() { Add(BfUsage::ColorAberrationCorrection); }
    void CountEditVersionCreate() { Add(BfUsage::VersionCreate); }
    void CountEditVersionChangeCurrent() { Add(BfUsage::VersionChangeCurrent); }
    void CountEditVersionDelete() { Add(BfUsage::VersionDelete); }
    // documentType 1 raw, 3 TIFF, any other JPEG.
    void CountEditCroppingAndInclination(int32_t documentType)
    {
        Add(documentType == 1   ? BfUsage::CroppingRaw
            : documentType == 3 ? BfUsage::CroppingTiff
                                : BfUsage::CroppingJpeg);
    }

    // Clicks on the label boxes and stars of the thumbnail grid.
    void CountViewLabelClick() { Add(BfUsage::ViewLabelClick); }
    void CountViewRatingClick() { Add(BfUsage::ViewRatingClick); }

    uint32_t GetCount(BfUsage usage) const
    {
        const int i = static_cast<int>(usage);
        return i >= 0 && i < kCount ? m_counts[i].load(std::memory_order_relaxed) : 0;
    }

protected:
    // Edits are counted from whichever thread runs them.
    virtual void Add(BfUsage usage) { m_counts[static_cast<int>(usage)].fetch_add(1, std::memory_order_relaxed); }

private:
    static constexpr int kCount = static_cast<int>(BfUsage::Count);
    std::array<std::atomic<uint32_t>, kCount> m_counts{};
};
