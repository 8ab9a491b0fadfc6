// Builds the program's own ICC profiles with Little CMS:
//   make_icc <output folder>
// writes "Vexo_sRGB.icc", "Vexo_QRB_Internal.icc", "Vexo_AdobeRGB_1998.icc" and
// "WideGamutRGB.icc" there. Each is a version 2.1 display (matrix/shaper) profile whose
// description is the text the program compares when it meets the profile embedded in a file.
// The creation date is fixed, so the bytes are the same on every build. Each file is written to
// a temporary file beside the target and renamed over it.

#include <lcms2.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

struct ProfileRecipe {
    const char* file;
    const char* description;
    cmsCIExyY white;
    cmsCIExyYTRIPLE primaries;
    bool srgbCurve;  // the sRGB transfer curve, else a pure gamma
    double gamma;
};

// The parametric form of the sRGB transfer curve (IEC 61966-2-1).
cmsToneCurve* BuildSrgbCurve()
{
    const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// Sets a text tag: for a version 2 profile Little CMS stores the description as a text
// description and the copyright as plain text.
bool SetText(cmsHPROFILE profile, cmsTagSignature tag, const char* text)
{
    cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
    if (!mlu) return false;
    const bool ok = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(profile, tag, mlu);
    cmsMLUfree(mlu);
    return ok;
}

bool Build(const ProfileRecipe& recipe, const std::string& folder)
{
    cmsToneCurve* curve =
        recipe.srgbCurve ? BuildSrgbCurve() : cmsBuildGamma(nullptr, recipe.gamma);
    if (!curve) return false;
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&recipe.white, &recipe.primaries, curves);
    cmsFreeToneCurve(curve);
    if (!profile) return false;

    cmsSetProfileVersion(profile, 2.1);
    cmsSetDeviceClass(profile, cmsSigDisplayClass);
    cmsSetHeaderRenderingIntent(profile, INTENT_PERCEPTUAL);
    bool ok = SetText(profile, cmsSigProfileDescriptionTag, recipe.description) &&
              SetText(profile, cmsSigCopyrightTag, "No copyright, use freely");

    cmsUInt32Number size = 0;
    std::vector<uint8_t> bytes;
    if (ok && cmsSaveProfileToMem(profile, nullptr, &size) && size >= 128) {
        bytes.resize(size);
        ok = cmsSaveProfileToMem(profile, bytes.data(), &size) != 0;
    } else {
        ok = false;
    }
    cmsCloseProfile(profile);
    if (!ok) return false;

    // Creation date (bytes 24 to 35, six big-endian 16-bit numbers): 2026-01-01 00:00:00.
    const uint16_t date[6] = {2026, 1, 1, 0, 0, 0};
    for (int i = 0; i < 6; ++i) {
        bytes[24 + 2 * i] = static_cast<uint8_t>(date[i] >> 8);
        bytes[25 + 2 * i] = static_cast<uint8_t>(date[i]);
    }
    return WriteFile(folder + "/" + recipe.file, bytes);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_icc <output folder>\n";
        return 2;
    }
    const std::string folder = argv[1];
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyY d50 = {0.3457, 0.3585, 1.0};
    const cmsCIExyYTRIPLE srgb = {{0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
    const cmsCIExyYTRIPLE adobe = {{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
    const cmsCIExyYTRIPLE wide = {{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    // Adobe RGB and Wide Gamut RGB use the gamma 563/256.
    const double gamma = 2.19921875;
    const ProfileRecipe recipes[] = {
        {"Vexo_sRGB.icc", "sRGB IEC61966-2.1", d65, srgb, true, 0.0},
        // The internal working space is the raw engine's output: the Wide
        // Gamut RGB primaries with a D65 white (the engine's conversions to
        // sRGB and Adobe RGB keep neutrals neutral) and the engine's
        // transfer curve x^(256/563), i.e. gamma 563/256.
        {"Vexo_QRB_Internal.icc", "Vexo QRB Internal RGB", d65, wide, false, gamma},
        {"Vexo_AdobeRGB_1998.icc", "Adobe RGB 1998 (Vexo Corporation)", d65, adobe, false, gamma},
        {"WideGamutRGB.icc", "Wide Gamut RGB", d50, wide, false, gamma},
    };
    for (const ProfileRecipe& recipe : recipes) {
        if (!Build(recipe, folder)) {
            std::cerr << "make_icc: cannot write " << folder << "/" << recipe.file << "\n";
            return 1;
        }
    }
    return 0;
}
