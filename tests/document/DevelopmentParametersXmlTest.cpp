/*
 * Exercises how a set of development parameters is saved to and loaded from its XML form. Most
 * cases follow one path: a known set is saved into an in-memory dictionary, one edit damages or
 * alters it, and a differently filled set loads the result, so a check can tell values read from
 * the file from values left alone or carried over. Status and dialogs show whether the load
 * counted as a failure. Other cases go through real files in a scratch folder. The recording
 * services must exist before a load, because their constructor empties the shared dialog list and
 * installs the hooks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include "document/parameters/BfDevelopmentParameters.h"
#include "platform/data/XpIniElement.h"
#include "tests/document/DevelopmentTestSupport.h"

using vexo_quenor::QnToneCurve;
using vexo_quenor::QnUserParameter;

namespace {

// The status that a refused Save or Load returns. As an int32_t this is positive 32768, so a test
// for a negative status would miss it.
constexpr int32_t kInvalid = 0x8000;

// The starting point of the conversion cases. Saturation 1 and
// HVKShadowDetail 1 are values that every field they are carried into
// accepts, so the carried values survive range checks and show.
BfDevelopmentParameters BaseSet() {
    BfDevelopmentParameters set;
    devtest::FillEveryField(&set);
    QnUserParameter& b = *set.GetUserParameter();
    // Saturation is read just before Contrast, so this 1 is what spreads when a case removes the
    // Contrast key.
    b.Saturation = 1;
    b.HVKShadowDetail = 1;
    // Kept different from HVKShadowDetail: when a broken chain hands the shadow value on, the flag
    // turns from 0 to 1 and the carry can be seen.
    b.FlagHueTurnBlock = 0;
    return set;
}

// Returns void because ASSERT_EQ needs a void function. A failure here ends the helper alone and
// the calling test goes on, though it is still reported as failed.
void SaveBase(XpIniDict* dict) {
    ASSERT_EQ(BaseSet().Save(dict), 0);
}

// Removes the old element first so that the new one can have another type at the same path. Add's
// status is checked but Remove's outcome is not. The trailing path in the message names the key
// that could not be added.
void Replace(XpIniDict* dict, const char* path, int32_t type, int64_t value = 0) {
    dict->Remove(path);
    ASSERT_EQ(dict->Add(path, type, value), 0) << path;
}

// Takes 64 bits so that a case can store integers that do not fit the 32-bit fields they are
// loaded into.
void SetInt(XpIniDict* dict, const char* path, int64_t value) {
    Replace(dict, path, kXpIniTypeInt, value);
}

// Replace passes its value as an integer, which would cut a fraction off, so the element is
// created holding 0 and the real number is set on it afterwards.
void SetReal(XpIniDict* dict, const char* path, double value) {
    Replace(dict, path, kXpIniTypeReal);
    dict->Get(path)->SetReal(value);
}

// A set that differs from every value the base file holds, so that a test
// sees which fields a load assigned.
BfDevelopmentParameters Target() {
    BfDevelopmentParameters set;
    set.SetName("before");
    set.GetUserParameter()->DistortionCorrection = 1;
    set.SetShadingCorrection(10, 20, 30);
    set.NrOption = 1;
    return set;
}

// The shell's "command -v" exits with 0 when it finds the program, and system() then returns 0.
// Its output is discarded to keep the test log readable.
bool XmllintAvailable() {
    return std::system("command -v xmllint >/dev/null 2>&1") == 0;
}

TEST(DevelopmentParametersXmlTest, SettingsFileRoundTripsAndIsWellFormed) {
    devtest::RecordingServices services;
    devtest::TempDir dir;
    const std::string path = dir / "Warm portrait.xml";
    BfDevelopmentParameters source;
    devtest::FillEveryField(&source);

    ASSERT_EQ(BfSaveSerializableToFile(&source, path.c_str()), 0);
    // Saving again replaces the file whole and leaves nothing else behind.
    ASSERT_EQ(BfSaveSerializableToFile(&source, path.c_str()), 0);
    // Counts directory entries by walking from the first to the end iterator. A temporary file
    // left over from either save would make this 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);

    XpIniDict dict;
    ASSERT_EQ(dict.Load(path.c_str()), 0);
    int32_t count = 0;
    ASSERT_TRUE(XpSerialize::ReadInt(
        &dict, "DevelopmentParameters/ToneCurve_Y/ToneCurve/ControlPointCount", &count));
    // Curve 3 is filled with its two end points and four more (i from 0 to 3), which gives 6.
    // Reading the count by its path also ties the key ToneCurve_Y to curve index 3.
    EXPECT_EQ(count, 6);
    BfDevelopmentParameters loaded;
    ASSERT_EQ(loaded.Load(&dict), 0);

    BfDevelopmentParameters expected(source);
    // The source holds 3 here, so without this line the comparison would expect a value that
    // loading drops.
    expected.GetUserParameter()->EffectMode = 0;  // never read back
    EXPECT_TRUE(loaded.HasSameSettings(expected));
    EXPECT_EQ(loaded.GetName(), "Portrait, warm");
    EXPECT_EQ(loaded.NrOption, 2);
    // A loaded curve must be ready for lookups: its table is built and no change is waiting to be
    // worked in.
    for (int c = 0; c < 4; ++c) {
        EXPECT_TRUE(loaded.GetToneCurve(c)->HasTable()) << c;
        EXPECT_FALSE(loaded.GetToneCurve(c)->IsDirty()) << c;
    }
    EXPECT_TRUE(services.dialogs.empty());

    // The skip comes last so that the checks above have already run. A machine without xmllint
    // loses just the outside opinion on well-formedness.
    if (!XmllintAvailable()) GTEST_SKIP() << "xmllint is not installed";
    // The single quotes keep the space in "Warm portrait.xml" from splitting the path into two
    // shell arguments.
    EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
}

// Versions read from raw files may carry more curve points than the curve
// editor makes; such a set must come back whole.
TEST(DevelopmentParametersXmlTest, LongCurveFromARawFileRoundTrips) {
    BfDevelopmentParameters source;
    QnToneCurve* curve = source.GetToneCurve(1);
    // The x values run from 1/64 to 40/64, so they meet neither end point. Both i/64 and its
    // square, i*i/4096, are exact binary fractions even at single precision, which lets the points
    // be compared for equality after the round trip.
    for (int i = 1; i <= 40; ++i) curve->AddPoint(i / 64.0, (i / 64.0) * (i / 64.0));
    // 40 added points and the 2 end points a new curve has. If the curve refused a point, the test
    // would stop here and not go on to compare a shorter curve.
    ASSERT_EQ(curve->GetPointCount(), 42);
    XpIniDict dict;
    ASSERT_EQ(source.Save(&dict), 0);
    BfDevelopmentParameters loaded;
    ASSERT_EQ(loaded.Load(&dict), 0);
    EXPECT_EQ(loaded.GetToneCurve(1)->GetPoints(), curve->GetPoints());
}

TEST(DevelopmentParametersXmlTest, DistortionKeyOnlyForARealChoice) {
    // The values 0, 3 and -1 surround the two real choices on both sides. For them Save still
    // succeeds and simply leaves the key out.
    for (int32_t value : {0, 1, 2, 3, -1}) {
        XpDevelopmentParameters set;
        set.GetUserParameter()->DistortionCorrection = value;
        XpIniDict dict;
        ASSERT_EQ(set.Save(&dict), 0);
        const bool written =
            dict.Get("DevelopmentParameters/Adjuster/DistortionCorrection") != nullptr;
        EXPECT_EQ(written, value == 1 || value == 2) << value;
    }
}

TEST(DevelopmentParametersXmlTest, SaveIntoOccupiedParentFails) {
    XpDevelopmentParameters set;
    XpIniDict dict;
    // A string sits where Save needs its root dictionary. Save has to report this, as it does for
    // a null target, and not write over the element.
    ASSERT_EQ(dict.Add("DevelopmentParameters", kXpIniTypeString, 0), 0);
    EXPECT_EQ(set.Save(&dict), kInvalid);
    EXPECT_EQ(set.Save(nullptr), kInvalid);
}

// One row of a table-driven test: edit alters a freshly saved base dictionary, status is what Load
// must then return, and check looks at the set after the load, also when that load failed. Some
// check functions capture the base set by reference, so it has to outlive the table.
struct ConversionCase {
    const char* name;
    std::function<void(XpIniDict*)> edit;
    int32_t status;
    std::function<void(const BfDevelopmentParameters&)> check;
};

TEST(DevelopmentParametersXmlTest, ConversionRules) {
    const BfDevelopmentParameters base = BaseSet();
    const ConversionCase cases[] = {
        {"complete file", [](XpIniDict*) {}, 0,
         [&](const BfDevelopmentParameters& s) {
             BfDevelopmentParameters expected(base);
             expected.GetUserParameter()->EffectMode = 0;
             EXPECT_TRUE(s.HasSameSettings(expected));
             EXPECT_EQ(s.GetName(), base.GetName());
             EXPECT_EQ(s.NrOption, 2);
         }},
        {"missing key carried forward",
         [](XpIniDict* d) { d->Remove("DevelopmentParameters/Adjuster/Contrast"); }, kInvalid,
         [](const BfDevelopmentParameters& s) {
             // A missing required key does not stop the load at once. Each following required
             // field receives the last value that was read, and the load reports failure at the
             // end, so the set is left partly changed.
             const QnUserParameter& b = *s.GetUserParameter();
             EXPECT_EQ(b.Saturation, 1);
             // Every later field of the group takes the last value read.
             for (int32_t v :
                  {b.Contrast, b.Exposure, b.Hue, b.ApConGain, b.OverShoot, b.UnderShoot,
                   b.Threshold, b.enableNR, b.enableHVK, b.HVKAnkle, b.HVKShoulder})
                 EXPECT_EQ(v, 1);
             // ... the noise-reduction amounts rounded toward 0,
             EXPECT_EQ(b.nrGain, 0);
             // These amounts are kept even: the carried 1 becomes 1 / 2 * 2 = 0.
             EXPECT_EQ(b.nrEdge, 0);
             EXPECT_EQ(b.nrChroma, 0);
             // the high-colour flag the shadow value, the gray point the
             // distortion value; the curves are not read, the name stays.
             EXPECT_EQ(b.HVKShadowDetail, 1);
             EXPECT_EQ(b.FlagHueTurnBlock, 1);
             EXPECT_EQ(b.DistortionCorrection, 2);
             for (int32_t v : {b.GrayPointX0, b.GrayPointY0, b.GrayPointX1, b.GrayPointY1})
                 EXPECT_EQ(v, 2);
             EXPECT_TRUE(b.AllCurvesIdentity());
             EXPECT_EQ(s.GetName(), "before");
             EXPECT_EQ(s.NrOption, 1);  // a failed load leaves the option
             // The shading correction is still taken from the file after the chain has broken: 65
             // is the saved radius, where the target set started with 10.
             int32_t r = 0, c = 0, p = 0;
             s.GetShadingCorrection(&r, &c, &p);
             EXPECT_EQ(r, 65);
         }},
        {"no name", [](XpIniDict* d) { d->Remove("DevelopmentParameters/Name"); }, kInvalid,
         [](const BfDevelopmentParameters& s) {
             // The name comes before the numbers, so when it is missing no value has been read yet
             // and the chain carries 0. HVKShadowDetail and DistortionCorrection are still read
             // from the file, and each starts a new carried value for the fields behind it: 1 for
             // the flag, 2 for the gray points.
             const QnUserParameter& b = *s.GetUserParameter();
             EXPECT_EQ(b.ColorModeByNum, 0);
             EXPECT_EQ(b.WhiteBalanceMode, 0);
             EXPECT_EQ(b.ColorTemperature, 2100);  // 0, brought into range
             EXPECT_EQ(b.Exposure, 0);
             EXPECT_EQ(b.HVKShoulder, 0);
             EXPECT_EQ(b.HVKShadowDetail, 1);
             EXPECT_EQ(b.FlagHueTurnBlock, 1);
             EXPECT_EQ(b.GrayPointX0, 2);
             EXPECT_TRUE(b.AllCurvesIdentity());
             EXPECT_EQ(s.GetName(), "before");
         }},
        {"odd noise-reduction gain moves toward 0",
         [](XpIniDict* d) {
             // 7 and -7 show that rounding goes toward 0 on both sides. Clearing the lowest bit
             // would also turn 7 into 6, but would turn -7 into -8. The even 8 has to pass
             // unchanged.
             SetInt(d, "DevelopmentParameters/Adjuster/nrGain", 7);
             SetInt(d, "DevelopmentParameters/Adjuster/nrEdge", -7);
             SetInt(d, "DevelopmentParameters/Adjuster/nrChroma", 8);
         },
         0,
         [](const BfDevelopmentParameters& s) {
             EXPECT_EQ(s.GetUserParameter()->nrGain, 6);
             EXPECT_EQ(s.GetUserParameter()->nrEdge, -6);
             EXPECT_EQ(s.GetUserParameter()->nrChroma, 8);
         }},
        {"effect mode ignored",
         [](XpIniDict* d) { SetInt(d, "DevelopmentParameters/Adjuster/EffectMode", 9); }, 0,
         [](const BfDevelopmentParameters& s) { EXPECT_EQ(s.GetUserParameter()->EffectMode, 0); }},
        {"distortion value other than 1 or 2 ignored",
         [](XpIniDict* d) { SetInt(d, "DevelopmentParameters/Adjuster/DistortionCorrection", 3); },
         0, [](const BfDevelopmentParameters& s) { EXPECT_EQ(s.GetDistortionCorrection(), 1); }},
        {"shadow detail optional",
         [](XpIniDict* d) { d->Remove("DevelopmentParameters/Adjuster/HVKShadowDetail"); }, 0,
         [](const BfDevelopmentParameters& s) {
             // A missing shadow value is no failure and reads as 0. The chain stays whole, so the
             // flag behind it is still read from the file.
             EXPECT_EQ(s.GetUserParameter()->HVKShadowDetail, 0);
             EXPECT_EQ(s.GetUserParameter()->FlagHueTurnBlock, 0);
         }},
        {"missing curve dictionary",
         [](XpIniDict* d) { d->Remove("DevelopmentParameters/ToneCurve_G"); }, kInvalid,
         [&](const BfDevelopmentParameters& s) {
             // Curves are read in index order and reading stops at the first missing dictionary.
             // Curve 0 has been loaded by then, while 2 and 3 stay identity although the file
             // holds them.
             EXPECT_EQ(s.GetToneCurve(0)->GetPoints(), base.GetToneCurve(0)->GetPoints());
             for (int c = 1; c < 4; ++c) EXPECT_TRUE(s.GetToneCurve(c)->IsIdentity()) << c;
         }},
        {"curve of one point left as it is",
         [](XpIniDict* d) {
             SetInt(d, "DevelopmentParameters/ToneCurve_B/ToneCurve/ControlPointCount", 1);
         },
         0,
         [](const BfDevelopmentParameters& s) {
             // One point cannot describe a curve, so the identity curve stays. Its table must
             // still be built, as for a curve that was loaded.
             EXPECT_TRUE(s.GetToneCurve(2)->IsIdentity());
             EXPECT_TRUE(s.GetToneCurve(2)->HasTable());
             EXPECT_FALSE(s.GetToneCurve(2)->IsDirty());
         }},
        {"count above the points present",
         [](XpIniDict* d) {
             // G holds 4 points; claim 6.
             SetInt(d, "DevelopmentParameters/ToneCurve_G/ToneCurve/ControlPointCount", 6);
         },
         0,
         [&](const BfDevelopmentParameters& s) {
             // The curve is made of the points there are: no phantom (0, 0)
             // point darkens the channel.
             EXPECT_EQ(s.GetToneCurve(1)->GetPoints(), base.GetToneCurve(1)->GetPoints());
         }},
        {"points out of x order",
         [](XpIniDict* d) {
             // G's points written last first.
             const char* p = "DevelopmentParameters/ToneCurve_G/ToneCurve/ControlPoint";
             // The four points of G in reverse: the x values fall from 1 to 0 and each y stays
             // with its own x, so sorting must give back exactly the base curve.
             const double xs[] = {1.0, 0.25, 0.125, 0.0};
             const double ys[] = {0.875, 0.40625, 0.28125, 0.0625};
             for (int i = 0; i < 4; ++i) {
                 SetReal(d, (p + std::to_string(i) + "/X").c_str(), xs[i]);
                 SetReal(d, (p + std::to_string(i) + "/Y").c_str(), ys[i]);
             }
         },
         0,
         [&](const BfDevelopmentParameters& s) {
             // Sorted by x: the same curve as written in order, not a white one.
             QnToneCurve& g = *s.GetToneCurve(1);
             EXPECT_EQ(g.GetPoints(), base.GetToneCurve(1)->GetPoints());
             ASSERT_NE(g.GetTable(QnToneCurve::kTableEntries), nullptr);
             // The curve starts at y = 0.0625, about 4096 of 65535, and ends at 0.875, about
             // 57343. The bounds of 8191 and 32767 leave room for rounding in the table but fail
             // for a flat white or black one.
             EXPECT_LT(g.Lookup(0), 65535 / 8);
             EXPECT_GT(g.Lookup(65535), 65535 / 2);
         }},
        {"two points at one x stay two points",
         [](XpIniDict* d) {
             const char* p = "DevelopmentParameters/ToneCurve_R/ToneCurve/";
             SetInt(d, (std::string(p) + "ControlPointCount").c_str(), 3);
             // R's points are at x = 0, 0.125 and 1. Moving the middle one to 0 puts it on top of
             // the first.
             SetReal(d, (std::string(p) + "ControlPoint1/X").c_str(), 0.0);
         },
         0,
         [](const BfDevelopmentParameters& s) {
             const QnToneCurve& r = *s.GetToneCurve(0);
             ASSERT_EQ(r.GetPointCount(), 3);
             // Loading must pull the two points apart, since x has to rise strictly from point to
             // point. None of them may be dropped either, hence the count of 3 above.
             for (int i = 1; i < 3; ++i) EXPECT_LT(r.GetPoint(i - 1).x, r.GetPoint(i).x) << i;
         }},
        {"no peripheral illumination",
         [](XpIniDict* d) { d->Remove("DevelopmentParameters/PeripheralIllumination"); }, 0,
         [](const BfDevelopmentParameters& s) {
             // The start values differ from the expected 80, 0 and 0, so an output that was never
             // written would show.
             int32_t r = 0, c = -1, p = -1;
             s.GetShadingCorrection(&r, &c, &p);
             EXPECT_EQ(r, 80);
             EXPECT_EQ(c, 0);
             EXPECT_EQ(p, 0);
         }},
        {"no custom parameters: option derived",
         [](XpIniDict* d) {
             d->Remove("DevelopmentParameters/CustomParameters");
             // With the stored option gone, it is worked out from the noise-reduction fields:
             // switched on, with just nrChroma above 0, gives 2. The target set starts with 1, so
             // the 2 cannot be a leftover.
             SetInt(d, "DevelopmentParameters/Adjuster/enableNR", 1);
             SetInt(d, "DevelopmentParameters/Adjuster/nrGain", 0);
             SetInt(d, "DevelopmentParameters/Adjuster/nrEdge", 0);
             SetInt(d, "DevelopmentParameters/Adjuster/nrChroma", 2);
         },
         0, [](const BfDevelopmentParameters& s) { EXPECT_EQ(s.NrOption, 2); }},
        {"custom option out of range: derived",
         [](XpIniDict* d) {
             SetInt(d, "DevelopmentParameters/CustomParameters/NrOption", 9);
             // The base file's amounts 12, -14 and 16 remain, so the 0 expected below comes from
             // the switch being off and not from empty amounts.
             SetInt(d, "DevelopmentParameters/Adjuster/enableNR", 0);
         },
         0, [](const BfDevelopmentParameters& s) { EXPECT_EQ(s.NrOption, 0); }},
        {"custom option taken as written",
         [](XpIniDict* d) { SetInt(d, "DevelopmentParameters/CustomParameters/NrOption", 1); }, 0,
         [](const BfDevelopmentParameters& s) { EXPECT_EQ(s.NrOption, 1); }},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, since the dialog list is static and would otherwise still hold
        // the dialogs of the case before.
        devtest::RecordingServices services;
        XpIniDict dict;
        SaveBase(&dict);
        c.edit(&dict);
        // Loading into a set that already holds other values is what shows which fields were
        // assigned; a default set could hide a field that was skipped.
        BfDevelopmentParameters set = Target();
        EXPECT_EQ(set.Load(&dict), c.status);
        c.check(set);
        if (c.status == 0) {
            EXPECT_TRUE(services.dialogs.empty());
        } else {
            // Several broken fields still lead to one dialog. The size must be asserted before
            // element 0 is read, and a failure here ends the whole test with the remaining cases
            // not run.
            ASSERT_EQ(services.dialogs.size(), 1u);
            EXPECT_EQ(services.dialogs[0].first, 0x2001);
            EXPECT_EQ(services.dialogs[0].second, "Warnings/Development/InvalidParameter");
        }
    }
}

TEST(DevelopmentParametersXmlTest, MissingRootOrAdjusterLeavesTheSetAlone) {
    // Without a root or Adjuster dictionary, nothing may be assigned at all, unlike a missing key
    // further in, which leaves a partly loaded set. An element of the wrong type counts as
    // missing.
    const std::function<void(XpIniDict*)> edits[] = {
        [](XpIniDict* d) { d->Remove("DevelopmentParameters"); },
        [](XpIniDict* d) { d->Remove("DevelopmentParameters/Adjuster"); },
        [](XpIniDict* d) { Replace(d, "DevelopmentParameters/Adjuster", kXpIniTypeArray); },
        [](XpIniDict* d) { Replace(d, "DevelopmentParameters", kXpIniTypeString); },
    };
    for (const auto& edit : edits) {
        devtest::RecordingServices services;
        XpIniDict dict;
        SaveBase(&dict);
        edit(&dict);
        BfDevelopmentParameters set = Target();
        // Copied before the load so that the whole set can be compared afterwards, and not just a
        // few chosen fields.
        const BfDevelopmentParameters before(set);
        EXPECT_EQ(set.Load(&dict), kInvalid);
        EXPECT_TRUE(set == before);
        EXPECT_EQ(services.dialogs.size(), 1u);
    }
}

TEST(DevelopmentParametersXmlTest, HostileValuesAreClampedOrRefused) {
    const ConversionCase cases[] = {
        {"numbers beyond their range clamp",
         [](XpIniDict* d) {
             SetInt(d, "DevelopmentParameters/Adjuster/Exposure", 100000);
             SetInt(d, "DevelopmentParameters/Adjuster/ColorTemperature", -5);
             SetInt(d, "DevelopmentParameters/Adjuster/nrGain", -400);
             SetInt(d, "DevelopmentParameters/Adjuster/HVKAnkle", 101);
             SetInt(d, "DevelopmentParameters/Adjuster/GrayPointX0", -1);
             SetInt(d, "DevelopmentParameters/Adjuster/GrayPointY1", INT32_MAX);
             SetInt(d, "DevelopmentParameters/PeripheralIllumination/CentralRadius", 1000);
             SetInt(d, "DevelopmentParameters/PeripheralIllumination/PeripheralStrength", -50);
         },
         0,
         [](const BfDevelopmentParameters& s) {
             const QnUserParameter& b = *s.GetUserParameter();
             // Numeric fields go to the nearest end of their range: 100000 becomes 600 and -400
             // becomes -100. The load still returns 0, because a value out of range is not a
             // broken file.
             EXPECT_EQ(b.Exposure, 600);
             EXPECT_EQ(b.ColorTemperature, 2100);
             EXPECT_EQ(b.nrGain, -100);
             EXPECT_EQ(b.HVKAnkle, 100);
             EXPECT_EQ(b.GrayPointX0, 0);
             EXPECT_EQ(b.GrayPointY1, 65535);
             int32_t r = 0, c = 0, p = 0;
             s.GetShadingCorrection(&r, &c, &p);
             EXPECT_EQ(r, 100);
             // This key was not edited, so the saved 40 shows that clamping its two neighbours
             // leaves it alone.
             EXPECT_EQ(c, 40);
             EXPECT_EQ(p, 0);
         }},
        {"modes outside their list take the default",
         [](XpIniDict* d) {
             SetInt(d, "DevelopmentParameters/Adjuster/ColorModeByNum", 1000);
             SetInt(d, "DevelopmentParameters/Adjuster/WhiteBalanceMode", 99);
             SetInt(d, "DevelopmentParameters/Adjuster/enableHVK", -3);
             SetInt(d, "DevelopmentParameters/Adjuster/FlagHueTurnBlock", 40000);
             SetInt(d, "DevelopmentParameters/Adjuster/enableNR", -70000);
         },
         0,
         [](const BfDevelopmentParameters& s) {
             const QnUserParameter& b = *s.GetUserParameter();
             // Modes and switches have no meaningful nearest value, so they fall back to a default
             // instead of being clamped. 40000 lies above the signed 16-bit maximum of 32767 and
             // becomes 1, not 32767.
             EXPECT_EQ(b.ColorModeByNum, 2);
             EXPECT_EQ(b.WhiteBalanceMode, 0);
             EXPECT_EQ(b.enableHVK, 0);
             // Beyond what a raw file's 16-bit field can hold.
             EXPECT_EQ(b.FlagHueTurnBlock, 1);
             EXPECT_EQ(b.enableNR, 0);
         }},
        {"switches keep every value a raw file can hold",
         [](XpIniDict* d) {
             // 2 is the standard high-colour mode; noise reduction 2 is set
             // but not on (the engine plans it only for 1).
             SetInt(d, "DevelopmentParameters/Adjuster/FlagHueTurnBlock", 2);
             SetInt(d, "DevelopmentParameters/Adjuster/enableNR", 2);
         },
         0,
         [](const BfDevelopmentParameters& s) {
             const QnUserParameter& b = *s.GetUserParameter();
             EXPECT_EQ(b.FlagHueTurnBlock, 2);
             EXPECT_EQ(b.enableNR, 2);
         }},
        {"integer wider than 32 bits breaks the chain",
         [](XpIniDict* d) {
             // Bit 40 makes the number too wide while the low 32 bits still read as 5. The field
             // takes that 5 and hands it on, but the load fails.
             SetInt(d, "DevelopmentParameters/Adjuster/Contrast", (int64_t{1} << 40) | 5);
         },
         kInvalid,
         [](const BfDevelopmentParameters& s) {
             EXPECT_EQ(s.GetUserParameter()->Contrast, 5);  // its low 32 bits
             EXPECT_EQ(s.GetUserParameter()->Exposure, 5);
             EXPECT_EQ(s.GetName(), "before");
         }},
        {"wrong type breaks the chain",
         [](XpIniDict* d) {
             Replace(d, "DevelopmentParameters/Adjuster/Exposure", kXpIniTypeString);
         },
         kInvalid,
         [](const BfDevelopmentParameters& s) {
             EXPECT_EQ(s.GetUserParameter()->Exposure, 40);  // Contrast carried on
         }},
        {"name of another type", [](XpIniDict* d) { SetInt(d, "DevelopmentParameters/Name", 3); },
         kInvalid, [](const BfDevelopmentParameters& s) { EXPECT_EQ(s.GetName(), "before"); }},
        {"curve dictionary of another type",
         [](XpIniDict* d) { Replace(d, "DevelopmentParameters/ToneCurve_R", kXpIniTypeReal); },
         kInvalid,
         [](const BfDevelopmentParameters& s) {
             // ToneCurve_R is the first curve read, so a wrong type there means that no curve is
             // loaded.
             EXPECT_TRUE(s.GetUserParameter()->AllCurvesIdentity());
         }},
        {"huge point count drops only that curve",
         [](XpIniDict* d) {
             SetInt(d, "DevelopmentParameters/ToneCurve_R/ToneCurve/ControlPointCount", INT32_MAX);
         },
         0,
         [](const BfDevelopmentParameters& s) {
             // A bad point count stays a matter of its own curve. The other curves, the numbers
             // and the name are loaded as usual and the status remains 0.
             EXPECT_TRUE(s.GetToneCurve(0)->IsIdentity());
             EXPECT_FALSE(s.GetToneCurve(1)->IsIdentity());
             EXPECT_EQ(s.GetUserParameter()->Exposure, 450);
             EXPECT_EQ(s.GetName(), "Portrait, warm");
         }},
        {"point count beyond 32 bits counts as missing",
         [](XpIniDict* d) {
             SetInt(d, "DevelopmentParameters/ToneCurve_R/ToneCurve/ControlPointCount",
                    int64_t{1} << 33);
         },
         0, [](const BfDevelopmentParameters& s) { EXPECT_TRUE(s.GetToneCurve(0)->IsIdentity()); }},
        {"ten thousand curve points drop only that curve",
         [](XpIniDict* d) {
             // The whole dictionary is replaced so that no earlier point remains. Here the count
             // is honest and each point exists, so it is the number of points alone that gets the
             // curve refused. The 42 points of the raw-file case above are accepted.
             d->Remove("DevelopmentParameters/ToneCurve_Y/ToneCurve");
             ASSERT_EQ(d->Add("DevelopmentParameters/ToneCurve_Y/ToneCurve", kXpIniTypeDict, 0), 0);
             XpIniElement* curve = d->Get("DevelopmentParameters/ToneCurve_Y/ToneCurve");
             XpSerialize::WriteInt(curve, "ControlPointCount", 10000);
             for (int i = 0; i < 10000; ++i) {
                 XpStringT<char> key;
                 key.Format("ControlPoint%d", i);
                 XpSerialize::WritePoint(curve, key, XpPointTemplate<double>(i / 1e4, i / 1e4));
             }
         },
         0,
         [&](const BfDevelopmentParameters& s) {
             EXPECT_TRUE(s.GetToneCurve(3)->IsIdentity());
             EXPECT_FALSE(s.GetToneCurve(0)->IsIdentity());
         }},
        {"point coordinates outside 0..1",
         [](XpIniDict* d) {
             const char* p = "DevelopmentParameters/ToneCurve_G/ToneCurve/";
             SetReal(d, (std::string(p) + "ControlPoint0/X").c_str(), -3.0);
             SetReal(d, (std::string(p) + "ControlPoint1/Y").c_str(),
                     std::numeric_limits<double>::quiet_NaN());
             SetReal(d, (std::string(p) + "ControlPoint3/Y").c_str(),
                     std::numeric_limits<double>::infinity());
         },
         0,
         [](const BfDevelopmentParameters& s) {
             const QnToneCurve& g = *s.GetToneCurve(1);
             ASSERT_EQ(g.GetPointCount(), 4);
             // A NaN fails both the lower and the upper comparison, so this loop would also catch
             // one that came through unchanged.
             for (int i = 0; i < 4; ++i) {
                 EXPECT_GE(g.GetPoint(i).x, 0.0);
                 EXPECT_LE(g.GetPoint(i).x, 1.0);
                 EXPECT_GE(g.GetPoint(i).y, 0.0);
                 EXPECT_LE(g.GetPoint(i).y, 1.0);
             }
             // NaN becomes 0 and infinity becomes 1. Indexes 1 and 3 still name the edited points,
             // because -3 is brought to x = 0 and the order along x does not change.
             EXPECT_EQ(g.GetPoint(1).y, 0.0);
             EXPECT_EQ(g.GetPoint(3).y, 1.0);
         }},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.name);
        devtest::RecordingServices services;
        XpIniDict dict;
        SaveBase(&dict);
        c.edit(&dict);
        BfDevelopmentParameters set = Target();
        EXPECT_EQ(set.Load(&dict), c.status);
        c.check(set);
    }
}

// Nesting deeper than the property-list reader accepts fails the file's load;
// the set then refuses the empty dictionary. Nesting it accepts, where an
// integer belongs, is a wrong type.
TEST(DevelopmentParametersXmlTest, DeeplyNestedFilesLoadAsFailures) {
    devtest::TempDir dir;
    // One depth on each side of the reader's limit: 100 levels are read, 5000 are refused.
    for (int depth : {100, 5000}) {
        std::string nested;
        for (int i = 0; i < depth; ++i) nested += "<dict><key>a</key>";
        nested += "<integer>1</integer>";
        for (int i = 0; i < depth; ++i) nested += "</dict>";
        const std::string path = dir / "nested.xml";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before it is loaded below. Opening it again for the second depth empties the
        // earlier content.
        std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<plist version=\"1.0\"><dict><key>DevelopmentParameters</key><dict>"
                               "<key>Name</key><string>n</string><key>Adjuster</key><dict>"
                               "<key>ColorModeByNum</key>"
                            << nested << "</dict></dict></dict></plist>\n";
        devtest::RecordingServices services;
        XpIniDict dict;
        const int32_t fileStatus = dict.Load(path.c_str());
        BfDevelopmentParameters set = Target();
        EXPECT_EQ(set.Load(&dict), kInvalid) << depth;
        if (depth == 100) {
            EXPECT_EQ(fileStatus, 0);
            // The nested dictionary stands where the first number belongs, so there is no earlier
            // value to carry and the field becomes 0.
            EXPECT_EQ(set.GetUserParameter()->ColorModeByNum, 0);
        } else {
            EXPECT_NE(fileStatus, 0);
            EXPECT_TRUE(set == Target());
        }
    }
}

TEST(DevelopmentParametersXmlTest, SaveToFileReportsFailuresAndKeepsTheTarget) {
    struct Failing : XpSerialize {
        int32_t Load(XpIniElement*) override { return 0; }
        int32_t Save(XpIniElement*) override { return kInvalid; }
    } failing;
    devtest::TempDir dir;
    const std::string path = dir / "kept.xml";
    std::ofstream(path) << "previous";
    EXPECT_EQ(BfSaveSerializableToFile(&failing, path.c_str()), kInvalid);
    std::ifstream in(path);
    std::string content;
    // The old content is a single line, so one getline reads all of it. An emptied or overwritten
    // file would give another string.
    std::getline(in, content);
    EXPECT_EQ(content, "previous");

    // A name that is not UTF-8 (a raw file's Latin-1 version name): the file
    // saved is one that loads, and gives the name back byte for byte.
    BfDevelopmentParameters named = BaseSet();
    // 0xE4 followed by a plain "t" is not a valid UTF-8 sequence, and 0xFF never occurs in UTF-8.
    // The hex escape ends before the "t" because that is not a hex digit.
    named.SetName("Portr\xE4t \xFF");
    const std::string written = dir / "named.xml";
    ASSERT_EQ(BfSaveSerializableToFile(&named, written.c_str()), 0);
    XpIniDict read;
    ASSERT_EQ(read.Load(written.c_str()), 0);
    BfDevelopmentParameters loaded;
    devtest::RecordingServices services;
    EXPECT_EQ(loaded.Load(&read), 0);
    EXPECT_EQ(std::string(loaded.GetName().GetBuffer()), "Portr\xE4t \xFF");
    EXPECT_EQ(loaded.GetUserParameter()->Exposure, named.GetUserParameter()->Exposure);

    BfDevelopmentParameters set;
    // The folder in this path does not exist, and saving has to report that. The checks ask for a
    // status other than 0 and do not fix which one.
    const std::string missingFolder = dir / "no such folder/set.xml";
    EXPECT_NE(BfSaveSerializableToFile(&set, missingFolder.c_str()), 0);
    EXPECT_NE(BfSaveSerializableToFile(nullptr, path.c_str()), 0);
}

}  // namespace
