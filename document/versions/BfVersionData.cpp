/*
 * Holds one version's data behind a mutex and hands it out as copies or shared pointers. The slow
 * work of a setter (scaling a thumbnail, cloning a pixmap, parsing a record) runs on locals first,
 * and the lock is taken just to store the result. Clone differs: it copies the cached pixmap with
 * the lock held. The mutex is not recursive, so code holding it must not call another locking
 * method of the same object.
 */
#include "document/versions/BfVersionData.h"

#include "imageio/pixmap/XpPixmapTools.h"
#include "platform/geometry/XpRect.h"
#include "quenor/api/QnUserParameter.h"
#include "quenor/container/QnImage.h"

namespace {

constexpr int32_t kStyleCount = 18;

}  // namespace

uint32_t BfVersionData::GetId() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_id;
}

void BfVersionData::SetId(uint32_t id)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_id = id;
}

BfDevelopmentParameters BfVersionData::GetParameters() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_parameters;
}

void BfVersionData::SetParameters(const BfDevelopmentParameters& parameters)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_parameters = parameters;
}

XpSharedPtr<XpPixmapBase> BfVersionData::GetThumbnail() const
{
    // The lock covers copying the pointer, not the pixels. SetThumbnail swaps in a new pixmap
    // instead of redrawing the old one, so a picture already handed out does not change under its
    // holder.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_thumbnail;
}

void BfVersionData::SetThumbnail(const XpPixmapBase* source)
{
    const auto* rgba = dynamic_cast<const XpPixmapRGBA8*>(source);
    if (!rgba || !rgba->GetData()) return;
    long width = 0;
    long height = 0;
    XpRectTemplate<long>::GetFitRect(rgba->GetWidth(), rgba->GetHeight(), kThumbnailWidth, kThumbnailHeight,
                                     &width, &height);
    // A very long source, say 10000 x 100, scales by 0.0048 to 48 x 0.48, so a side can come out
    // as 0.
    if (width < 1 || height < 1) return;
    XpSharedPtr<XpPixmapRGBA8> thumbnail(new XpPixmapRGBA8);
    if (thumbnail->Create(width, height) != kXpPixmapOk) return;
    if (XpPixmapTools::ResizePixmapTo(thumbnail.get(), rgba) != kXpPixmapOk) return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_thumbnail = thumbnail;
}

XpSharedPtr<XpPixmapBase> BfVersionData::GetCachedPixmap() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_cachedPixmap;
}

void BfVersionData::SetCachedPixmap(const XpPixmapBase* source)
{
    if (!source || !source->GetData()) return;
    XpSharedPtr<XpPixmapBase> copy(source->Clone());
    // When the clone fails, the earlier cached pixmap stays.
    if (!copy) return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_cachedPixmap = copy;
}

void BfVersionData::ClearCachedPixmap()
{
    // Declared before the lock, so it is destroyed after the unlock; if it held the last
    // reference, the pixels are freed without blocking other threads.
    XpSharedPtr<XpPixmapBase> released;
    std::lock_guard<std::mutex> lock(m_lock);
    released = m_cachedPixmap;
    m_cachedPixmap.reset();
}

XpDateTime BfVersionData::GetDateTime() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_dateTime;
}

void BfVersionData::SetDateTime(const XpDateTime& dateTime)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_dateTime = dateTime;
}

void BfVersionData::SetFromUserParameter(const vexo_quenor::QnUserParameter& parameter, uint32_t id,
                                         int32_t hvkMode, int32_t hvkAnkle, int32_t hvkShoulder,
                                         int32_t hvkShadowDetail, vexo_quenor::IQnImage* image)
{
    BfDevelopmentParameters parameters;
    parameters.SetUserParameter(parameter, hvkMode, hvkAnkle, hvkShoulder, hvkShadowDetail);
    if (image)
        for (int32_t style = 0; style < kStyleCount; ++style)
            if (image->HasStyle(style)) parameters.AddColorModeData(style, 0);

    // The record's text need not be terminated.
    char text[vexo_quenor::QnUserParameter::kTextLength + 1] = {};
    // The buffer is zeroed and one character longer than the record's text, so it ends in a null
    // even when the text fills its field.
    for (int i = 0; i < vexo_quenor::QnUserParameter::kTextLength; ++i) text[i] = parameter.VersionDate[i];
    XpDateTime date;
    if (!date.ParseDateTime(text, "%04d:%02d:%02d %02d:%02d:%02d")) date = XpDateTime();

    // Id, settings and date change in one locked step, so a concurrent Clone copies either the old
    // three or the new three. The thumbnail and cached pixmap are left alone.
    std::lock_guard<std::mutex> lock(m_lock);
    m_parameters = parameters;
    m_id = id;
    m_dateTime = date;
}

XpSharedPtr<BfVersionData> BfVersionData::Clone() const
{
    XpSharedPtr<BfVersionData> copy(new BfVersionData);
    // Locking the source is enough: no other thread can reach the new copy yet.
    std::lock_guard<std::mutex> lock(m_lock);
    copy->m_id = m_id;
    copy->m_parameters = m_parameters;
    copy->m_thumbnail = m_thumbnail;
    if (m_cachedPixmap) copy->m_cachedPixmap = XpSharedPtr<XpPixmapBase>(m_cachedPixmap->Clone());
    copy->m_dateTime = m_dateTime;
    return copy;
}
