#pragma once

// The application with the real document manager, controller, configuration
// and display matching, the raw engine running, a scripted answerer for the
// prompts and a private folder (preferences included) for the files a test
// opens; plus small JPEG files with chosen profiles and tags.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "document/controller/BfDocumentController.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/colour/BfDisplayCmm.h"
#include "framework/config/BfConfiguration.h"
#include "quenor/api/QnEngine.h"
#include "tests/document/DocumentTestSupport.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/JpegFixtureWriter.h"

namespace tavrin::fixture {

class DocumentParts final : public IBfApplicationParts {
public:
    XpSharedPtr<IBfDocumentManager> CreateDocumentManager() override {
        manager = new BfDocumentManager();
        return XpSharedPtr<IBfDocumentManager>(manager);
    }
    XpSharedPtr<IBfDocumentController> CreateDocumentController() override {
        return XpSharedPtr<IBfDocumentController>(new BfDocumentController());
    }
    // The manager develops the current document again when an engine
    // setting changes.
    XpSharedPtr<IBfConfiguration> CreateConfiguration() override {
        auto* configuration = new BfConfiguration();
        configuration->SetRedeveloper(manager);
        return XpSharedPtr<IBfConfiguration>(configuration);
    }
    XpSharedPtr<BfDisplayCmm> CreateDisplayCmm() override {
        return XpSharedPtr<BfDisplayCmm>(new BfDisplayCmm());
    }

    BfDocumentManager* manager = nullptr;
};

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A version 2 display profile whose only tag is its description.
inline std::vector<uint8_t> ProfileDescribedAs(const std::string& description) {
    std::vector<uint8_t> p(128, 0);
    auto put32 = [&p](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    auto append32 = [&p](uint32_t v) {
        for (int i = 0; i < 4; ++i) p.push_back(uint8_t(v >> (24 - 8 * i)));
    };
    put32(8, 0x02100000);
    put32(12, 0x6D6E7472);  // mntr
    put32(16, 0x52474220);  // RGB
    put32(20, 0x58595A20);  // XYZ
    put32(36, 0x61637370);  // acsp
    append32(1);
    const uint32_t tagOffset = 128 + 4 + 12;
    append32(0x64657363);  // desc
    append32(tagOffset);
    const size_t sizeAt = p.size();
    append32(0);
    append32(0x64657363);
    append32(0);
    append32(uint32_t(description.size() + 1));
    p.insert(p.end(), description.begin(), description.end());
    p.push_back(0);
    append32(0);
    append32(0);
    p.insert(p.end(), 2 + 1 + 67, 0);
    put32(sizeAt, uint32_t(p.size() - tagOffset));
    put32(0, uint32_t(p.size()));
    return p;
}

// An Exif APP1 payload (little-endian) with IFD0's Orientation and the Exif
// IFD's ColorSpace when given.
inline std::vector<uint8_t> ExifWith(std::optional<uint16_t> orientation,
                                     std::optional<uint16_t> colorSpace) {
    std::vector<uint8_t> t = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto u16 = [&t](uint16_t v) {
        t.push_back(uint8_t(v));
        t.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&t](uint32_t v) {
        for (int i = 0; i < 4; ++i) t.push_back(uint8_t(v >> (8 * i)));
    };
    const uint16_t count0 = uint16_t(1 + (orientation ? 1 : 0));
    const uint32_t exifOffset = 8 + 2 + 12u * count0 + 4;
    u16(count0);
    if (orientation) {
        u16(274), u16(3), u32(1), u16(*orientation), u16(0);
    }
    u16(34665), u16(4), u32(1), u32(exifOffset);
    u32(0);
    u16(uint16_t(colorSpace ? 1 : 0));
    if (colorSpace) {
        u16(40961), u16(3), u32(1), u16(*colorSpace), u16(0);
    }
    u32(0);
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    payload.insert(payload.end(), t.begin(), t.end());
    return payload;
}

struct JpegRecipe {
    std::optional<std::string> profileDescription;
    std::optional<uint16_t> orientation;
    std::optional<uint16_t> exifColorSpace;
    int width = 48;
    int height = 32;
    std::vector<uint8_t> pixels;  // width x height RGB; empty: a gradient
};

// Four colours in the quarters of a picture, read as letters: R red, G
// green, B blue, Y yellow, whichever is nearest (development and display
// matching shift them a little); '?' for a colour near none of them.
inline char QuarterColour(int red, int green, int blue) {
    struct Known {
        char letter;
        int red, green, blue;
    };
    static const Known kKnown[] = {
        {'R', 230, 40, 40}, {'G', 40, 200, 40}, {'B', 40, 40, 230}, {'Y', 230, 230, 40}};
    char nearest = '?';
    int best = 3 * 90 * 90;
    for (const Known& k : kKnown) {
        const int d = (red - k.red) * (red - k.red) + (green - k.green) * (green - k.green) +
                      (blue - k.blue) * (blue - k.blue);
        if (d < best) {
            best = d;
            nearest = k.letter;
        }
    }
    return nearest;
}

// A picture width x height (both even) whose quarters are red, green (top)
// and blue, yellow (bottom): every turn and mirror of it looks different.
inline std::vector<uint8_t> QuarterPixels(int width, int height) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            const uint8_t rgb[4][3] = {{230, 40, 40}, {40, 200, 40}, {40, 40, 230}, {230, 230, 40}};
            const uint8_t* c = rgb[(bottom ? 2 : 0) + (right ? 1 : 0)];
            pixels.insert(pixels.end(), c, c + 3);
        }
    return pixels;
}

// The colours at the middles of the quarters (top left, top right, bottom
// left, bottom right) of 8-bit pixels, red first, `step` bytes apart.
inline std::string Quarters(const uint8_t* pixels, long width, long height, size_t rowBytes, size_t step) {
    std::string letters;
    for (int quarter = 0; quarter < 4; ++quarter) {
        const long x = (quarter & 1) ? width * 3 / 4 : width / 4;
        const long y = (quarter & 2) ? height * 3 / 4 : height / 4;
        const uint8_t* p = pixels + size_t(y) * rowBytes + size_t(x) * step;
        letters += QuarterColour(p[0], p[1], p[2]);
    }
    return letters;
}

// The quarters of an EXIF-oriented picture as it is shown upright, for the
// orientations 1 to 8 of a QuarterPixels picture ("RGBY" as stored).
inline std::string UprightQuarters(uint16_t orientation) {
    static const char* const kShown[] = {"RGBY", "GRYB", "YBGR", "BYRG", "RBGY", "BRYG", "YGBR", "GYRB"};
    return orientation >= 1 && orientation <= 8 ? kShown[orientation - 1] : "";
}

inline std::vector<uint8_t> MakeJpeg(const JpegRecipe& recipe) {
    vexo_quenor::fixture::JpegFixtureRecipe wanted;
    wanted.width = recipe.width;
    wanted.height = recipe.height;
    wanted.quality = 95;
    wanted.pixels = recipe.pixels;
    wanted.segments.push_back({0xE1, ExifWith(recipe.orientation, recipe.exifColorSpace)});
    if (recipe.profileDescription)
        wanted.segments.push_back({0xE2, vexo_quenor::fixture::IccPayload(
                                           ProfileDescribedAs(*recipe.profileDescription))});
    return vexo_quenor::fixture::EncodeJpeg(wanted);
}

class DocumentManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("XDG_CONFIG_HOME");
        if (old) m_oldConfig = old;
        setenv("XDG_CONFIG_HOME", folder.Path().c_str(), 1);
        BfCreateApplication(&parts);
        for (int type = 0; type < kBfNotificationTypeCount; ++type)
            BfGetNotificationManager()->AddObserver(&observer, type);
        answerer.Plug(BfGetApplication());
        ASSERT_EQ(vexo_quenor::QnInitialize(), vexo_quenor::kQnOk);
        manager = BfDocumentManager::Get();
        controller = BfDocumentController::Get();
        ASSERT_NE(manager, nullptr);
        ASSERT_NE(controller, nullptr);
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", false);
        BfRememberPromptAnswer("OpenTIFFFileAtFirst", false);
    }
    void TearDown() override {
        if (const XpSharedPtr<BfDocument> current =
                manager ? manager->GetCurrentDocument() : XpSharedPtr<BfDocument>())
            controller->CloseDocument(current);
        answerer.Unplug();
        BfGetNotificationManager()->RemoveObserverFromAll(&observer);
        BfDestroyApplication();
        vexo_quenor::QnTerminate();
        if (m_oldConfig.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", m_oldConfig.c_str(), 1);
    }

    std::string Jpeg(const std::string& name, const JpegRecipe& recipe = {}) {
        const std::string path = folder.File(name);
        WriteBytes(path, MakeJpeg(recipe));
        return path;
    }

    XpSharedPtr<BfDocument> Open(const std::string& path, int32_t* status = nullptr) {
        int32_t local = -1;
        return controller->OpenDocument(path.c_str(), status ? status : &local);
    }

    // Prompts shown whose message mentions the text.
    int Shown(const std::string& text) const {
        int n = 0;
        for (const BfScriptedAnswerer::Shown& shown : answerer.GetShown())
            if (std::string(shown.message.GetBuffer()).find(text) != std::string::npos) ++n;
        return n;
    }

    TempFolder folder;
    DocumentParts parts;
    ProgressObserver observer;
    BfScriptedAnswerer answerer;
    BfDocumentManager* manager = nullptr;
    BfDocumentController* controller = nullptr;

private:
    std::string m_oldConfig;
};

}  // namespace tavrin::fixture
