// Commands carried out through the document manager reach the application's
// document controller: executing, undoing and redoing a development step
// change the current document's parameters. The views' document control and
// information rows over the real manager, controller and information texts.

#include <gtest/gtest.h>

#include "document/commands/BfCommandHistory.h"
#include "document/document/BfDevelopmentCommands.h"
#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfInformationRowSourceAdapter.h"
#include "document/view/BfViewDocumentControlAdapter.h"
#include "framework/strings/BfMessages.h"
#include "tests/document/DocumentManagerTestSupport.h"

namespace {

using namespace tavrin::fixture;

// Takes the read lock itself and copies the number out before unlocking, so callers can compare
// exposures without holding a lock or a pointer into the parameters.
int32_t MainExposure(const XpSharedPtr<BfDocument>& document) {
    document->LockRead();
    const int32_t exposure =
        document->GetImage(0)->GetDevelopmentParameters().GetUserParameter()->Exposure;
    document->UnlockRead();
    return exposure;
}

TEST_F(DocumentManagerTest, DevelopmentCommandThroughTheManagerIsUndoneByTheController) {
    IBfCommandEnvironment* environment = BfGetCommandEnvironment();
    ASSERT_NE(environment, nullptr);
    // Both global lookups must lead to the fixture's one controller. The casts pick the interface
    // part to compare, since an object with several base classes can have a different address for
    // each of them.
    EXPECT_EQ(environment->GetVersionController(), static_cast<IBfVersionController*>(controller));
    EXPECT_EQ(BfGetDevelopmentController(), static_cast<IBfDevelopmentController*>(controller));

    const XpSharedPtr<BfDocument> document = Open(Jpeg("a.jpg"));
    ASSERT_TRUE(document);
    document->LockRead();
    // The parameters are copied by value under the read lock and edited outside it. The document
    // keeps its old exposure until the command runs, which is what gives Undo a different value to
    // return to.
    BfDevelopmentParameters changed = document->GetImage(0)->GetDevelopmentParameters();
    document->UnlockRead();
    const int32_t before = changed.GetUserParameter()->Exposure;
    const int32_t after = before + 150;
    changed.GetUserParameter()->Exposure = after;

    manager->ExecuteCommand(
        XpSharedPtr<BfCommand>(new BfCommandDevelopment(document, kBfDevExposure, changed)));
    EXPECT_EQ(MainExposure(document), after);
    BfCommandHistory* history = document->GetSummary()->GetCommandHistory();
    EXPECT_EQ(history->GetUndoCount(), 1);

    // Undo and Redo are called on the controller, although the command went in through the
    // manager: both work on the same history. The exposure goes before, after, before, after,
    // while the undo count goes from 1 to 0 on Undo.
    ASSERT_EQ(controller->Undo(document), 0);
    EXPECT_EQ(MainExposure(document), before);
    EXPECT_EQ(history->GetUndoCount(), 0);
    ASSERT_EQ(controller->Redo(document), 0);
    EXPECT_EQ(MainExposure(document), after);
}

TEST_F(DocumentManagerTest, ViewControlShowsTheCurrentDocumentAndPreparesItsDisplayPixmap) {
    BfViewDocumentControlAdapter control;
    // Constructing the adapter is enough to make it the global view control; there is no separate
    // install call.
    EXPECT_EQ(BfGetViewDocumentControl(), static_cast<IBfViewDocumentControl*>(&control));
    EXPECT_FALSE(control.GetCurrentDocument());

    const XpSharedPtr<BfDocument> document = Open(Jpeg("a.jpg"));
    ASSERT_TRUE(document);
    EXPECT_EQ(control.GetCurrentDocument().get(), document.get());

    bfViewPixmapRequest request;
    request.resolution = bfImageResolutionFull;
    control.RequestDisplayPixmap(document, request, false);
    // The last argument says whether a lower resolution may be returned instead. With false, the
    // full-size pixel map itself must exist once the request returns. Resolution 7 gives nothing
    // even when a substitute is allowed.
    EXPECT_TRUE(control.GetPixmap(document, bfPixmapTypeDisplay, 0, bfImageResolutionFull, false));
    EXPECT_FALSE(control.GetPixmap(document, bfPixmapTypeDisplay, 0, 7, true));
    controller->StopDevelopment(document);
}

TEST_F(DocumentManagerTest, InformationRowsComeFromTheFilesTags) {
    BfInformationRowSourceAdapter source;
    EXPECT_EQ(BfGetInformationRowSource(), static_cast<IBfInformationRowSource*>(&source));
    JpegRecipe recipe;
    recipe.profileDescription = "Wide Gamut RGB";
    const std::string path = Jpeg("a.jpg", recipe);

    const XpSharedPtr<XpTiffTagManager> tags = source.ReadTagManager(path.c_str());
    ASSERT_TRUE(tags);
    EXPECT_FALSE(source.ReadTagManager(folder.File("a.txt").c_str()));
    // The profile was written as "Wide Gamut RGB" and is asked for in lower case, so the
    // comparison has to ignore case.
    EXPECT_TRUE(source.HasEmbeddedProfileNamed(path.c_str(), "wide gamut rgb"));
    EXPECT_FALSE(source.HasEmbeddedProfileNamed(path.c_str(), "sRGB"));

    std::vector<BfInformationRow> rows;
    source.AppendRows(path.c_str(), tags, true, &rows);
    // Stops the test before rows[0] and rows[1] are read from a shorter vector.
    ASSERT_GE(rows.size(), 2u);
    EXPECT_STREQ(rows[0].label.GetBuffer(), BfGetString("InformationPanel/0").GetBuffer());
    EXPECT_STREQ(rows[0].value.GetBuffer(), "a.jpg");
    EXPECT_STREQ(rows[1].label.GetBuffer(), BfGetString("InformationPanel/1").GetBuffer());
    XpStringT<char> item;
    EXPECT_FALSE(source.GetCurrentItemPath(&item));
}

}  // namespace
