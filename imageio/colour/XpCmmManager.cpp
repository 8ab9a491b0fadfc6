/*
 * Joins two ICC profiles through Little CMS into one transform per supported pixel kind and runs
 * the matching one over a clipped rectangle of a pixel map. Both public prepare methods end in
 * Prepare, which builds the set without the lock and then swaps the shared pointer. TransformRect
 * takes its own reference through Current, so a swap in mid-transform leaves that call's set
 * alive. A null set means identity.
 */
#include "imageio/colour/XpCmmManager.h"

#include <lcms2.h>

#include <algorithm>

namespace {

struct ProfileCloser {
    void operator()(void* profile) const
    {
        if (profile) cmsCloseProfile(profile);
    }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// A file that cannot be opened gives a null Profile; both callers test for it before Prepare.
Profile OpenProfile(const XpStringT<char>& path)
{
    if (path.IsEmpty()) return Profile(cmsCreate_sRGBProfile());
    return Profile(cmsOpenProfileFromFile(path.GetBuffer(), "r"));
}

// The pixel kinds a display pixel map may have.
enum Kind { kRgb8, kRgba8, kRgba8Premultiplied, kRgb16, kRgba16, kRgba16Premultiplied, kKinds };

// Indexed by Kind, so the order here must follow the enumerators.
constexpr cmsUInt32Number kFormats[kKinds] = {TYPE_RGB_8,  TYPE_RGBA_8,  TYPE_RGBA_8_PREMUL,
                                              TYPE_RGB_16, TYPE_RGBA_16, TYPE_RGBA_16_PREMUL};

}  // namespace

const uint32_t XpCmmManager::kIntent = INTENT_PERCEPTUAL;

// The handles start null, so a set whose building stopped halfway can be destroyed like a full
// one.
struct XpCmmManager::Transforms {
    cmsHTRANSFORM handles[kKinds] = {};
    ~Transforms()
    {
        for (cmsHTRANSFORM handle : handles)
            if (handle) cmsDeleteTransform(handle);
    }
};

XpCmmManager::XpCmmManager() = default;
XpCmmManager::~XpCmmManager() = default;

std::shared_ptr<const XpCmmManager::Transforms> XpCmmManager::Current() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_transforms;
}

bool XpCmmManager::IsIdentity() const { return !Current(); }

int32_t XpCmmManager::PrepareTransform(const XpStringT<char>& internalPath,
                                       const XpStringT<char>& displayPath)
{
    if (displayPath.IsEmpty() || displayPath == internalPath) return Prepare(nullptr, nullptr);
    const Profile source = OpenProfile(internalPath);
    const Profile target = OpenProfile(displayPath);
    if (!source || !target) {
        // Withdraws the previous set, which would otherwise go on converting for the earlier
        // profiles.
        Prepare(nullptr, nullptr);
        return kXpCmmProfileUnreadable;
    }
    // Both profiles close on return; a finished Little CMS transform no longer needs them.
    return Prepare(source.get(), target.get());
}

int32_t XpCmmManager::PrepareTransformFromProfileData(const std::vector<uint8_t>& sourceProfile,
                                                      const XpStringT<char>& displayPath)
{
    if (sourceProfile.empty() && displayPath.IsEmpty()) return Prepare(nullptr, nullptr);
    const Profile source(sourceProfile.empty()
                             ? cmsCreate_sRGBProfile()
                             : cmsOpenProfileFromMem(sourceProfile.data(), cmsUInt32Number(sourceProfile.size())));
    const Profile target = OpenProfile(displayPath);
    if (!source || !target) {
        Prepare(nullptr, nullptr);
        return kXpCmmProfileUnreadable;
    }
    return Prepare(source.get(), target.get());
}

int32_t XpCmmManager::Prepare(void* source, void* target)
{
    std::shared_ptr<Transforms> prepared;
    int32_t status = kXpCmmOk;
    if (source && target) {
        // All kinds are RGB on both sides, so a grey or CMYK profile is refused before any
        // transform is made.
        if (cmsGetColorSpace(source) != cmsSigRgbData || cmsGetColorSpace(target) != cmsSigRgbData) {
            status = kXpCmmProfileUnreadable;
        } else {
            prepared = std::make_shared<Transforms>();
            // No pixel cache: the cache is the one part of a transform that
            // changes while it runs, and tile threads share the transform.
            const cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA;
            for (int kind = 0; kind < kKinds && status == kXpCmmOk; ++kind) {
                // Input and output share one format because TransformRect writes the result over
                // its source. If kRgb16 (index 3) fails, the loop ends and the reset below frees
                // the three handles already made.
                prepared->handles[kind] =
                    cmsCreateTransform(source, kFormats[kind], target, kFormats[kind], kIntent, flags);
                if (!prepared->handles[kind]) status = kXpCmmTransformFailed;
            }
            if (status != kXpCmmOk) prepared.reset();
        }
    }
    // Declared outside the locked block so that the old transforms, if this was their last
    // reference, are deleted after the lock is released.
    std::shared_ptr<const Transforms> old;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        old = std::move(m_transforms);
        m_transforms = std::move(prepared);
    }
    // The old set goes with the last transform still using it.
    return status;
}

int32_t XpCmmManager::TransformRect(XpPixmapBase* pixmap, long left, long top, long width,
                                    long height)
{
    if (!pixmap) return kXpCmmBadArgument;
    const int samples = pixmap->GetSamplesPerPixel(0);
    const int bits = pixmap->GetBitsPerSample(0);
    const int mask = pixmap->GetChannelMask(0);
    const bool rgb = mask == (kXpChannelRed | kXpChannelGreen | kXpChannelBlue);
    const bool rgba = mask == (kXpChannelRed | kXpChannelGreen | kXpChannelBlue | kXpChannelAlpha);
    // Tested before the identity check, so an unsuitable map is refused even while no transform is
    // prepared.
    if ((!rgb && !rgba) || (bits != 8 && bits != 16)) return kXpCmmBadArgument;

    const std::shared_ptr<const Transforms> transforms = Current();
    if (!transforms) return kXpCmmOk;

    const XpPlaneBase* plane = pixmap->GetPlane(0);
    if (!plane || !plane->data || width <= 0 || height <= 0) return kXpCmmOk;
    // Only the part of the rectangle inside the map.
    const long x0 = std::max(left, 0L);
    const long y0 = std::max(top, 0L);
    // With left -10, width 50 and a plane 30 wide, x0 is 0 and x1 is min(40, 30) = 30.
    const long x1 = std::min(left + width, plane->width);
    const long y1 = std::min(top + height, plane->height);
    if (x0 >= x1 || y0 >= y1) return kXpCmmOk;

    // Premultiplied maps need their own formats, as their colour samples are already scaled by
    // alpha.
    Kind kind;
    if (rgb)
        kind = bits == 8 ? kRgb8 : kRgb16;
    else if (pixmap->IsAlphaPremultiplied())
        kind = bits == 8 ? kRgba8Premultiplied : kRgba16Premultiplied;
    else
        kind = bits == 8 ? kRgba8 : kRgba16;

    // A 16-bit RGBA pixel takes 4 * 2 = 8 bytes.
    const long bytesPerPixel = long(samples) * (bits / 8);
    const long rowBytes = plane->rowBytes;
    uint8_t* first = plane->data + y0 * rowBytes + x0 * bytesPerPixel;
    // Rows advance by the plane's full row size, so pixels beside the rectangle stay untouched.
    cmsDoTransformLineStride(transforms->handles[kind], first, first, cmsUInt32Number(x1 - x0),
                             cmsUInt32Number(y1 - y0), cmsUInt32Number(rowBytes),
                             cmsUInt32Number(rowBytes), 0, 0);
    return kXpCmmOk;
}
