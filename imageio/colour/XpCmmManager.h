#pragma once
// Colour matching of display pixel maps: a Little CMS transform from the
// internal working space (sRGB) to the display's profile, applied in place to
// rectangles of RGB or RGBA pixel maps (8 or 16 bits per sample).
//
// Preparing builds every transform it may need at once and publishes them
// as one immutable set; transforming takes a reference to the current set
// and only reads it (the transforms are made without Little CMS's pixel
// cache, which is what makes one transform safe to share between threads).
// So tile threads may transform while the main thread prepares again: each
// call uses either the old set or the new one, whole.

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "imageio/pixmap/XpPixmap.h"
#include "platform/strings/XpString.h"

// Statuses of the colour matching.
enum : int32_t {
    kXpCmmOk = 0,
    kXpCmmBadArgument = 0x8000,       // no pixel map, or one of another kind (YCbCr)
    kXpCmmProfileUnreadable = 0x8001, // a profile file that cannot be read or is not RGB
    kXpCmmTransformFailed = 0x8002,   // Little CMS could not join the two profiles
};

class XpCmmManager {
public:
    XpCmmManager();
    virtual ~XpCmmManager();
    XpCmmManager(const XpCmmManager&) = delete;
    XpCmmManager& operator=(const XpCmmManager&) = delete;

    // Prepares the transform from the internal profile to the display
    // profile. An empty internal path stands for sRGB; an empty display path,
    // or the internal path itself, means the display shows the working space
    // as it is (no transform). On failure the display is taken as the working
    // space too, and the status says why: 0, kXpCmmProfileUnreadable or
    // kXpCmmTransformFailed.
    int32_t PrepareTransform(const XpStringT<char>& internalPath,
                             const XpStringT<char>& displayPath);

    // Prepares the transform from a picture's own profile (its embedded
    // profile's bytes; none: sRGB) to the display profile (empty: the
    // display is sRGB). Unlike the working space, a picture's profile is
    // matched also to an sRGB display. No transform when both are sRGB; on
    // failure none either, with the status PrepareTransform gives.
    int32_t PrepareTransformFromProfileData(const std::vector<uint8_t>& sourceProfile,
                                            const XpStringT<char>& displayPath);

    // Transforms the rectangle of the pixel map in place; the part outside
    // the map is ignored. 0 (also when there is nothing to do), or
    // kXpCmmBadArgument for a missing map or one that is not RGB or RGBA.
    int32_t TransformRect(XpPixmapBase* pixmap, long left, long top, long width, long height);

    // True while no transform is prepared: pixels pass unchanged.
    bool IsIdentity() const;

    // The rendering intent of the transforms (Little CMS's perceptual).
    static const uint32_t kIntent;

private:
    struct Transforms;
    // Builds the set between the two profiles (owned by the caller) and
    // publishes it; without both, publishes none.
    int32_t Prepare(void* source, void* target);
    std::shared_ptr<const Transforms> Current() const;

    mutable std::mutex m_lock;  // guards only the pointer below
    std::shared_ptr<const Transforms> m_transforms;
};
