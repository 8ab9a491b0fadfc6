// Writes a KPX raw file of the synthetic reference camera (model id 300).
//
//   tool_make_kpx [options] <output.kpx>
//     --size WxH          synthetic mosaic size (default 600x400)
//     --pgm FILE          take the mosaic from a binary PGM (8 or 16 bits) instead
//     --cfa RGGB|GRBG|GBRG|BGGR   CFA pattern (default RGGB)
//     --format 3210|3220|3230     layout and format code (default 3230)
//     --sparse            leave the optional calibration tags out
//     --no-styles         no style blocks
//     --versions N        store N development versions (default 0)
//     --orientation 0..3  engine orientation code (default 0)
//     --preview WxH       preview JPEG size (default 160x120); --no-preview for none

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/KpxFixtureBuilder.h"

using namespace vexo_quenor::fixture;

namespace {

// The trailing %c catches leftover text: "600x400" converts two fields and passes, while
// "600x400x" converts three and is refused. Sides must be 1 to 65535. The outputs are written only
// on success, so a refused text leaves the caller's defaults as they were.
bool ParseSize(const char* text, uint32_t* w, uint32_t* h) {
    unsigned long a = 0, b = 0;
    char extra = 0;
    if (std::sscanf(text, "%lux%lu%c", &a, &b, &extra) != 2 || a == 0 || b == 0 || a > 65535 ||
        b > 65535) {
        return false;
    }
    *w = static_cast<uint32_t>(a);
    *h = static_cast<uint32_t>(b);
    return true;
}

// Turns the four letters into codes in the order given, so "GBRG" becomes {1, 2, 0, 1}. Lower case
// is refused. A bad letter returns after earlier entries have been overwritten, so cfa must not be
// used after false; main exits in that case.
bool ParseCfa(const std::string& text, uint8_t cfa[4]) {
    if (text.size() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        switch (text[i]) {
            case 'R':
                cfa[i] = 0;
                break;
            case 'G':
                cfa[i] = 1;
                break;
            case 'B':
                cfa[i] = 2;
                break;
            default:
                return false;
        }
    }
    return true;
}

// Returns the exit status 2 so that main can end with "return Usage()"; status 1 is kept for
// failures to read or write a file.
int Usage() {
    std::fprintf(stderr,
                 "usage: tool_make_kpx [--size WxH | --pgm FILE] [--cfa RGGB] [--format 3230]\n"
                 "                     [--sparse] [--no-styles] [--versions N] [--orientation N]\n"
                 "                     [--preview WxH | --no-preview] <output.kpx>\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t width = 600, height = 400;
    std::string pgm, output;
    // RGGB in the codes ParseCfa produces.
    uint8_t cfa[4] = {0, 1, 1, 2};
    unsigned long format = 0x3230, versions = 0, orientation = 0;
    bool sparse = false, styles = true, preview = true;
    uint32_t pw = 160, ph = 120;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option that needs a value but comes last matches no branch, because its leading dash
        // also keeps it from being taken as the output name, and so ends in Usage.
        const bool hasValue = i + 1 < argc;
        if (a == "--size" && hasValue) {
            if (!ParseSize(argv[++i], &width, &height)) return Usage();
        } else if (a == "--pgm" && hasValue) {
            pgm = argv[++i];
        } else if (a == "--cfa" && hasValue) {
            if (!ParseCfa(argv[++i], cfa)) return Usage();
        } else if (a == "--format" && hasValue) {
            // Read as hexadecimal, so the typed digits "3230" give 0x3230, the same form as the
            // default.
            format = std::strtoul(argv[++i], nullptr, 16);
        } else if (a == "--versions" && hasValue) {
            versions = std::strtoul(argv[++i], nullptr, 10);
            // Also stops "-1", which strtoul wraps to a huge unsigned number that would otherwise
            // size the versions array.
            if (versions > 64) return Usage();
        } else if (a == "--orientation" && hasValue) {
            orientation = std::strtoul(argv[++i], nullptr, 10);
            if (orientation > 3) return Usage();
        } else if (a == "--preview" && hasValue) {
            if (!ParseSize(argv[++i], &pw, &ph)) return Usage();
        } else if (a == "--no-preview") {
            preview = false;
        } else if (a == "--sparse") {
            sparse = true;
        } else if (a == "--no-styles") {
            // The first bare argument becomes the output; a second one finds output already filled
            // and falls through to Usage.
            styles = false;
        } else if (!a.empty() && a[0] != '-' && output.empty()) {
            output = a;
        } else {
            return Usage();
        }
    }
    if (output.empty()) return Usage();

    // The 8x8 size is only a small starting point: one of the two branches below supplies the real
    // mosaic, and the recipe's other fields stay unless an option replaces them.
    KpxFixtureRecipe recipe = ReferenceKpxRecipe(8, 8);
    std::memcpy(recipe.cfa, cfa, 4);
    std::string error;
    if (!pgm.empty()) {
        if (!ReadPgm16(pgm, recipe.mosaic, &error)) {
            std::fprintf(stderr, "tool_make_kpx: %s\n", error.c_str());
            return 1;
        }
    } else {
        // Gets the same cfa as the recipe, so that the generated samples agree with the pattern
        // the file declares. The width and height from --size matter only here; with --pgm they
        // are ignored.
        recipe.mosaic = MakeSyntheticMosaic(width, height, cfa, 1, ReferenceSceneResponse());
    }
    recipe.formatCode = static_cast<uint16_t>(format);
    if (sparse) recipe.camera = ReferenceCalibrationSparse();
    if (!styles) recipe.styles.clear();
    recipe.versions.resize(versions);
    for (unsigned long v = 0; v < versions; ++v) {
        recipe.versions[v].name = "Version " + std::to_string(v + 1);
        recipe.versions[v].date = "2026:01:02 10:20:30";
    }
    // A zero-based index that selects the last version: three versions give 2, named "Version 3".
    // The test for zero keeps 0 - 1 from wrapping round.
    recipe.currentVersion = versions ? static_cast<uint32_t>(versions - 1) : 0;
    recipe.orientation = static_cast<int>(orientation);
    recipe.makePreview = preview;
    recipe.previewWidth = pw;
    recipe.previewHeight = ph;
    if (!WriteKpxFixture(recipe, output, &error)) {
        std::fprintf(stderr, "tool_make_kpx: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
