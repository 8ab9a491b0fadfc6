#pragma once
// The application's matching of developed images to the monitor. When the
// main window is initialised it chooses the display profile and prepares the
// transform from the internal working space (the raw engine's wide-gamut
// output, "Vexo_QRB_Internal.icc"); afterwards the document hands it each
// 8-bit display tile it has just converted, from the tile threads.
//
// The display profile is the configuration's monitor profile when that is
// switched on and its path is not empty; otherwise, or when that profile
// cannot be used, the display is taken as sRGB ("Vexo_sRGB.icc").

#include <atomic>
#include <cstdint>
#include <mutex>

#include "imageio/colour/XpCmmManager.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"

class BfDisplayCmm {
public:
    BfDisplayCmm();
    virtual ~BfDisplayCmm();
    BfDisplayCmm(const BfDisplayCmm&) = delete;
    BfDisplayCmm& operator=(const BfDisplayCmm&) = delete;

    // Main thread: chooses the profiles from the application's configuration
    // and prepares the transform; ready from then on. Prepares again with
    // the configuration of the moment when called again. Always 1.
    int32_t PrepareMonitorTransform();
    // Prepares for the given monitor profile directly (empty: the display is
    // sRGB); what PrepareMonitorTransform does once it has chosen. The
    // status of the preparation (a monitor profile that cannot be used says
    // why, and the display is matched to sRGB).
    int32_t PrepareForDisplayProfile(const XpStringT<char>& displayPath);

    // Any thread: transforms the rectangle of the pixel map in place once
    // ready. A rectangle with right < left answers right - left, one with
    // bottom < top answers bottom - top, and nothing is touched; otherwise
    // the status of the transform (0 before any preparation).
    int32_t TransformRect(XpPixmapBase* pixmap, const XpRectTemplate<long>& rect);

    bool IsReady() const { return m_ready.load(); }
    // Prepared with a transform: TransformRect changes pixels.
    bool IsMatching() const { return m_ready.load() && !m_manager.IsIdentity(); }
    // The profile the display was prepared for; empty when it is sRGB.
    XpStringT<char> GetDisplayProfilePath() const;
    XpCmmManager* GetManager() { return &m_manager; }

private:
    XpCmmManager m_manager;
    std::atomic<bool> m_ready{false};
    mutable std::mutex m_pathLock;
    XpStringT<char> m_displayPath;
};
