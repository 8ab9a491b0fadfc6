/*
 * Opens small generated JPEG, TIFF and KPX files through the document manager and checks what
 * comes out: colour space, rotation, versions, developed pixels, status codes, messages and
 * notifications. The tests write a file into the fixture's folder, call Open on its path and then
 * look at the document, or at the status when no document comes back. The scripted answerer
 * answers the questions and logs what was shown, and that log grows through a whole test. Counts
 * taken from it are therefore running totals, or are compared with a size noted before the step.
 * Files that must count as new get their own name, because reopening a known path brings back what
 * was kept for it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "document/info/BfImageInformation.h"
#include "document/pixmap/BfPixmap.h"
#include "document/readers/BfDocumentReader.h"
#include "document/versions/BfVersionStack.h"
#include "framework/strings/BfMessages.h"
#include "imageio/io/XpImageIoQMF_RAW.h"
#include "imageio/io/XpImageIoTiff.h"
#include "platform/files/XpMemoryFile.h"
#include "tests/document/DocumentManagerTestSupport.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/TiffPictureWriter.h"

namespace {

using namespace tavrin::fixture;

// Adds to the manager fixture two remembered answers and a counter for the questions about unknown
// colour profiles.
class DocumentReaderTest : public DocumentManagerTest {
protected:
    void SetUp() override {
        // The base set-up runs first, so the answers remembered below are added to an environment
        // that is already in place.
        DocumentManagerTest::SetUp();
        // The first-open notice is not what these tests look at.
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        BfRememberPromptAnswer("OpenTIFFFileAtFirst", true);
    }

    // The prompt type packs the kind of prompt and its buttons into one value: the mask isolates
    // the kind, and the Yes bit tells a question from a plain warning. The incomplete-file and
    // unread-version warnings are looked up by their text instead. The total covers the whole log,
    // so it does not start again between two opens.
    int ProfileQuestions() const {
        int n = 0;
        for (const BfScriptedAnswerer::Shown& shown : answerer.GetShown())
            if ((shown.promptType & bfPromptKindMask) == bfPromptKindWarning &&
                (shown.promptType & bfPromptYes))
                ++n;
        return n;
    }
};

TEST_F(DocumentReaderTest, KnownProfileDescriptionsInAnyLetterCase) {
    struct Case {
        const char* description;
        int32_t colorSpace;
    };
    // The spellings differ from the usual ones only in letter case, and the expected codes are 1
    // for sRGB, 2 for Adobe RGB and 3 for wide gamut RGB. An Exif value of 0xFFFF without a
    // profile gives 2, so a result of 1 or 3 here can only come from the profile.
    const Case cases[] = {
        {"sRGB IEC61966-2.1", 1},
        {"SRGB iec61966-2.1", 1},
        {"wide GAMUT rgb", 3},
        {"ADOBE RGB 1998 (VEXO CORPORATION)", 2},
    };
    // Numbers the files p0.jpg, p1.jpg and so on. With one shared name, a later case could be
    // answered from what was kept for an earlier one.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.description);
        JpegRecipe recipe;
        recipe.profileDescription = c.description;
        // Adobe RGB in the Exif block must not decide what the profile decides.
        recipe.exifColorSpace = 0xFFFF;
        XpSharedPtr<BfDocument> document =
            Open(Jpeg("p" + std::to_string(index++) + ".jpg", recipe));
        ASSERT_TRUE(document);
        EXPECT_EQ(document->GetImageInformation()->GetColorSpace(), c.colorSpace);
    }
    // Checked once after the loop, since the log covers all four opens: a single question for any
    // of them would make this fail.
    EXPECT_EQ(ProfileQuestions(), 0);
}

TEST_F(DocumentReaderTest, UnknownProfileIsAskedAboutOnceAndTheAnswerHoldsOnReopening) {
    JpegRecipe recipe;
    recipe.profileDescription = "Studio Monitor 7";
    const std::string path = Jpeg("unknown.jpg", recipe);
    // Exactly one answer is scripted. Yes takes the unknown profile as Adobe RGB, which is the
    // code 2 expected below.
    answerer.Script(bfPromptYes);
    XpSharedPtr<BfDocument> document = Open(path);
    ASSERT_TRUE(document);
    EXPECT_EQ(ProfileQuestions(), 1);
    EXPECT_EQ(document->GetImageInformation()->GetColorSpace(), 2);
    const std::vector<BfScriptedAnswerer::Shown> shown = answerer.GetShown();
    ASSERT_FALSE(shown.empty());
    // The question has to name both the profile and the file, so that the user can tell what is
    // being asked about.
    EXPECT_NE(std::string(shown.back().message.GetBuffer()).find("Studio Monitor 7"),
              std::string::npos);
    EXPECT_NE(std::string(shown.back().message.GetBuffer()).find("unknown.jpg"), std::string::npos);

    ASSERT_TRUE(Open(Jpeg("other.jpg")));
    // Unscripted, a question would be answered No (sRGB): the answer must come from the summary.
    XpSharedPtr<BfDocument> again = Open(path);
    ASSERT_TRUE(again);
    // Still 1 as a running total, so neither other.jpg nor the second opening of unknown.jpg asked
    // anything.
    EXPECT_EQ(ProfileQuestions(), 1);
    EXPECT_EQ(again->GetImageInformation()->GetColorSpace(), 2);
}

TEST_F(DocumentReaderTest, ExifColorSpaceWithoutProfile) {
    struct Case {
        std::optional<uint16_t> exif;
        int32_t colorSpace;
    };
    // Without a profile the Exif value decides: 0xFFFF gives 2 and 1 gives 1. With no Exif value
    // at all, the result falls back to 1, sRGB.
    const Case cases[] = {{uint16_t(0xFFFF), 2}, {uint16_t(1), 1}, {std::nullopt, 1}};
    int index = 0;
    for (const Case& c : cases) {
        JpegRecipe recipe;
        recipe.exifColorSpace = c.exif;
        XpSharedPtr<BfDocument> document =
            Open(Jpeg("e" + std::to_string(index++) + ".jpg", recipe));
        ASSERT_TRUE(document);
        EXPECT_EQ(document->GetImageInformation()->GetColorSpace(), c.colorSpace) << index;
    }
}

// Every orientation is shown as other viewers show the file: a mirror goes
// into the developed pixels, the rest is the rotation the display and the
// saves apply.
TEST_F(DocumentReaderTest, EveryOrientationIsShownUprightMirrorIncluded) {
    struct Case {
        uint16_t orientation;
        int32_t rotation;
        bool mirrored;
    };
    // Rotation counts quarter turns counter-clockwise, applied after the mirror. Orientation 6
    // needs a quarter turn clockwise, which is three the other way, so it maps to 3; orientation 8
    // maps to 1. Orientation 4, a top-to-bottom flip, is a left-to-right mirror followed by a half
    // turn: mirrored, with rotation 2.
    const Case cases[] = {{1, 0, false}, {2, 0, true}, {3, 2, false}, {4, 2, true},
                          {5, 1, true},  {6, 3, false}, {7, 3, true}, {8, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        EXPECT_EQ(BfRotationForOrientation(c.orientation), c.rotation);
        EXPECT_EQ(BfOrientationIsMirrored(c.orientation), c.mirrored);

        JpegRecipe recipe;
        recipe.orientation = c.orientation;
        // The sides differ so that a missing quarter turn shows in the size. A missing mirror or
        // half turn leaves the size alone, which is why the quarters of the picture are compared
        // as well.
        recipe.width = 64;
        recipe.height = 32;
        recipe.pixels = QuarterPixels(recipe.width, recipe.height);
        XpSharedPtr<BfDocument> document =
            Open(Jpeg("o" + std::to_string(c.orientation) + ".jpg", recipe));
        ASSERT_TRUE(document);
        EXPECT_EQ(document->GetImageInformation()->GetRotation(), c.rotation);

        bfPixmapRequest request;
        request.colorCode = BfDocumentController::GetDisplayColorCode(document);
        controller->RequestDisplayPixmap(document, request, false);
        // Both waits come before the pixmap is fetched, so that the check looks at the finished
        // result of the request and not at a state from before it.
        document->WaitForRequestedDevelops();
        document->WaitDevelop();
        const XpSharedPtr<BfPixmap> display =
            controller->GetPixmap(document, bfPixmapTypeDisplay, 0, bfImageResolutionFull, false);
        ASSERT_TRUE(display && display->GetPixmapBase());
        const XpPixmapBase* shown = display->GetPixmapBase();
        // Orientations 5 to 8 include a quarter turn, so the 64 by 32 picture is displayed as 32
        // by 64.
        const bool upright = c.orientation >= 5;
        EXPECT_EQ(shown->GetWidth(), upright ? 32 : 64);
        EXPECT_EQ(shown->GetHeight(), upright ? 64 : 32);
        // The row length is taken from the buffer size divided by the height and not from the
        // width, so rows with padding at their end are still read correctly.
        EXPECT_EQ(Quarters(shown->GetData(), shown->GetWidth(), shown->GetHeight(),
                           shown->GetDataSize() / size_t(shown->GetHeight()), 4),
                  UprightQuarters(c.orientation));
    }
}

// A 16-bit RGB picture whose IFD0 then says otherwise: the strips hold more
// than enough bytes, so only the changed value is wrong.
std::vector<uint8_t> TiffClaiming(uint16_t bitsPerSample, uint16_t compression, bool profile) {
    // The strips really hold 16 x 8 x 3 samples of two bytes, 768 bytes. A claim of 12 bits would
    // need only 576, so a refusal cannot be put down to missing data.
    vexo_quenor::fixture::TiffPictureRecipe wanted;
    wanted.width = 16;
    wanted.height = 8;
    wanted.bitsPerSample = 16;
    wanted.compression = 1;
    wanted.photometric = 2;
    wanted.planarConfiguration = 1;
    if (profile) wanted.iccProfile = ProfileDescribedAs("sRGB IEC61966-2.1");
    std::vector<uint8_t> bytes = vexo_quenor::fixture::MakeTiffPicture(wanted);
    const uint8_t bits[] = {0x02, 0x01, 0x03, 0x00, 0x03, 0x00, 0x00, 0x00};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(bits), std::end(bits));
    // An empty result means that the entry to change was not found. The caller asserts on it, so a
    // change in the picture writer's layout cannot pass unnoticed as an unpatched file.
    if (at == bytes.end()) return {};
    // Three 16-bit values take six bytes and do not fit into the entry's four-byte value field, so
    // the field holds their offset, low byte first. Three of its bytes are read, which is enough
    // for files below 16 MB.
    const size_t values = size_t(at[8]) | size_t(at[9]) << 8 | size_t(at[10]) << 16;
    if (values + 6 > bytes.size()) return {};
    // Only the low byte of each value is replaced; the high byte is already zero because the
    // picture was written with 16. For 12 bits, the bytes 10 00 become 0C 00. A claim above 255
    // would not fit.
    for (size_t i = 0; i < 3; ++i) bytes[values + 2 * i] = uint8_t(bitsPerSample);
    // The pattern ends with the value 1, so it matches only while the recipe above asks for
    // compression 1.
    const uint8_t scheme[] = {0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
    at = std::search(bytes.begin(), bytes.end(), std::begin(scheme), std::end(scheme));
    if (at == bytes.end()) return {};
    // A single 16-bit value sits in the entry itself, so it is changed in place, again by its low
    // byte only.
    at[8] = uint8_t(compression);
    return bytes;
}

TEST_F(DocumentReaderTest, UnreadableTiffLayoutsFailWithTheDecodersCodeAndTheUserIsTold) {
    struct Case {
        const char* name;
        uint16_t bits;
        uint16_t compression;
        bool profile;  // an embedded profile the program knows (read before decoding)
    };
    // One thing is wrong in each file: the sample depth or the compression. The third repeats the
    // first with a known profile, so that reading the profile successfully cannot hide the later
    // decoding failure.
    const Case cases[] = {
        {"twelve.tif", 12, 1, false},
        {"lzw.tif", 16, 5, false},
        {"twelve-profile.tif", 12, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = TiffClaiming(c.bits, c.compression, c.profile);
        ASSERT_FALSE(bytes.empty());
        const std::string path = folder.File(c.name);
        WriteBytes(path, bytes);

        // The decoder refuses the layout itself ...
        XpMemoryFile memory;
        uint64_t written = 0;
        ASSERT_EQ(memory.Write(bytes.data(), bytes.size(), &written), 0);
        XpImageIoTiff decoder;
        EXPECT_EQ(decoder.LoadRetrySpecifiedPixmapType(&memory, 0, nullptr, {}, {}), nullptr);
        // The decoder's own code is 0x8603, while opening the same bytes as a document has to
        // report the general decoding failure 0x8600. Both are checked so that a mix-up of the two
        // layers is noticed.
        EXPECT_EQ(decoder.GetLastStatus(), int32_t(0x8603)) << std::hex << decoder.GetLastStatus();

        // ... and the read reports that refusal, not what a later look at
        // the file's tags found, as a decoding failure.
        const size_t shownBefore = answerer.GetShown().size();
        // Starts at 0, the success value, so the code expected below must have been written by
        // Open.
        int32_t status = 0;
        EXPECT_FALSE(Open(path, &status));
        EXPECT_EQ(status, int32_t(0x8600)) << std::hex << status;
        const std::vector<BfScriptedAnswerer::Shown> shown = answerer.GetShown();
        // Exactly one more prompt than before: the failure is told once, with no other question or
        // notice beside it.
        ASSERT_EQ(shown.size(), shownBefore + 1);
        EXPECT_EQ(shown.back().promptType & bfPromptKindMask, bfPromptKindError);
        const XpStringT<char> expected = BfGetErrorMessage(int32_t(0x8600), XpStringT<char>(c.name));
        EXPECT_FALSE(expected.IsEmpty());
        EXPECT_STREQ(shown.back().message.GetBuffer(), expected.GetBuffer());
        // A failed open leaves no summary behind. The check stands inside the loop, so it also
        // covers the files that failed before this one.
        EXPECT_EQ(manager->GetSummaryCount(), 0u);
    }
}

TEST_F(DocumentReaderTest, TiffWithProfileOpensWithItsColourSpaceAndDecodedSize) {
    // The profile is looked at before the pixels are decoded from the same
    // open file; neither may disturb the other.
    vexo_quenor::fixture::TiffPictureRecipe wanted;
    wanted.width = 24;
    wanted.height = 10;
    wanted.bitsPerSample = 16;
    // Three rows per strip split the ten rows into four strips, the last with a single row, so the
    // decoder also has to handle a short final strip.
    wanted.rowsPerStrip = 3;
    wanted.compression = 1;
    wanted.orientation = 8;
    wanted.iccProfile = ProfileDescribedAs("wide GAMUT rgb");
    const std::string path = folder.File("wide.tif");
    WriteBytes(path, vexo_quenor::fixture::MakeTiffPicture(wanted));
    int32_t status = -1;
    XpSharedPtr<BfDocument> document = Open(path, &status);
    ASSERT_TRUE(document) << std::hex << status;
    EXPECT_EQ(status, 0);
    BfImageInformation* information = document->GetImageInformation();
    EXPECT_EQ(information->GetColorSpace(), 3);
    EXPECT_EQ(information->GetRotation(), 1);
    // The rectangle keeps the stored 24 by 10 although orientation 8 asks for a quarter turn. The
    // turn is reported only as the rotation, so code that needs the displayed size must swap the
    // sides itself.
    EXPECT_EQ(*information->GetRect(), XpRectTemplate<long>(0, 0, 24, 10));
    EXPECT_EQ(ProfileQuestions(), 0);
}

TEST_F(DocumentReaderTest, KpxOpensWithItsVersionsAndAspectCode) {
    vexo_quenor::fixture::KpxFixtureRecipe wanted = vexo_quenor::fixture::ReferenceKpxRecipe(64, 48);
    vexo_quenor::fixture::KpxVersionRecipe first;
    vexo_quenor::fixture::KpxVersionRecipe second;
    second.saturation = 2;
    second.colorModeByNum = 2;
    wanted.versions = {first, second};
    // Counted from zero, so the second version is the current one. It differs from the default of
    // 0, which shows that the value is read from the file.
    wanted.currentVersion = 1;
    const std::string path = folder.File("shot.KPX");
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(wanted, path, &why)) << why;

    int32_t status = -1;
    XpSharedPtr<BfDocument> document = Open(path, &status);
    ASSERT_TRUE(document) << std::hex << status;
    BfVersionStack* stack = document->GetVersionStack();
    ASSERT_EQ(stack->GetVersionCount(), 2);
    EXPECT_EQ(stack->GetVersionIndex(stack->GetCurrentVersionId()), 1);
    BfImageInformation* information = document->GetImageInformation();
    // The tags are read from the file a second time, apart from the document, to give an
    // independent value for the aspect code.
    const XpSharedPtr<XpTiffTagManager> tags = XpImageIoQMF_RAW().GetTagManager(path.c_str());
    ASSERT_TRUE(tags);
    const uint32_t code = BfGetRawAspectCode(tags);
    EXPECT_NE(code, 0u);
    EXPECT_EQ(information->GetRawAspectCode(), code);
    // The class is the top byte of the code with the rest cleared: 0x01020304 would give
    // 0x01000000.
    EXPECT_EQ(information->GetAspectClass(), code & 0xFF000000u);
    EXPECT_EQ(information->GetColorSpace(), 1);
    EXPECT_TRUE(information->GetTagManager());
    const vexo_quenor::QnRectT<int> rect = document->GetDevelopRect();
    EXPECT_EQ(document->GetImage(0)->GetSize(bfImageResolutionFull).cx, rect.Width());
    EXPECT_EQ(manager->GetSummary(0)->GetDocumentType(), kBfDocumentTypeRaw);
    ASSERT_TRUE(document->GetImage(0)->GetPixmap(bfPixmapTypeDisplay, bfImageResolutionFull));

    // Reopened in the same run, the kept stack stays as the user left it.
    stack->SetCurrentVersionId(uint32_t(stack->GetVersionIdAt(0)));
    ASSERT_TRUE(Open(Jpeg("other.jpg")));
    XpSharedPtr<BfDocument> again = Open(path);
    ASSERT_TRUE(again);
    // The file still names index 1 as current, so index 0 can only come from the stack kept from
    // the first opening.
    EXPECT_EQ(
        again->GetVersionStack()->GetVersionIndex(again->GetVersionStack()->GetCurrentVersionId()),
        0);
}

TEST_F(DocumentReaderTest, KpxWhoseVersionsCannotAllBeReadOpensWithAWarning) {
    vexo_quenor::fixture::KpxFixtureRecipe wanted = vexo_quenor::fixture::ReferenceKpxRecipe(64, 48);
    wanted.versions.resize(3);
    vexo_quenor::fixture::KpxFixture built;
    std::string why;
    ASSERT_TRUE(vexo_quenor::fixture::BuildKpxFixture(wanted, built, &why)) << why;
    // The second version's directory holds no entry.
    built.bytes[built.versionOffsets[1]] = 0;
    built.bytes[built.versionOffsets[1] + 1] = 0;
    const std::string path = folder.File("damaged.KPX");
    WriteBytes(path, built.bytes);

    int32_t status = -1;
    XpSharedPtr<BfDocument> document = Open(path, &status);
    ASSERT_TRUE(document) << std::hex << status;
    // Two of the three versions remain: reading goes on past the damaged second one and still
    // takes the third.
    EXPECT_EQ(document->GetVersionStack()->GetVersionCount(), 2);
    const XpStringT<char> expected =
        BfFormatMessage("Warnings/DocumentRead/VersionsUnread", XpStringT<char>("damaged.KPX"));
    ASSERT_FALSE(expected.IsEmpty());
    EXPECT_EQ(Shown(expected.GetBuffer()), 1);

    // An intact file opens without it.
    const std::string intact = folder.File("intact.KPX");
    wanted.versions.resize(2);
    ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(wanted, intact, &why)) << why;
    const size_t before = answerer.GetShown().size();
    ASSERT_TRUE(Open(intact));
    // The log must not grow at all, which rules out any other prompt as well as the warning about
    // versions.
    EXPECT_EQ(answerer.GetShown().size(), before);
}

TEST_F(DocumentReaderTest, AJpegWhoseDataEndsEarlyOpensSayingItIsIncomplete) {
    JpegRecipe recipe;
    recipe.width = 160;
    recipe.height = 120;
    std::vector<uint8_t> bytes = MakeJpeg(recipe);
    const std::string whole = folder.File("whole.jpg");
    WriteBytes(whole, bytes);
    // The first part of the file only, as a download or a copy cut short leaves it.
    bytes.resize(bytes.size() * 2 / 3);
    const std::string cut = folder.File("cut.jpg");
    WriteBytes(cut, bytes);

    const XpStringT<char> told =
        BfFormatMessage("Warnings/DocumentRead/Incomplete", XpStringT<char>("cut.jpg"));
    ASSERT_FALSE(told.IsEmpty());
    XpSharedPtr<BfDocument> document = Open(cut);
    ASSERT_TRUE(document) << "what there is of the picture still opens";
    EXPECT_EQ(Shown(told.GetBuffer()), 1);
    // Looks for a fragment of the text, so a second such message with different wording around it
    // or another file name would be counted too.
    EXPECT_EQ(Shown("is incomplete"), 1);

    ASSERT_TRUE(Open(whole));
    EXPECT_EQ(Shown("is incomplete"), 1) << "a whole file opens without it";
}

TEST_F(DocumentReaderTest, TheShownVersionAndTheMainParametersDevelopAlike) {
    // The look of the version shown wins when the picture offers it; one it
    // does not offer becomes the picture's default look on both sides.
    vexo_quenor::fixture::KpxVersionRecipe portrait;
    portrait.colorModeByNum = 8;
    vexo_quenor::fixture::KpxVersionRecipe vivid;  // Vivid: not among the file's looks
    vivid.colorModeByNum = 4;
    struct Case {
        const char* name;
        std::vector<vexo_quenor::fixture::KpxVersionRecipe> versions;
        int32_t look;
    };
    // With no version written the look is 1. Look 8 is offered by the file and stays 8, while look
    // 4 is not offered and is replaced by 2.
    const Case cases[] = {
        {"generated.KPX", {}, 1},
        {"portrait.KPX", {portrait}, 8},
        {"vivid.KPX", {vivid}, 2},
    };
    for (const Case& c : cases) {
        vexo_quenor::fixture::KpxFixtureRecipe wanted = vexo_quenor::fixture::ReferenceKpxRecipe(64, 48);
        wanted.versions = c.versions;
        const std::string path = folder.File(c.name);
        std::string why;
        ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(wanted, path, &why)) << why;
        const XpSharedPtr<BfDocument> document = Open(path);
        ASSERT_TRUE(document) << c.name;

        // What the display develops, and what the palettes and saves use.
        BfDevelopmentParameters shown;
        document->GetDevelopParameters(&shown);
        // The main parameters are copied under the read lock, and the copy is then used and
        // changed freely after the lock is released.
        document->LockRead();
        BfDevelopmentParameters main = document->GetImage(0)->GetDevelopmentParameters();
        document->UnlockRead();
        EXPECT_EQ(main.GetColorMode(), c.look) << c.name;
        EXPECT_EQ(shown.GetColorMode(), c.look) << c.name;
        EXPECT_TRUE(main.HasSameSettings(shown)) << c.name;

        // One exposure step keeps the look.
        main.GetUserParameter()->Exposure += 30;
        controller->ApplyDevelopmentParameters(document, &main, 1, true);
        // The shown parameters are fetched again because the earlier copy does not follow the
        // change just applied.
        document->GetDevelopParameters(&shown);
        EXPECT_EQ(shown.GetColorMode(), c.look) << c.name;
        EXPECT_TRUE(main.HasSameSettings(shown)) << c.name;
        controller->CloseDocument(document);
    }
}

TEST_F(DocumentReaderTest, SuccessfulReadBroadcastsAndReopeningEditedOneSaysSo) {
    const std::string path = Jpeg("a.jpg");
    XpSharedPtr<BfDocument> document = Open(path);
    ASSERT_TRUE(document);
    observer.WaitFor(kBfNotifyDocumentWasRead, -1);
    EXPECT_EQ(observer.Count(kBfNotifyReopenedWithEdits), 0);
    ASSERT_TRUE(Open(Jpeg("b.jpg")));
    // Waits for the second read notification, since the one for a.jpg is still in the observer's
    // count.
    observer.WaitFor(kBfNotifyDocumentWasRead, -1, 2);
    EXPECT_EQ(observer.Count(kBfNotifyReopenedWithEdits), 0);
    // The edited mark is set directly on the kept summary; no real edit is needed for the
    // reopening to be announced differently.
    manager->FindSummary(path.c_str())->SetEdited(true);
    // Clearing comes before the reopening, so that the counts below cover that one open only.
    observer.Clear();
    ASSERT_TRUE(Open(path));
    observer.WaitFor(kBfNotifyReopenedWithEdits, -1);
    // An edited document gets the ordinary read notification as well as the special one. This
    // count has no wait of its own, so it relies on the ordinary one having arrived by the time
    // the special one does.
    EXPECT_EQ(observer.Count(kBfNotifyDocumentWasRead), 1);
}

}  // namespace
