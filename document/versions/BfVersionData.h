#pragma once
// One version of a raw image: its development settings (with its name), a
// small thumbnail, the controller's cached rendering and the time it was
// made or last changed. Shared between threads (the render callback sets the
// thumbnail while the main thread edits), so every field is behind a lock
// and the getters hand out copies.

#include <cstdint>
#include <mutex>

#include "document/parameters/BfDevelopmentParameters.h"
#include "imageio/pixmap/XpPixmap.h"
#include "platform/data/XpDateTime.h"
#include "platform/sync/XpSharedPtr.h"

namespace vexo_quenor {
class IQnImage;
class QnUserParameter;
}  // namespace vexo_quenor

class BfVersionData {
public:
    static constexpr long kThumbnailWidth = 48;
    static constexpr long kThumbnailHeight = 32;

    BfVersionData() = default;
    virtual ~BfVersionData() = default;
    BfVersionData(const BfVersionData&) = delete;
    BfVersionData& operator=(const BfVersionData&) = delete;

    uint32_t GetId() const;
    void SetId(uint32_t id);

    BfDevelopmentParameters GetParameters() const;
    void SetParameters(const BfDevelopmentParameters& parameters);

    XpSharedPtr<XpPixmapBase> GetThumbnail() const;
    // Fits the source into 48 x 32 and keeps an RGBA copy of that size; a
    // source without pixels, or one that fits into less than a pixel, leaves
    // the thumbnail as it was.
    void SetThumbnail(const XpPixmapBase* source);

    XpSharedPtr<XpPixmapBase> GetCachedPixmap() const;
    // Keeps a copy of a source with pixels.
    void SetCachedPixmap(const XpPixmapBase* source);
    void ClearCachedPixmap();

    XpDateTime GetDateTime() const;
    void SetDateTime(const XpDateTime& dateTime);

    // Settings from the engine's version record, with the as-shot HVK values;
    // the date comes from the record's date text (invalid when it does not
    // parse). The colour modes offered are those of `image`, the image the
    // version is read from (none without one).
    void SetFromUserParameter(const vexo_quenor::QnUserParameter& parameter, uint32_t id, int32_t hvkMode,
                              int32_t hvkAnkle, int32_t hvkShoulder, int32_t hvkShadowDetail,
                              vexo_quenor::IQnImage* image);

    // Same id, parameters and date, the same thumbnail object and a copy of
    // the cached pixel map.
    XpSharedPtr<BfVersionData> Clone() const;

private:
    mutable std::mutex m_lock;
    uint32_t m_id = 0;
    BfDevelopmentParameters m_parameters;
    XpSharedPtr<XpPixmapBase> m_thumbnail;
    XpSharedPtr<XpPixmapBase> m_cachedPixmap;
    XpDateTime m_dateTime;
};
