/*
 * Provides the develop settings and command-line reading that the tests, benchmarks and develop
 * tool share. A test can add the Sepia look to a recipe, switch on the optional stages in a set of
 * settings, and then ask the engine's own plan conditions whether all of them are really selected.
 * The option parser stands apart from this: it touches no image, and builds its result in a local
 * copy that reaches the caller only when every argument was good.
 */
#include "tests/support/DevelopSettings.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include "quenor/api/QnEngine.h"
#include "quenor/container/QnImage.h"
#include "quenor/core/QnPlans.h"

namespace vexo_quenor::fixture {

// Only the fields set here change; the rest keep the caller's values. Without effectLook the
// colour mode stays as it was, so SelectsEveryOptionalStage, which also wants an effect style,
// depends on the look the caller chose.
void SwitchOnEveryOptionalStage(QnUserParameter* s, bool effectLook) {
    s->enableNR = 1;
    s->nrGain = 60;  // above 0: the luma noise reduction joins the full plan
    s->nrEdge = 20;
    s->nrChroma = 60;
    s->enableHVK = 1;
    s->HVKShadowDetail = 70;
    s->DistortionCorrection = 1;
    s->AberrationCorrection = 1;
    s->RotationEnable = 1;
    s->RotationAngle = 2500;  // 2.5 degrees
    s->ToneCurve_Y.AddPoint(0.25, 0.20);
    s->ToneCurve_Y.AddPoint(0.75, 0.82);
    s->ToneCurve_R.AddPoint(0.5, 0.53);
    s->PeripheralIllumination.Set(80, 20, 40);
    s->ApConGain = 50;
    s->OverShoot = 20;
    s->UnderShoot = 20;
    s->Threshold = 10;
    if (effectLook) s->ColorModeByNum = kQnStyleSepia;
}

void AddEffectLook(KpxFixtureRecipe* recipe) {
    recipe->styles.push_back({"Sepia", ReferenceStyleCalibration(kQnStyleSepia)});
}

QnSizeT<int> DevelopedSize(IQnImage* image, int quality) {
    // A JPEG or TIFF develops whole, at its own size, at every quality.
    const int32_t format = image->GetFormatCode();
    if (format == kQnFormatJPEG || format == kQnFormatTIFF) return image->GetImageRect(-1).Size();
    // Rough and half have sizes of their own; any other quality value, not just full, falls
    // through to the whole rectangle of the current version.
    if (quality == kQnQualityRough) return image->GetRoughSizeOfCurrentVersion();
    if (quality == kQnQualityHalf) return image->GetHalfSizeOfCurrentVersion();
    return image->GetImageRect(image->GetCurrentVersion()).Size();
}

bool SelectsEveryOptionalStage(const QnUserParameter& settings, IQnImage* image) {
    // A copy, because the caller's settings are const and AppliedNrGain has to be filled in before
    // the conditions are worked out.
    QnUserParameter submitted(settings);
    submitted.AppliedNrGain = submitted.nrGain;  // what the engine copies at submission
    const QnPlanConditions c = QnGetPlanConditions(submitted, image->GetProperty(settings.ColorModeByNum));
    // One condition that is off makes the answer false, so a test cannot pass while a stage is
    // silently left out.
    return c.nrOn && c.lumaNr && c.hvkOn && c.geometryOn && c.rotationOn && c.effectStyle && c.colourNrAvailable &&
           c.curvesSet && c.shadingOn;
}

namespace {

// A whole decimal number (an optional sign, then digits only) within lo..hi.
bool ParseInteger(const std::string& text, int64_t lo, int64_t hi, int64_t* value) {
    // Twenty characters hold a sign and the 19 digits of the largest int64_t. Twenty digits
    // without a sign also get past this line, and strtoll then reports those that overflow.
    if (text.empty() || text.size() > 20) return false;
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) return false;
    // Checked by hand because strtoll skips leading spaces and stops quietly at trailing text: "
    // 12" and "12a" are both refused here.
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9') return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || v < lo || v > hi) return false;
    *value = v;
    return true;
}

// Returns false so that a caller can set the reason and give up in one statement; error may be
// null.
bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

}  // namespace

bool ParseDevelopToolOptions(const std::vector<std::string>& args, DevelopToolOptions* options,
                             std::string* error) {
    DevelopToolOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool takesValue = a == "--size" || a == "--quality" || a == "--tile" || a == "--table" ||
                                a == "--out" || a == "--set" || a == "--save";
        // The next argument is taken as the value whatever it looks like: "--out --settings" names
        // the output file "--settings".
        if (takesValue && i + 1 >= args.size()) return Fail(error, a + " needs a value");
        const std::string value = takesValue ? args[++i] : std::string();
        int64_t n = 0;
        if (a == "--size") {
            const size_t x = value.find('x');
            int64_t w = 0, h = 0;
            // The missing 'x' is tested first, as x + 1 would wrap round to 0. Once both numbers
            // have parsed, neither side is empty, so value[0] and value[x + 1] exist. "1200x800"
            // gives 1200 and 800; "1200x800x3" fails because "800x3" is no number.
            if (x == std::string::npos || !ParseInteger(value.substr(0, x), 1, 20000, &w) ||
                !ParseInteger(value.substr(x + 1), 1, 20000, &h) || value[0] == '+' || value[x + 1] == '+')
                return Fail(error, "--size " + value + ": expected WIDTHxHEIGHT, each 1 to 20000");
            o.width = static_cast<uint32_t>(w);
            o.height = static_cast<uint32_t>(h);
            o.sizeGiven = true;
        } else if (a == "--quality") {
            if (!ParseInteger(value, kQnQualityRough, kQnQualityFull, &n))
                return Fail(error, "--quality " + value + ": expected 2 (one eighth), 3 (half) or 4 (full)");
            o.quality = static_cast<int>(n);
        } else if (a == "--tile") {
            if (!ParseInteger(value, 0, 4096, &n) || (n != 1024 && n != 2048))
                return Fail(error, "--tile " + value + ": expected 1024 or 2048");
            o.tile = static_cast<int>(n);
        } else if (a == "--table" || a == "--out") {
            if (value.empty()) return Fail(error, a + " needs a file name");
            (a == "--table" ? o.table : o.output) = value;
        } else if (a == "--save") {
            const size_t dot = value.rfind('.');
            std::string extension = dot == std::string::npos ? std::string() : value.substr(dot + 1);
            // The cast matters for bytes above 127: tolower is undefined for a negative char.
            for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (extension != "jpg" && extension != "tif" && extension != "kpx")
                return Fail(error, "--save " + value + ": expected a .jpg, .tif or .kpx file");
            // The name keeps its own spelling; only the copy used for the check was lowered, so
            // "shot.v2.JPG" passes as "jpg".
            o.save = value;
        } else if (a == "--set") {
            const size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0) return Fail(error, "--set " + value + ": expected NAME=VALUE");
            const std::string name = value.substr(0, eq);
            bool known = false;
            for (const QnUserParameterField& f : QnUserParameter::IntegerFields()) known = known || name == f.name;
            if (!known) return Fail(error, "--set " + value + ": no integer development setting named " + name);
            if (!ParseInteger(value.substr(eq + 1), std::numeric_limits<int32_t>::min(),
                              std::numeric_limits<int32_t>::max(), &n))
                return Fail(error, "--set " + value + ": the value must be a whole number from -2147483648 to 2147483647");
            // Appended, not replaced: a setting given twice appears twice, in command-line order.
            // Other options given twice keep the last value.
            o.overrides.emplace_back(name, static_cast<int32_t>(n));
        } else if (a == "--settings") {
            o.printSettings = true;
        } else if (a == "--every-stage") {
            o.everyStage = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (!a.empty() && a[0] == '-') {
            return Fail(error, "unknown option " + a);
        } else if (a.empty()) {
            return Fail(error, "an empty input file name");
        } else if (!o.input.empty()) {
            return Fail(error, "more than one input: " + o.input + " and " + a);
        } else {
            o.input = a;
        }
    }
    // Checked after the loop so that the order of --size and the input name makes no difference.
    if (o.sizeGiven && !o.input.empty())
        return Fail(error, "--size applies to the generated reference picture, not to an input file (" + o.input + ")");
    *options = o;
    return true;
}

}  // namespace vexo_quenor::fixture
