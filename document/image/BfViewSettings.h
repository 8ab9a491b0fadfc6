#pragma once
// The per-document display state of the edit window: zoom, visible
// rectangle, two panes, white-balance pick mode and display warnings. The
// main thread writes it while the development and delivery threads read it,
// so every field is atomic and the rectangle is guarded by a lock.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/geometry/XpRect.h"

class BfViewSettings {
public:
    static constexpr double kMaxZoomRatio = 4.0;
    static constexpr double kMinZoomRatio = 0.06;

    BfViewSettings() = default;
    virtual ~BfViewSettings() = default;
    BfViewSettings(const BfViewSettings&) = delete;
    BfViewSettings& operator=(const BfViewSettings&) = delete;

    // The ratio at which the whole image fits the window, written by the
    // image view when it fits the image. Starts at the smallest zoom step.
    double GetFitRatio() const { return m_fitRatio.load(); }
    void SetFitRatio(double ratio) { m_fitRatio.store(ratio); }

    double GetZoomRatio() const { return m_zoomRatio.load(); }
    // Stores the smaller of the ratio and 4.0.
    void SetZoomRatio(double ratio);
    void PushZoomRatio(double ratio) { SetZoomRatio(ratio); }
    bool CanZoomIn() const { return GetZoomRatio() < kMaxZoomRatio; }
    // True while the zoom is above the smaller of 6 percent and the fit ratio.
    bool CanZoomOut() const;

    int32_t GetZoomMode() const { return m_zoomMode.load(); }
    void SetZoomMode(int32_t mode) { m_zoomMode.store(mode); }

    // A copy: the rectangle may change on another thread.
    XpRectTemplate<long> GetViewRect() const;
    void SetViewRect(const XpRectTemplate<long>& rect);

    bool IsTwoPane() const { return m_twoPane.load(); }
    void SetTwoPane(bool twoPane) { m_twoPane.store(twoPane); }

    // 0 none, 1 gray-point mode chosen, 2 picking a gray point, 3 picking a gray area.
    int32_t GetPickMode() const { return m_pickMode.load(); }
    void SetPickMode(int32_t mode) { m_pickMode.store(mode); }

    // Bits: 1 shadow clipping, 2 highlight clipping, 4 out of gamut.
    int32_t GetDisplayWarnings() const { return m_displayWarnings.load(); }
    void SetDisplayWarnings(int32_t warnings) { m_displayWarnings.store(warnings); }

private:
    std::atomic<double> m_fitRatio{kMinZoomRatio};
    std::atomic<double> m_zoomRatio{0.2};
    std::atomic<int32_t> m_zoomMode{0};
    mutable std::mutex m_rectLock;
    XpRectTemplate<long> m_viewRect;
    std::atomic<bool> m_twoPane{false};
    std::atomic<int32_t> m_pickMode{0};
    std::atomic<int32_t> m_displayWarnings{0};
};
