/*
 * Checks how the application's display colour matching picks a destination profile and converts
 * pixels in place. The fixture writes small profiles to temporary folders, points the resource and
 * preference locations at them, and only then creates the application whose matcher is tested. A
 * test then prepares a transform, or deliberately doesn't, runs it over a patterned pixmap and
 * compares the bytes with the saved original or with a reference conversion computed separately
 * from the same profile files.
 */
#include "framework/colour/BfDisplayCmm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "framework/app/BfApplication.h"
#include "framework/config/BfConfiguration.h"
#include "platform/data/XpRegistry.h"
#include "tests/imageio/CmmTestProfiles.h"
#include "tests/support/FrameworkFakes.h"

namespace {

using namespace tavrin::fixture;

// Returns a copy, so a snapshot stays as it was when the pixmap is later transformed in place.
std::vector<uint8_t> Bytes(const XpPixmapBase& pixmap)
{
    return std::vector<uint8_t>(pixmap.GetData(), pixmap.GetData() + pixmap.GetDataSize());
}

// The application with its own configuration and display matching; the
// working-space and sRGB profiles are the test's files, put where resources
// are looked for first.
class BfDisplayCmmTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WriteWideGamutProfile(m_profiles.File("Vexo_QRB_Internal.icc")));
        ASSERT_TRUE(WriteSrgbProfile(m_profiles.File("Vexo_sRGB.icc")));
        ASSERT_TRUE(WriteWideMonitorProfile(m_monitor));
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // from getenv. The flag tells a variable that was unset from one set to an empty string,
        // so TearDown can restore either state.
        const char* old = std::getenv("TAVRIN_RESOURCES");
        m_hadResources = old != nullptr;
        m_oldResources = old ? old : "";
        setenv("TAVRIN_RESOURCES", m_profiles.Path().c_str(), 1);
        XpSetPreferencesFolder(m_preferences.Path().c_str());
        BfCreateApplication(nullptr);
        m_cmm = BfGetApplication()->GetDisplayCmm();
        ASSERT_NE(m_cmm, nullptr);
        ASSERT_NE(BfGetConfiguration(), nullptr);

        ASSERT_EQ(m_pixmap.Create(24, 16), 0);
        uint8_t* data = m_pixmap.GetData();
        // A fixed pattern that varies between pixels and channels: byte 5 is 5 * 89 + 1 * 23 =
        // 468, stored as 212.
        for (size_t i = 0; i < m_pixmap.GetDataSize(); ++i) data[i] = uint8_t((i * 89 + (i / 5) * 23) & 0xFF);
        // With full alpha, premultiplied and straight colour values are the same.
        for (size_t i = 3; i < m_pixmap.GetDataSize(); i += 4) data[i] = 0xFF;  // opaque, as displayed
        m_before = Bytes(m_pixmap);
    }
    void TearDown() override
    {
        BfDestroyApplication();
        XpSetPreferencesFolder("");
        if (m_hadResources)
            setenv("TAVRIN_RESOURCES", m_oldResources.c_str(), 1);
        else
            unsetenv("TAVRIN_RESOURCES");
    }

    // The expected result, always computed from m_before: 24 * 16 * 4 = 1536 bytes, passed as 384
    // pixels.
    std::vector<uint8_t> Transformed(const std::string& display) const
    {
        return ReferenceTransform(m_profiles.File("Vexo_QRB_Internal.icc"), display, TYPE_RGBA_8_PREMUL,
                                  m_before.data(), m_before.size() / 4, 4);
    }

    ProfileFolder m_profiles;
    TempFolder m_preferences;
    // Initialised from m_profiles, so it must stay declared after it.
    std::string m_monitor = m_profiles.File("monitor.icc");
    bool m_hadResources = false;
    std::string m_oldResources;
    // Borrowed from the application; not valid after BfDestroyApplication.
    BfDisplayCmm* m_cmm = nullptr;
    XpPixmapRGBA8 m_pixmap;  // the display map: 8-bit RGBA
    std::vector<uint8_t> m_before;
};

// TransformRect returns 0 here too, so a zero result alone doesn't show that pixels were
// converted; the byte comparison does.
TEST_F(BfDisplayCmmTest, NothingHappensBeforeThePreparation)
{
    EXPECT_FALSE(m_cmm->IsReady());
    EXPECT_EQ(m_cmm->TransformRect(&m_pixmap, XpRectTemplate<long>(0, 0, 24, 16)), 0);
    EXPECT_EQ(Bytes(m_pixmap), m_before);
}

TEST_F(BfDisplayCmmTest, TheConfiguredMonitorProfileDecidesAndSrgbIsTheRest)
{
    // use and withPath are the settings going in; monitor is the expected choice.
    struct Case {
        const char* name;
        bool use;
        bool withPath;
        bool monitor;  // else sRGB
    };
    const Case cases[] = {
        {"monitor profile on", true, true, true},
        {"on with an empty path: sRGB", true, false, false},
        {"off with a path: the path is ignored", false, true, false},
        {"off without a path", false, false, false},
    };
    // The cases share one matcher, so the second also shows that preparing again drops the monitor
    // path left by the first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BfConfiguration* configuration = BfGetConfiguration();
        configuration->SetUseMonitorProfile(c.use);
        configuration->SetMonitorProfilePath(c.withPath ? m_monitor.c_str() : "");
        EXPECT_EQ(m_cmm->PrepareMonitorTransform(), 1);
        EXPECT_TRUE(m_cmm->IsReady());
        EXPECT_TRUE(m_cmm->IsMatching());
        EXPECT_STREQ(m_cmm->GetDisplayProfilePath().GetBuffer(), c.monitor ? m_monitor.c_str() : "");

        // The working space is never shown as if it were the display's.
        XpPixmapRGBA8 pixmap;
        // A fresh copy per case, because the transform overwrites its input and a second pass
        // would convert converted pixels.
        ASSERT_EQ(pixmap.Create(24, 16), 0);
        std::copy(m_before.begin(), m_before.end(), pixmap.GetData());
        EXPECT_EQ(m_cmm->TransformRect(&pixmap, XpRectTemplate<long>(0, 0, 24, 16)), 0);
        EXPECT_EQ(Bytes(pixmap), Transformed(c.monitor ? m_monitor : m_profiles.File("Vexo_sRGB.icc")));
        EXPECT_NE(Bytes(pixmap), m_before);
    }
}

// The error code reports the rejected gray profile, yet matching stays on with an empty path,
// which stands for sRGB.
TEST_F(BfDisplayCmmTest, AMonitorProfileThatCannotBeUsedLeavesTheDisplayInSrgb)
{
    const std::string gray = m_profiles.File("gray.icc");
    ASSERT_TRUE(WriteGrayProfile(gray));
    EXPECT_EQ(m_cmm->PrepareForDisplayProfile(gray.c_str()), kXpCmmProfileUnreadable);
    EXPECT_TRUE(m_cmm->IsMatching());
    EXPECT_STREQ(m_cmm->GetDisplayProfilePath().GetBuffer(), "");
    EXPECT_EQ(m_cmm->TransformRect(&m_pixmap, XpRectTemplate<long>(0, 0, 24, 16)), 0);
    EXPECT_EQ(Bytes(m_pixmap), Transformed(m_profiles.File("Vexo_sRGB.icc")));
}

TEST_F(BfDisplayCmmTest, InvertedRectanglesTouchNothing)
{
    BfGetConfiguration()->SetUseMonitorProfile(true);
    BfGetConfiguration()->SetMonitorProfilePath(m_monitor.c_str());
    // Prepared first, so that the unchanged pixels come from the rejected rectangles and not from
    // a missing transform.
    ASSERT_EQ(m_cmm->PrepareMonitorTransform(), 1);
    // Left 10 lies beyond right 4, giving -6; below, top 9 lies beyond bottom 2, giving -7.
    EXPECT_EQ(m_cmm->TransformRect(&m_pixmap, XpRectTemplate<long>(10, 0, 4, 16)), -6);
    EXPECT_EQ(m_cmm->TransformRect(&m_pixmap, XpRectTemplate<long>(0, 9, 24, 2)), -7);
    EXPECT_EQ(Bytes(m_pixmap), m_before);
}

}  // namespace
