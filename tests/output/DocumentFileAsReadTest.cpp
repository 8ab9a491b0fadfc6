// A picture open in the edit window is saved over its file only while that file is still the one
// this program read, saved or wrote itself: through tab switches (a tab shown again reads its
// file anew), the program's own writes into a picture whose tab is not in view, the write-back
// of a tab not in view (Close All, quit) and the save of the picture in view.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "document/writer/BfDocumentWriter.h"
#include "framework/strings/BfMessages.h"
#include "output/writer/BfDocumentWriterImpl.h"
#include "output/xmp/BfXmpWriter.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/files/XpFileStatus.h"
#include "tests/document/DocumentManagerTestSupport.h"
#include "tests/support/OtherProgramSave.h"

namespace {

using namespace tavrin::fixture;

class DocumentFileAsReadTest : public DocumentManagerTest {
protected:
    void SetUp() override
    {
        DocumentManagerTest::SetUp();
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        BfInstallDocumentWriters();
    }
    void TearDown() override
    {
        BfSetDocumentWriterFactory(nullptr);
        DocumentManagerTest::TearDown();
    }

    // A picture with an orientation tag, which the program's own turn edits in place.
    std::string Picture(const std::string& name, int width = 48)
    {
        JpegRecipe recipe;
        recipe.orientation = 1;
        recipe.width = width;
        return Jpeg(name, recipe);
    }
    // Another program's version of a picture: a picture of another width.
    static std::string TheirVersion(int width)
    {
        JpegRecipe recipe;
        recipe.orientation = 1;
        recipe.width = width;
        const std::vector<uint8_t> bytes = MakeJpeg(recipe);
        return std::string(bytes.begin(), bytes.end());
    }
    static std::string Contents(const std::string& path)
    {
        const std::vector<uint8_t> bytes = ReadBytes(path);
        return std::string(bytes.begin(), bytes.end());
    }

    // Shows the picture in the edit window: its tab, when it has one, is shown again.
    XpSharedPtr<BfDocument> Show(const std::string& path)
    {
        const XpSharedPtr<BfDocument> document = Open(path);
        EXPECT_TRUE(document) << path;
        return document;
    }

    // File > Save of the picture in view, as the edit window makes it: written over its own
    // file, then the document is pointed at the file written. The writer's result.
    int32_t SaveShown()
    {
        const XpSharedPtr<BfDocument> document = manager->GetCurrentDocument();
        if (!document) return -1;
        const XpStringT<char> path = document->GetDocumentPath();
        if (controller->WriteJpeg(true, document, path, 1, 3) != 0) return -2;
        auto* job = dynamic_cast<BfDocumentWriterImpl*>(document->GetWriter()->GetImplementation().get());
        if (!job) return -3;
        const int32_t result = job->WaitFinished();
        if (result == 0) (void)controller->RedefineSourceFile(document, path);
        return result;
    }

    // The write-back of the edited picture in a tab not in view, as Close All and quit make it
    // once the user agreed.
    int32_t WriteBackTab(const std::string& path)
    {
        const XpSharedPtr<BfDocSummary> summary = manager->FindSummary(path.c_str());
        if (!summary) return -1;
        summary->SetEdited(true);
        return manager->CloseSummary(summary, nullptr, true);
    }

    // The program's own turn of the picture's file (from the browser); 0 when it was turned.
    static int32_t TurnAsTheBrowserDoes(const std::string& path)
    {
        const XpFileAsRead before = XpLookAtFile(path.c_str());
        const int32_t status = BfRotateOrientation(path.c_str(), 1);
        if (status == 0) BfDocumentManager::TakeOwnWrite(before, XpLookAtFile(path.c_str()));
        return status;
    }

    // Everything the user was told so far, once everything posted so far is answered.
    std::vector<std::string> Told()
    {
        auto* marker = new BfNotificationWarning(XpSharedPtr<BfDocumentObject>(), 0, XpSharedPtr<BfObject>());
        marker->SetPromptType(bfPromptOk);
        const XpSharedPtr<BfNotification> held(marker);
        BfPostNotification(held);
        held->WaitForReply(-1);
        std::vector<std::string> told;
        for (const BfScriptedAnswerer::Shown& shown : answerer.GetShown())
            if (!shown.message.IsEmpty()) told.emplace_back(shown.message.GetBuffer());
        return told;
    }

    // How often the user was told that the picture was not saved because another program changed
    // it, once everything posted so far is answered.
    int ToldChanged(const std::string& name)
    {
        const XpStringT<char> changed = BfFormatMessage("Errors/File/ChangedSave", XpStringT<char>(name.c_str()));
        int n = 0;
        for (const std::string& told : Told())
            if (told == changed.GetBuffer()) ++n;
        return n;
    }
};

// Another program saves a picture while its tab is not in view; the user shows the tab again
// (its file is read anew) and chooses Save: refused and told as for the picture in view, and
// the other program's version stays. A picture nobody touched is saved, and then again.
TEST_F(DocumentFileAsReadTest, ASaveAfterItsTabIsShownAgainKeepsTheVersionAnotherProgramSaved)
{
    for (const OtherSave how : {OtherSave::kRenameOver, OtherSave::kInPlace, OtherSave::kInPlaceDateKept}) {
        const std::string tag = OtherSaveName(how);
        SCOPED_TRACE(tag);
        const std::string a = Picture("a " + tag + ".jpg");
        const std::string b = Picture("b " + tag + ".jpg");
        Show(a);
        Show(b);
        SaveAsAnotherProgram(a, TheirVersion(40), how);
        const std::string theirs = Contents(a);
        Show(a);
        EXPECT_EQ(SaveShown(), int32_t(kXpFileErrChanged));
        EXPECT_EQ(Contents(a), theirs);
        EXPECT_EQ(ToldChanged("a " + tag + ".jpg"), 1);

        const std::string old = Contents(b);
        Show(b);
        EXPECT_EQ(SaveShown(), 0);
        const std::string saved = Contents(b);
        EXPECT_NE(saved, old);
        EXPECT_EQ(SaveShown(), 0) << "the file saved is the picture's file as read";
        EXPECT_NE(Contents(b), saved);
    }
}

// Close All or quit writes back an edited picture whose tab is not in view: a version another
// program saved meanwhile stays, the user is told as for a Save and the tab stays with its
// edits; a picture nobody touched is written back.
TEST_F(DocumentFileAsReadTest, AWriteBackOfATabNotInViewKeepsTheVersionAnotherProgramSaved)
{
    for (const OtherSave how : {OtherSave::kRenameOver, OtherSave::kInPlace}) {
        const std::string tag = OtherSaveName(how);
        SCOPED_TRACE(tag);
        const std::string a = Picture("a " + tag + ".jpg");
        const std::string b = Picture("b " + tag + ".jpg");
        const std::string c = Picture("c " + tag + ".jpg");
        Show(a);
        Show(c);
        Show(b);
        SaveAsAnotherProgram(a, TheirVersion(40), how);
        const std::string theirs = Contents(a);
        EXPECT_NE(WriteBackTab(a), 0);
        EXPECT_EQ(Contents(a), theirs);
        const XpSharedPtr<BfDocSummary> kept = manager->FindSummary(a.c_str());
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->IsEdited());
        EXPECT_EQ(ToldChanged("a " + tag + ".jpg"), 1);

        const std::string old = Contents(c);
        EXPECT_EQ(WriteBackTab(c), 0);
        EXPECT_NE(Contents(c), old);
        EXPECT_FALSE(manager->FindSummary(c.c_str()));
    }
}

// What became of a picture's file is what the user is told when its edits cannot be saved over
// it: its file gone (deleted, or renamed or moved away), saved over by another program, or
// made read-only; for a tab not in view as for the picture in view. Nothing is made in the
// gone file's place, and every other file stays as it was.
TEST_F(DocumentFileAsReadTest, ASaveThatCannotReplaceItsFileSaysWhatBecameOfIt)
{
    const std::string where = folder.Path();
    // A file renamed in its folder is told under its new name; one deleted or moved elsewhere
    // as gone.
    const auto gone = [&](const std::string& name) {
        return "\u201C" + name + "\u201D could not be saved in the folder \u201C" + where + "\u201D: its file \u201C" +
               name + "\u201D no longer exists.";
    };
    const struct {
        const char* what;
        std::function<void(const std::string&)> change;
        std::function<std::string(const std::string&)> told;
        bool inView;  // the same is tried for the picture in view
    } cases[] = {
        {"deleted", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }, gone, true},
        {"renamed",
         [](const std::string& path) { ASSERT_EQ(::rename(path.c_str(), (path + ".renamed").c_str()), 0); },
         [&](const std::string& name) {
             return "\u201C" + name + "\u201D could not be saved in the folder \u201C" + where + "\u201D: its file \u201C" +
                    name + "\u201D was renamed \u201C" + name + ".renamed\u201D.";
         },
         true},
        {"moved away",
         [&](const std::string& path) {
             const std::string name = path.substr(path.rfind('/') + 1);
             ASSERT_EQ(::rename(path.c_str(), folder.File("elsewhere/" + name).c_str()), 0);
         },
         gone, true},
        {"saved by another program",
         [](const std::string& path) { SaveAsAnotherProgram(path, TheirVersion(40), OtherSave::kRenameOver); },
         [](const std::string& name) {
             return "\u201C" + name +
                    "\u201D was not saved: another program changed the file after it was opened here, and its version "
                    "was left as it is. Your edits are still open; choose Save As\u2026 to keep them under another name.";
         },
         true},
        {"made read-only", [](const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0444), 0); },
         [&](const std::string& name) {
             return "\u201C" + name + "\u201D could not be saved in the folder \u201C" + where +
                    "\u201D: you do not have permission to change the file.";
         },
         false},
    };
    ASSERT_EQ(::mkdir(folder.File("elsewhere").c_str(), 0755), 0);
    int width = 40;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("tab ") + c.what + ".jpg";
        const std::string a = Picture(name, width += 4);
        const std::string b = Picture(std::string("shown ") + c.what + ".jpg", width += 4);
        Show(a);
        Show(b);
        const std::string shownBefore = Contents(b);
        c.change(a);
        const std::vector<std::string> leftAround = {Contents(a), Contents(a + ".renamed")};
        const size_t before = Told().size();
        EXPECT_NE(WriteBackTab(a), 0);
        const std::vector<std::string> told = Told();
        ASSERT_EQ(told.size(), before + 1);
        EXPECT_EQ(told.back(), c.told(name));
        EXPECT_EQ((std::vector<std::string>{Contents(a), Contents(a + ".renamed")}), leftAround)
            << "nothing made in the file's place, the file where it went as it was";
        EXPECT_EQ(Contents(b), shownBefore);
        const XpSharedPtr<BfDocSummary> kept = manager->FindSummary(a.c_str());
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->IsEdited()) << "the edits stay open";

        if (!c.inView) continue;
        // The picture in view: its save says the same of its own file.
        const std::string shownName = std::string("shown ") + c.what + ".jpg";
        c.change(b);
        const std::string bLeft = Contents(b);
        EXPECT_NE(SaveShown(), 0);
        EXPECT_EQ(Told().back(), c.told(shownName));
        EXPECT_EQ(Contents(b), bLeft);
    }
}

// The program itself turns a picture whose tab is not in view (from the browser): the file it
// wrote is the picture's own, so a Save after its tab is shown again and a write-back go
// through. A turn after another program's save does not make that save the program's own.
TEST_F(DocumentFileAsReadTest, TheProgramsOwnWriteIntoATabNotInViewIsItsOwn)
{
    const std::string a = Picture("a.jpg");
    const std::string b = Picture("b.jpg");
    const std::string c = Picture("c.jpg");
    const std::string d = Picture("d.jpg");
    for (const std::string& path : {a, c, d}) Show(path);
    Show(b);
    ASSERT_EQ(TurnAsTheBrowserDoes(a), 0);
    ASSERT_EQ(TurnAsTheBrowserDoes(c), 0);
    SaveAsAnotherProgram(d, TheirVersion(40), OtherSave::kInPlace);
    ASSERT_EQ(TurnAsTheBrowserDoes(d), 0);
    const std::string theirsTurned = Contents(d);

    const std::string turned = Contents(c);
    EXPECT_EQ(WriteBackTab(c), 0);
    EXPECT_NE(Contents(c), turned);
    EXPECT_NE(WriteBackTab(d), 0);
    EXPECT_EQ(Contents(d), theirsTurned);
    Show(a);
    EXPECT_EQ(SaveShown(), 0);
}

// Random runs over two open pictures of what the user, the program and other programs do:
// another program saves one of them (renamed over it or in place), the user shows the other
// tab (which reads its file anew), the program turns one of them from the browser, the user
// saves the picture in view; at the end the user quits, which writes back the picture not in
// view and saves the one in view. Against a model: a save or write-back goes through exactly
// when the file is still the one this program read, saved or wrote itself, and every file is
// always as the last of them left it. TAVRIN_REPLACE_SEEDS runs more.
TEST_F(DocumentFileAsReadTest, RandomChangesAcrossTabsAndAQuitAgreeWithAModel)
{
    const char* more = std::getenv("TAVRIN_REPLACE_SEEDS");
    const unsigned seeds = more ? unsigned(std::strtoul(more, nullptr, 10)) : 12;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto below = [&](unsigned n) { return unsigned(random() % n); };
        // The model of each picture: its file's bytes, and whether the file is still the one
        // this program read, saved or wrote itself.
        struct Model {
            std::string path;
            std::string bytes;
            bool asRead = true;
        };
        Model files[2];
        for (int i = 0; i < 2; ++i) {
            files[i].path = Picture(std::to_string(seed) + (i ? "b" : "a") + ".jpg");
            files[i].bytes = Contents(files[i].path);
        }
        Show(files[0].path);
        Show(files[1].path);
        int shown = 1;
        const unsigned steps = 3 + below(6);
        std::string done;
        for (unsigned step = 0; step < steps; ++step) {
            Model& file = files[below(2)];
            switch (below(4)) {
            case 0: {
                const OtherSave how = below(2) ? OtherSave::kRenameOver : OtherSave::kInPlace;
                SaveAsAnotherProgram(file.path, TheirVersion(int(24 + 8 * below(4))), how);
                file.bytes = Contents(file.path);
                file.asRead = false;
                done += "other program saves " + file.path + "; ";
                break;
            }
            case 1:
                shown = 1 - shown;
                Show(files[shown].path);
                done += "tab " + files[shown].path + "; ";
                break;
            case 2:
                ASSERT_EQ(TurnAsTheBrowserDoes(file.path), 0) << done;
                file.bytes = Contents(file.path);
                done += "turn " + file.path + "; ";
                break;
            case 3: {
                Model& inView = files[shown];
                const int32_t saved = SaveShown();
                EXPECT_EQ(saved, inView.asRead ? 0 : int32_t(kXpFileErrChanged)) << done;
                if (saved == 0) inView.bytes = Contents(inView.path);
                done += "save " + inView.path + "; ";
                break;
            }
            }
            for (const Model& each : files) EXPECT_EQ(Contents(each.path), each.bytes) << done;
        }
        // Quit, with Save for both: the tab not in view is written back, the picture in view saved.
        Model& hidden = files[1 - shown];
        const int32_t writtenBack = WriteBackTab(hidden.path);
        EXPECT_EQ(writtenBack == 0, hidden.asRead) << done << "quit";
        if (hidden.asRead) {
            EXPECT_NE(Contents(hidden.path), hidden.bytes) << done << "quit";
        } else {
            EXPECT_EQ(Contents(hidden.path), hidden.bytes) << done << "quit";
        }
        Model& inView = files[shown];
        const int32_t saved = SaveShown();
        EXPECT_EQ(saved, inView.asRead ? 0 : int32_t(kXpFileErrChanged)) << done << "quit";
        if (!inView.asRead) {
            EXPECT_EQ(Contents(inView.path), inView.bytes) << done << "quit";
        }
        // The next run starts with no picture open.
        controller->CloseDocument(manager->GetCurrentDocument());
        while (manager->GetSummaryCount() > 0) manager->RemoveSummary(manager->GetSummary(0));
    }
}

}  // namespace
