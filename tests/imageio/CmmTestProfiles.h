#pragma once
// ICC profiles for colour-matching tests, written with Little CMS itself,
// and the reference result of a transform made directly with Little CMS.

#include <lcms2.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::fixture {

// A temporary folder for the profiles, removed with the object.
class ProfileFolder {
public:
    ProfileFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-cmm-XXXXXX").string();
        if (mkdtemp(pattern.data())) m_path = pattern;
    }
    ~ProfileFolder()
    {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    ProfileFolder(const ProfileFolder&) = delete;
    ProfileFolder& operator=(const ProfileFolder&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// sRGB as Little CMS builds it.
inline bool WriteSrgbProfile(const std::string& path)
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    const bool ok = profile && cmsSaveProfileToFile(profile, path.c_str());
    if (profile) cmsCloseProfile(profile);
    return ok;
}

// A wide-gamut monitor: Adobe RGB (1998) primaries, D65 white, gamma 2.2.
inline bool WriteWideMonitorProfile(const std::string& path)
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    const bool ok = profile && cmsSaveProfileToFile(profile, path.c_str());
    if (profile) cmsCloseProfile(profile);
    return ok;
}

// A working space like the raw engine's: Wide Gamut RGB primaries, D65
// white, gamma 563/256.
inline bool WriteWideGamutProfile(const std::string& path)
{
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    const bool ok = profile && cmsSaveProfileToFile(profile, path.c_str());
    if (profile) cmsCloseProfile(profile);
    return ok;
}

// A grey profile: no use as a display profile for RGB pictures.
inline bool WriteGrayProfile(const std::string& path)
{
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), gamma);
    cmsFreeToneCurve(gamma);
    const bool ok = profile && cmsSaveProfileToFile(profile, path.c_str());
    if (profile) cmsCloseProfile(profile);
    return ok;
}

// The pixels transformed one at a time by a transform made here, from
// `source` (empty: built-in sRGB) to `target`, perceptual, alpha copied.
inline std::vector<uint8_t> ReferenceTransform(const std::string& source, const std::string& target,
                                               cmsUInt32Number format, const uint8_t* pixels,
                                               size_t pixelCount, size_t bytesPerPixel)
{
    cmsHPROFILE from = source.empty() ? cmsCreate_sRGBProfile() : cmsOpenProfileFromFile(source.c_str(), "r");
    cmsHPROFILE to = cmsOpenProfileFromFile(target.c_str(), "r");
    cmsHTRANSFORM transform = cmsCreateTransform(from, format, to, format, INTENT_PERCEPTUAL,
                                                 cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA);
    std::vector<uint8_t> out(pixels, pixels + pixelCount * bytesPerPixel);
    for (size_t i = 0; i < pixelCount; ++i)
        cmsDoTransform(transform, pixels + i * bytesPerPixel, out.data() + i * bytesPerPixel, 1);
    cmsDeleteTransform(transform);
    cmsCloseProfile(to);
    cmsCloseProfile(from);
    return out;
}

}  // namespace tavrin::fixture
