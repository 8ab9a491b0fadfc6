// The trimming dialogue's view over the real development view and document
// controller: the status it starts from, what an accepted dialogue records
// (one crop, one undo step) and the end of the before/after display.

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>

#include "document/commands/BfCommandHistory.h"
#include "document/image/BfViewSettings.h"
#include "document/readers/BfDocumentReader.h"
#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfTrimAndInclinationHost.h"
#include "document/view/BfViewDevelopment.h"
#include "document/view/BfViewTrimAndInclination.h"
#include "tests/document/DevelopmentEditingSupport.h"
#include "tests/document/DocumentManagerTestSupport.h"
#include "tests/support/KpxFixtureBuilder.h"

namespace {

using namespace tavrin::fixture;
using vexo_quenor::QnUserParameter;
using Rect = XpRectTemplate<long>;

// ------------------------------------------------------------ the status

class TrimStatus : public ::testing::Test {
protected:
    void SetUp() override {
        view = new BfViewDevelopment();
        edit.Attach(view);
        ASSERT_TRUE(view->HasParameters());
    }
    void TearDown() override { view->ReleaseView(); }

    // Writes into the document's parameters (as a file read would) and
    // refreshes the view's copy.
    void PrimeBlock(const std::function<void(QnUserParameter&)>& change) {
        edit.Prime(view, [&](BfDevelopmentParameters& p) { change(*p.GetUserParameter()); });
    }

    EditingRig edit{256, 192};
    BfViewDevelopment* view = nullptr;
};

TEST_F(TrimStatus, ComesFromTheViewsCopyTurnedLikeTheDisplay) {
    BfTrimAndInclinationHost host(edit.Document());
    PrimeBlock([](QnUserParameter& b) {
        b.SetCrop(vexo_quenor::QnRectT<int>(0, 0, 160, 90));  // 16:9
        b.RotationEnable = 1;
        b.RotationAngle = 2500;
    });
    // No display pixmap yet: the crop as it stands.
    _tagTrimmingInclinationStatus status = view->GetTrimAndInclination();
    EXPECT_TRUE(status.trimming);
    EXPECT_EQ(status.rect, Rect(0, 0, 160, 90));
    EXPECT_DOUBLE_EQ(status.angle, 2.5);
    EXPECT_EQ(status.preset, 5);
    const _tagTrimmingInclinationStatus hosted = host.GetTrimAndInclination();
    EXPECT_EQ(hosted.rect, status.rect);
    EXPECT_EQ(hosted.preset, status.preset);

    // A display turned a quarter: the rectangle turns with it, and so does
    // its shape.
    edit.rig.PrepareDisplay(1);
    const XpSizeTemplate<long> size = view->GetSourceSize();
    Rect turned(0, 0, 160, 90);
    turned.RotateRect(1, size.cx, size.cy);
    status = view->GetTrimAndInclination();
    EXPECT_EQ(status.rect, turned);
    EXPECT_EQ(status.preset, 9);  // 9:16

    // Straightening off: no angle, the crop stays.
    PrimeBlock([](QnUserParameter& b) { b.RotationEnable = 0; });
    status = view->GetTrimAndInclination();
    EXPECT_TRUE(status.trimming);
    EXPECT_EQ(status.angle, 0.0);

    // Trimming off: no rectangle and no preset.
    PrimeBlock([](QnUserParameter& b) { b.ClearCrop(); });
    status = view->GetTrimAndInclination();
    EXPECT_FALSE(status.trimming);
    EXPECT_EQ(status.rect, Rect());
    EXPECT_EQ(status.preset, 0);
}

TEST_F(TrimStatus, WithoutABoundViewTheHostReadsAndRecordsNothing) {
    PrimeBlock([](QnUserParameter& b) {
        b.SetCrop(vexo_quenor::QnRectT<int>(0, 0, 160, 90));
        b.RotationEnable = 1;
        b.RotationAngle = 1500;
    });
    BfTrimAndInclinationHost host(edit.Document());
    EXPECT_TRUE(host.GetTrimAndInclination().trimming);
    EXPECT_GT(host.GetImageSize().cx, 0);

    edit.Document()->ClearBoundView(view);
    const _tagTrimmingInclinationStatus none = host.GetTrimAndInclination();
    EXPECT_FALSE(none.trimming);
    EXPECT_EQ(none.rect, Rect());
    EXPECT_EQ(none.angle, 0.0);
    EXPECT_EQ(none.preset, 0);
    EXPECT_EQ(host.GetImageSize(), XpSizeTemplate<long>(0, 0));
    QnUserParameter parameter;
    EXPECT_FALSE(host.CopyUserParameter(&parameter));
    edit.History().Clear();
    host.SetTrimAndInclination(_tagTrimmingInclinationStatus{true, {0, 0, 120, 120}, 0.0, 1});
    EXPECT_EQ(edit.History().GetUndoCount(), 0);

    // A document that has gone: nothing either.
    BfTrimAndInclinationHost orphan{XpSharedPtr<BfDocument>()};
    EXPECT_FALSE(orphan.GetTrimAndInclination().trimming);
    orphan.EndTwoPane();
}

TEST(TrimStatusAlone, AViewWithoutACopyGivesAnEmptyStatus) {
    EditingRig edit;
    auto* lone = new BfViewDevelopment();  // never attached
    const _tagTrimmingInclinationStatus status = lone->GetTrimAndInclination();
    EXPECT_FALSE(status.trimming);
    EXPECT_EQ(status.rect, Rect());
    EXPECT_EQ(status.angle, 0.0);
    EXPECT_EQ(status.preset, 0);
    lone->ReleaseView();
}

// ------------------------------------------------------------ the dialogue

// The application with its document manager and controller, a development
// view following the current document, and a small raw file opened.
class TrimmingDialogue : public DocumentManagerTest {
protected:
    void SetUp() override {
        std::setlocale(LC_ALL, "C");
        DocumentManagerTest::SetUp();
        view = new BfViewDevelopment();
        vexo_quenor::fixture::KpxFixtureRecipe wanted = vexo_quenor::fixture::ReferenceKpxRecipe(240, 160);
        wanted.versions = {vexo_quenor::fixture::KpxVersionRecipe()};
        const std::string raw = folder.File("shot.kpx");
        std::string why;
        ASSERT_TRUE(vexo_quenor::fixture::WriteKpxFixture(wanted, raw, &why)) << why;
        document = Open(raw);
        ASSERT_TRUE(document);
        // The view attaches itself when the read is announced.
        observer.WaitFor(kBfNotifyDocumentWasRead, -1);
        ASSERT_EQ(document->GetBoundView(), static_cast<IBfBoundDevelopmentView*>(view));
        history = document->GetCommandHistory();
        ASSERT_NE(history, nullptr);
    }
    void TearDown() override {
        document.reset();
        if (view) view->ReleaseView();
        DocumentManagerTest::TearDown();
    }

    QnUserParameter MainBlock() {
        document->LockRead();
        const QnUserParameter block = *document->GetImage(0)->GetDevelopmentParameters().GetUserParameter();
        document->UnlockRead();
        return block;
    }

    XpSharedPtr<BfDocument> document;
    BfViewDevelopment* view = nullptr;
    BfCommandHistory* history = nullptr;
};

TEST_F(TrimmingDialogue, AcceptingAPresetRecordsOneCropAndEndsTheTwoPanes) {
    const XpSizeTemplate<long> size = view->GetSourceSize();
    ASSERT_GT(size.cx, size.cy);
    ASSERT_GE(size.cy, 100);
    ASSERT_EQ(controller->ToggleTwoPane(document), 0);
    document->SetImageAvailable(true);
    const int32_t before = history->GetUndoCount();

    BfViewTrimAndInclination dialogue;
    dialogue.Initialize(document);
    EXPECT_EQ(dialogue.GetImageSize(), size);
    EXPECT_FALSE(dialogue.GetStatus().trimming);
    // The preview is the rough development of the whole image.
    ASSERT_TRUE(dialogue.GetPreviewPixmap());
    EXPECT_EQ(dialogue.GetPreviewPixmap()->GetWidth(), (size.cx + 7) / 8);

    ASSERT_TRUE(dialogue.SelectAspectPreset(1));  // 1:1, as high as the image
    const Rect square((size.cx - size.cy) / 2, 0, (size.cx + size.cy) / 2, size.cy);
    EXPECT_EQ(dialogue.GetRealTrimRect(), square);
    dialogue.Apply(true, 1);

    // One finished step, not a gesture left open.
    EXPECT_EQ(history->GetUndoCount(), before + 1);
    EXPECT_EQ(history->GetUndoCommand()->GetCommandId(), kBfDevTrimAndInclination);
    const QnUserParameter cropped = MainBlock();
    ASSERT_TRUE(cropped.IsCropOn());
    EXPECT_EQ(cropped.CropRect.left, square.left);
    EXPECT_EQ(cropped.CropRect.top, square.top);
    EXPECT_EQ(cropped.CropRect.right, square.right);
    EXPECT_EQ(cropped.CropRect.bottom, square.bottom);
    EXPECT_EQ(cropped.RotationEnable, 0);
    // The controller ended the before/after display.
    EXPECT_FALSE(document->GetViewSettings()->IsTwoPane());
    EXPECT_FALSE(document->GetImage(1)->HasResolution(bfImageResolutionFull));
    EXPECT_FALSE(document->IsImageAvailable());

    // The next opening starts from the recorded crop; accepting a straightened
    // image is a step of its own, never merged into the first.
    BfViewTrimAndInclination again;
    again.Initialize(document);
    EXPECT_TRUE(again.GetStatus().trimming);
    EXPECT_EQ(again.GetStatus().preset, 1);
    EXPECT_EQ(again.GetRealTrimRect(), square);
    again.SetInclination(-2.46);
    again.Apply(true, 1);
    EXPECT_EQ(history->GetUndoCount(), before + 2);
    QnUserParameter straightened = MainBlock();
    EXPECT_EQ(straightened.RotationEnable, 1);
    EXPECT_EQ(straightened.RotationAngle, -2500);
    EXPECT_TRUE(straightened.IsCropOn());

    // Undoing the second leaves the first.
    ASSERT_EQ(controller->Undo(document), 0);
    straightened = MainBlock();
    EXPECT_EQ(straightened.RotationEnable, 0);
    ASSERT_TRUE(straightened.IsCropOn());
    EXPECT_EQ(straightened.CropRect.left, square.left);
}

TEST_F(TrimmingDialogue, AnUnchangedOrCancelledDialogueRecordsNothing) {
    ASSERT_EQ(controller->ToggleTwoPane(document), 0);
    const int32_t before = history->GetUndoCount();
    {
        BfViewTrimAndInclination cancelled;  // closed without acceptance
        cancelled.Initialize(document);
        cancelled.SelectAspectPreset(1);
        cancelled.SetInclination(3.0);
    }
    BfViewTrimAndInclination unchanged;
    unchanged.Initialize(document);
    unchanged.SelectAspectPreset(1);  // moved, but trimming stays off
    unchanged.Apply(false, 1);
    EXPECT_EQ(history->GetUndoCount(), before);
    EXPECT_FALSE(MainBlock().IsCropOn());
    EXPECT_TRUE(document->GetViewSettings()->IsTwoPane());
}

}  // namespace
