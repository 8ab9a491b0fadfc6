// The main window's toolbars: their items per mode, enabling, the command of
// each tag, the send-to items, the undo and redo lists on a real raw file,
// and the toolbars in the running window.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include <sys/stat.h>

#include "document/commands/BfCommandHistory.h"
#include "document/controller/BfDocumentController.h"
#include "document/document/BfDevelopmentCommands.h"
#include "document/document/BfDocument.h"
#include "document/document/BfRotateCommands.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/config/BfConfiguration.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/browser/FolderView.h"
#include "ui/browser/LightboxViewController.h"
#include "ui/browser/ToolbarMagniRatioView.h"
#include "ui/core/ToolbarButton.h"
#include "ui/edit/ToolbarItemViews.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitMenu.h"
#include "ui/kit/KitTags.h"
#include "ui/notices/ToolbarAnnounceView.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmDocumentController.h"
#include "ui/shell/BmEditDocument.h"
#include "ui/shell/BmToolbars.h"
#include "ui/shell/BmWindowController.h"

using tavrin::uitest::SpinUntil;

namespace {

// A std::string copy of the separator, so it can stand in one braced list with the std::string
// results of BmSendToIdentifier. A range-for over such a list needs its elements to be of a single
// type.
const std::string kSep = kBmToolbarSeparator;

// ------------------------------------------------------------ plain rules

TEST(ToolbarRules, EachModeListsItsItemsInOrder)
{
    // The edit defaults hold 26 entries: 18 real items, 7 separators and the closing flexible
    // space. The information item is at index 22 with two separators behind it, at 23 and 24. The
    // send-to items go between those two, so removing one of them would shift where they land.
    const BmToolbarIdentifiers edit{"ID_THUMBMODE_OPEN", kSep, "ID_FILE_SAVE", "ID_FILE_SAVE_AS", "ID_FILE_EXPORT", kSep,
                                    "ID_EDIT_UNDO", "ID_EDIT_UNDO_HISTORY", "ID_EDIT_REDO", "ID_EDIT_REDO_HISTORY", kSep,
                                    "ID_VIEW_ZOOMIN", "ID_VIEW_ZOOMOUT", "ID_MAGNI_RATIO_COMBO", "ID_VIEW_ZOOMFIT",
                                    "ID_VIEW_ZOOM100", kSep, "ID_EDIT_ROTATE_LEFT", "ID_EDIT_ROTATE_RIGHT",
                                    "ID_EDIT_CROP_AND_INC", kSep, "ID_PALETTE_HIDE_PALETTES",
                                    "ID_PALETTE_IMAGEINFORMATION", kSep, kSep, kBmToolbarFlexibleSpace};
    // 13 real items besides separators and the flexible space. The flexible space pushes the two
    // layout buttons to the far end, and the same list must come back for modes 1 and 2.
    const BmToolbarIdentifiers browser{"ID_GOTO_EDIT_MODE", kSep, "ID_FILE_EXPORT", kSep, "ID_VIEW_ZOOMIN",
                                       "ID_VIEW_ZOOMOUT", "ID_MAGNI_RATIO_COMBO", "ID_VIEW_ZOOMFIT", "ID_VIEW_ZOOM100",
                                       kSep, "ID_EDIT_ROTATE_LEFT", "ID_EDIT_ROTATE_RIGHT", kSep,
                                       "ID_PALETTE_IMAGEINFORMATION", kSep, "ID_VIEW_ANNOUNCE", kSep,
                                       kBmToolbarFlexibleSpace, kSep, "ID_CHANGE_TO_PREVIEW_MODE",
                                       "ID_CHANGE_TO_FULL_MODE"};
    EXPECT_EQ(BmToolbarDefaultItemIdentifiers(3), edit);
    EXPECT_EQ(BmToolbarDefaultItemIdentifiers(1), browser);
    EXPECT_EQ(BmToolbarDefaultItemIdentifiers(2), browser);

    // Allowed: the defaults without separators and spaces, then the standard items.
    const BmToolbarIdentifiers allowed = BmToolbarAllowedItemIdentifiers(1);
    const BmToolbarIdentifiers standard{kSep, kBmToolbarSpace, kBmToolbarFlexibleSpace, kBmToolbarCustomize,
                                        kBmToolbarPrint};
    // 13 browser items plus the 5 standard ones make 18. This is an ASSERT because the next lines
    // index into the list and step back from its end, which a shorter list would not allow.
    ASSERT_EQ(allowed.size(), 13u + standard.size());
    EXPECT_EQ(allowed.front(), "ID_GOTO_EDIT_MODE");
    // Index 11 shows that the spacing entries were really dropped: in the default list the preview
    // item comes much later, behind the separators and the flexible space.
    EXPECT_EQ(allowed[11], "ID_CHANGE_TO_PREVIEW_MODE");
    // The 5 is the length of the standard list above, so the two must change together.
    EXPECT_EQ(BmToolbarIdentifiers(allowed.end() - 5, allowed.end()), standard);
    EXPECT_EQ(BmToolbarAllowedItemIdentifiers(3).size(), 18u + standard.size());
    EXPECT_EQ(BmToolbarSelectableItemIdentifiers(),
              (BmToolbarIdentifiers{"ID_TOOL_HAND", "ID_TOOL_ZOOM", "ID_TOOL_SELECTAREA"}));
}

// The lookup takes the identifier and the mode together. ID_FILE_EXPORT shows why: it has tag 208
// in each mode, but is a plain button in mode 3 and a batch view with no image name in modes 1 and
// 2.
TEST(ToolbarRules, TheItemTableGivesTagViewAndImage)
{
    using V = BmToolbarView;
    struct Case {
        const char* identifier;
        int mode;
        int tag;
        V view;
        // Null in the rows whose view is not a plain button. EXPECT_STREQ takes two nulls as equal
        // and a null against a text as different, so these rows also check that no image is set.
        const char* image;
    };
    const Case cases[] = {
        {"ID_FILE_SAVE", 3, 206, V::Button, "SaveFile"},
        {"ID_FILE_SAVE_AS", 3, 207, V::SaveView, nullptr},
        {"ID_FILE_EXPORT", 3, 208, V::Button, "TAVQM_toolicon_development"},
        {"ID_FILE_EXPORT", 1, 208, V::BatchView, nullptr},
        {"ID_FILE_EXPORT", 2, 208, V::BatchView, nullptr},
        {"ID_EDIT_UNDO_HISTORY", 3, 321, V::UndoView, nullptr},
        {"ID_EDIT_REDO_HISTORY", 3, 322, V::RedoView, nullptr},
        {"ID_EDIT_ROTATE_LEFT", 1, 305, V::Button, "TAVQM_toolicon_Lroll"},
        {"ID_EDIT_ROTATE_RIGHT", 3, 306, V::Button, "TAVQM_toolicon_Rroll"},
        {"ID_VIEW_ZOOMFIT", 3, 404, V::Button, "TAVQM_toolicon_windowFit"},
        {"ID_VIEW_ZOOM100", 2, 405, V::Button, "TAVQM_toolicon_pixelFit"},
        {"ID_TOOL_SELECTAREA", 3, 603, V::Button, "TAVQM_toolicon_select"},
        {"ID_VIEW_ANNOUNCE", 1, 501, V::Announce, nullptr},
        {"ID_THUMBMODE_OPEN", 3, 9020, V::ChangeMode, nullptr},
        {"ID_GOTO_EDIT_MODE", 1, 9021, V::ChangeMode, nullptr},
        {"ID_MAGNI_RATIO_COMBO", 2, 9040, V::MagniRatio, nullptr},
        {"ID_CHANGE_TO_PREVIEW_MODE", 1, 9033, V::PreviewMode, nullptr},
        {"ID_CHANGE_TO_FULL_MODE", 2, 9032, V::FullMode, nullptr},
    };
    for (const Case& c : cases) {
        // A null entry means that the identifier makes no item in that mode, so the ASSERT below
        // has to come before the fields are read.
        const BmToolbarItemEntry* entry = BmToolbarItemFor(c.identifier, c.mode);
        ASSERT_NE(entry, nullptr) << c.identifier;
        EXPECT_EQ(entry->tag, c.tag) << c.identifier;
        EXPECT_EQ(entry->view, c.view) << c.identifier << " in mode " << c.mode;
        EXPECT_STREQ(entry->image, c.image) << c.identifier;
    }
    // Standard items, send-to items (prepared apart) and strangers make no item here.
    for (const std::string& none : {kSep, BmSendToIdentifier(1), std::string("ID_TOOL_HAND"), std::string("nonsense")})
        EXPECT_EQ(BmToolbarItemFor(none, 3), nullptr) << none;
    // Literal texts stay as they are; keys are looked up.
    EXPECT_EQ(BmToolbarText("Thumbnail Mode"), QStringLiteral("Thumbnail Mode"));
    // A null key must not be looked up. QString compares null and empty as equal, so either result
    // passes.
    EXPECT_EQ(BmToolbarText(nullptr), QString());
}

// Each row takes one of five base states, mostly with a single field changed, and asks whether a
// tag is enabled. When a field is added to BmToolbarState, its default has to suit the bases,
// since they set only what they need.
TEST(ToolbarRules, EnablingFollowsModeDocumentAndBrowser)
{
    // A raw document (type 1) showing version 0, with no changes made. The fields left alone count
    // as well: the rows for save, undo and zoom out expect false here because modified, canUndo
    // and the zoom-out field were never set.
    BmToolbarState editRaw;
    editRaw.mode = 3;
    editRaw.document = true;
    editRaw.documentType = 1;
    editRaw.activeVersion = 0;
    editRaw.trimmable = true;
    editRaw.canZoomIn = true;
    editRaw.imageAvailable = true;
    BmToolbarState editJpeg = editRaw;
    editJpeg.documentType = 2;
    // Mode 3 with nothing open: only the mode is set, so the document's tags must come out
    // disabled while the mode and layout switches stay enabled.
    BmToolbarState editEmpty;
    editEmpty.mode = 3;
    BmToolbarState full;  // mode 1, a browser with items and one raw file selected
    full.browser = true;
    full.items = 5;
    full.selected = 1;
    full.selectionHasRaw = true;
    full.currentItem = true;
    BmToolbarState preview = full;
    preview.mode = 2;
    // Takes the state by value, so a change made for one row never reaches the shared base states
    // or the other rows.
    auto with = [](BmToolbarState state, auto change) {
        change(state);
        return state;
    };
    struct Case {
        const char* what;
        int tag;
        BmToolbarState state;
        bool enabled;
    };
    // Two rules are easy to miss. Crop is off for a raw document at version 0 and on at version 2,
    // while a JPEG with the same version 0 may be cropped, so the version counts for raw only. The
    // edit-mode switch needs a browser and then either items or a tab. A tag the rules do not
    // know, such as 12345, is enabled.
    const Case cases[] = {
        {"export: a raw document", 208, editRaw, true},
        {"export: a raw document still on its way to the screen", 208,
         with(editRaw, [](auto& s) { s.imageAvailable = false; }), false},
        {"export: a JPEG document", 208, editJpeg, false},
        {"export: a TIFF document", 208, with(editRaw, [](auto& s) { s.documentType = 3; }), false},
        {"export: nothing open", 208, editEmpty, false},
        {"export: a raw file selected", 208, full, true},
        {"export: no raw file selected", 208, with(full, [](auto& s) { s.selectionHasRaw = false; }), false},
        {"export: an empty folder", 208, with(full, [](auto& s) { s.items = 0; }), false},
        {"save: nothing changed", 206, editRaw, false},
        {"save: changed", 206, with(editRaw, [](auto& s) { s.modified = true; }), true},
        {"save as: a document", 207, editJpeg, true},
        {"save as: none", 207, editEmpty, false},
        {"undo: nothing to undo", 301, editRaw, false},
        {"undo", 301, with(editRaw, [](auto& s) { s.canUndo = true; }), true},
        {"redo", 302, with(editRaw, [](auto& s) { s.canRedo = true; }), true},
        {"crop: raw as shot", 323, editRaw, false},
        {"crop: raw version 2", 323, with(editRaw, [](auto& s) { s.activeVersion = 2; }), true},
        {"crop: JPEG", 323, editJpeg, true},
        {"crop: a picture under 200 pixels a side", 323, with(editJpeg, [](auto& s) { s.trimmable = false; }), false},
        {"crop: browser", 323, full, false},
        {"zoom in: edit", 402, editRaw, true},
        {"zoom in: at the largest", 402, with(editRaw, [](auto& s) { s.canZoomIn = false; }), false},
        {"zoom out: at the smallest", 403, editRaw, false},
        {"fit: edit", 404, editJpeg, true},
        {"fit: nothing open", 404, editEmpty, false},
        {"zoom in: full thumbnails", 402, full, false},
        {"actual pixels: full thumbnails", 405, full, false},
        {"zoom in: preview", 402, preview, true},
        {"zoom out: preview without a current item", 403, with(preview, [](auto& s) { s.currentItem = false; }), false},
        {"rotate: browser", 305, full, true},
        {"rotate: while rotating", 306, with(full, [](auto& s) { s.rotating = true; }), false},
        {"rotate: preview rotation pending", 305, with(preview, [](auto& s) { s.rotationPending = true; }), false},
        {"rotate: preview developing", 306, with(preview, [](auto& s) { s.developing = true; }), false},
        {"rotate: edit", 306, editJpeg, true},
        {"information: one selected", 704, full, true},
        {"information: two selected", 704, with(full, [](auto& s) { s.selected = 2; }), false},
        {"information: edit", 704, editRaw, true},
        {"palettes: no document", 716, editEmpty, false},
        {"send to: a document", 605, editJpeg, true},
        {"send to: none", 606, editEmpty, false},
        {"edit mode: items", 9021, full, true},
        {"edit mode: no items, no tabs", 9021, with(full, [](auto& s) { s.items = 0; }), false},
        {"edit mode: no items, a tab", 9021, with(full, [](auto& s) { s.items = 0, s.tabs = 1; }), true},
        {"edit mode: no browser", 9021, with(full, [](auto& s) { s.browser = false; }), false},
        {"browser mode", 9020, editEmpty, true},
        {"layouts", 9032, editEmpty, true},
        {"unknown", 12345, editEmpty, true},
    };
    // EXPECT and the row's text let the loop go on after a failure and name the row that broke.
    for (const Case& c : cases) EXPECT_EQ(BmValidateToolbarTag(c.tag, c.state), c.enabled) << c.what;

    // The icon-and-caption buttons decide for themselves.
    EXPECT_TRUE(BmIconStringEnabled(1, editRaw));
    // The first argument picks the button: 1 follows the export conditions and 0 the edit-mode
    // switch. For 1 in mode 3, the change from raw to JPEG is enough to turn it off.
    EXPECT_FALSE(BmIconStringEnabled(1, editJpeg));
    EXPECT_TRUE(BmIconStringEnabled(1, full));
    // selectionHasRaw is still true here, so the count of selected files is checked on its own and
    // not just the raw flag.
    EXPECT_FALSE(BmIconStringEnabled(1, with(full, [](auto& s) { s.selected = 0; })));
    EXPECT_TRUE(BmIconStringEnabled(0, with(editEmpty, [](auto& s) { s.tabs = 2; })));
    EXPECT_FALSE(BmIconStringEnabled(0, editEmpty));
}

// A tag alone does not settle the command. Tag 305 is sent by action name in mode 3 and needs a
// document, but in mode 1 it is a browser rotation with no action name and the value 1. Tag 402
// zooms in mode 3 and does nothing in mode 1.
TEST(ToolbarRules, EachTagHasItsCommand)
{
    using C = BmToolbarCommand;
    struct Case {
        int tag;
        int mode;
        C::Kind kind;
        // Null for the kinds that are not passed on by action name, such as ViewMode,
        // BrowserRotate and LightboxZoom.
        const char* action;
        // Its meaning depends on the kind. For ViewMode it is the mode to enter, so 9021 gives 3,
        // 9032 gives 1 and 9033 gives 2. The 0 of tag 9020 is no mode number: it asks for the
        // browser's default mode.
        int value;
        bool needsDocument;
    };
    const Case cases[] = {
        {201, 3, C::Chain, "openDocument", 0, false},
        {206, 3, C::Chain, "saveDocument", 0, false},
        {207, 3, C::Chain, "saveDocumentAs", 0, false},
        {208, 1, C::Export, nullptr, 0, false},
        {301, 3, C::Chain, "receiveEditUndo", 0, false},
        {302, 3, C::Chain, "receiveEditRedo", 0, false},
        {305, 3, C::Chain, "receiveEditRotateLeft", 0, true},
        {306, 3, C::Chain, "receiveEditRotateRight", 0, true},
        {305, 1, C::BrowserRotate, nullptr, 1, false},
        {306, 2, C::BrowserRotate, nullptr, 3, false},
        {323, 3, C::Chain, "receiveEditCropAndInc", 0, false},
        {402, 3, C::EditZoom, "receiveViewZoomIn", 0, true},
        {405, 3, C::EditZoom, "receiveViewZoom100", 0, true},
        {404, 2, C::LightboxZoom, nullptr, 2, false},
        {403, 2, C::LightboxZoom, nullptr, 1, false},
        {402, 1, C::None, nullptr, 0, false},
        {501, 1, C::Chain, "receiveAnnounce", 0, false},
        {601, 3, C::Chain, "receiveToolHand", 0, true},
        {602, 3, C::ToolZoom, "receiveToolZoom", 0, true},
        {604, 3, C::Chain, "receiveToolSendToRegisteredApplication", 0, false},
        {704, 1, C::Chain, "receivePalette", 0, false},
        {716, 3, C::Chain, "receivePaletteHidePalettes", 0, false},
        {9020, 3, C::ViewMode, nullptr, 0, false},
        {9021, 1, C::ViewMode, nullptr, 3, false},
        {9032, 2, C::ViewMode, nullptr, 1, false},
        {9033, 1, C::ViewMode, nullptr, 2, false},
        {9030, 1, C::Refresh, nullptr, 0, false},
        {9040, 1, C::None, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        const C command = BmToolbarCommandFor(c.tag, c.mode);
        EXPECT_EQ(command.kind, c.kind) << c.tag << " in mode " << c.mode;
        EXPECT_STREQ(command.action, c.action) << c.tag << " in mode " << c.mode;
        EXPECT_EQ(command.value, c.value) << c.tag << " in mode " << c.mode;
        EXPECT_EQ(command.needsDocument, c.needsDocument) << c.tag << " in mode " << c.mode;
    }
}

// Covers how many send-to slots are filled and where each goes. A count outside 0 to 3 fills none
// instead of being cut down to the nearest limit, so 4 gives the same flags as 0.
TEST(ToolbarRules, SendToSlotsFollowTheRegisteredCount)
{
    using Flags = std::array<bool, kBmSendToSlots>;
    EXPECT_EQ(BmSendToFlags(0), (Flags{false, false, false}));
    EXPECT_EQ(BmSendToFlags(1), (Flags{true, false, false}));
    EXPECT_EQ(BmSendToFlags(2), (Flags{true, true, false}));
    EXPECT_EQ(BmSendToFlags(3), (Flags{true, true, true}));
    EXPECT_EQ(BmSendToFlags(4), (Flags{false, false, false}));
    EXPECT_EQ(BmSendToFlags(-1), (Flags{false, false, false}));
    // Right after the information item and its separator, looked up anew per slot.
    EXPECT_EQ(BmSendToInsertIndex(1, 26, 22), 24);
    // The index is the information item's index plus 1 plus the slot. Slot 1 gave 22 + 1 + 1 = 24.
    // With that item in place the toolbar has 27 entries, and slot 2 goes to 22 + 1 + 2 = 25,
    // right behind it.
    EXPECT_EQ(BmSendToInsertIndex(2, 27, 22), 25);
    EXPECT_EQ(BmSendToInsertIndex(1, 0, kBmToolbarNoIndex), 0);
    EXPECT_EQ(BmSendToInsertIndex(3, 9, kBmToolbarNoIndex), 9);
    EXPECT_EQ(BmSendToIdentifier(2), "ID_TOOL_SENDTO_REGISTERED_APPLICATION_2");
}

// ------------------------------------------------------------ the window

// Records the commands it is asked to perform.
class RecordingTarget {
public:
    // Registers one handler for each action name. The handlers hold this object's address, so it
    // must stay where it was built: a copy would carry handlers that still write to the first
    // object.
    explicit RecordingTarget(std::initializer_list<const char*> actions)
    {
        for (const char* action : actions)
            target.On(action, [this](const KitCommand& command) {
                // Action and tag are joined into one text, such as "saveDocument:206", so a single
                // comparison checks the command, the item that sent it and the order of sending.
                performed.push_back(command.action + ":" + std::to_string(command.tag));
            });
    }
    KitCommandTarget target;
    std::vector<std::string> performed;
};

// Drives the toolbar of the running window. The helpers find items by tag and ask for the toolbar
// anew on each call, because a mode change replaces it.
class ToolbarWindowTest : public tavrin::uitest::ApplicationFixture {
protected:
    // The front targets are cleared first because they may refer to a RecordingTarget local to the
    // test, which is already destroyed when TearDown runs. The application is null if the test
    // never launched it.
    void TearDown() override
    {
        if (application) application->SetFrontTargets({});
        ApplicationFixture::TearDown();
    }

    // Waits until the window is on the screen, since the tests go on to click in it, lay it out
    // and save pictures of it.
    void Launch()
    {
        LaunchApplication();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // Makes the recorder the only front target, so the actions it lists are noted and not carried
    // out. The function keeps a reference: the recorder must live until the targets are set again
    // or cleared.
    void Record(RecordingTarget& recording)
    {
        application->SetFrontTargets([&recording] { return std::vector<const KitCommandTarget*>{&recording.target}; });
    }

    BmToolbar* Toolbar() const { return controller->Toolbars()->GetToolbar(); }

    // Includes separators and spaces, so the result can be compared directly with a default
    // identifier list.
    std::vector<std::string> Identifiers() const
    {
        std::vector<std::string> identifiers;
        for (const BmToolbarItem& item : Toolbar()->items()) identifiers.push_back(item.identifier);
        return identifiers;
    }

    // Gives the first item with the tag, or null if there is none. Use the pointer at once and do
    // not keep it over a mode change, which puts a new toolbar in place.
    const BmToolbarItem* Item(int tag) const
    {
        for (const BmToolbarItem& item : Toolbar()->items())
            if (item.tag == tag) return &item;
        return nullptr;
    }

    // Null both when the tag has no item and when its view is of another class, so a null check on
    // the result also checks the kind of view.
    template <typename View>
    View* ViewOf(int tag) const
    {
        const BmToolbarItem* item = Item(tag);
        return item ? dynamic_cast<View*>(item->view.data()) : nullptr;
    }

    // A missing item reads as disabled too. Whether an item is there at all is covered by
    // comparing the identifier lists.
    bool Enabled(int tag) const
    {
        const BmToolbarItem* item = Item(tag);
        return item && item->action->isEnabled();
    }

    // Clicks near the top left corner of the button; without a point, QTest would click its
    // middle.
    void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5)); }

    // Writes a picture file into the pictures folder; its path.
    QString WriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        const QString path = QString::fromStdString(Path("pictures/" + name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        // The file is closed and its data written out when the QFile goes out of scope here,
        // before the caller opens the path.
        return path;
    }

    // Builds a small raw file of 64 by 48 from the reference recipe. The check is an EXPECT
    // because an ASSERT returns without a value and so cannot be used in a method that returns
    // one. On failure the builder's reason is printed.
    QString Kpx(const std::string& name)
    {
        vexo_quenor::fixture::KpxFixture built;
        std::string why;
        EXPECT_TRUE(vexo_quenor::fixture::BuildKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(64, 48), built, &why))
            << why;
        return WriteFile(name, built.bytes);
    }

    // An executable in the test's PATH folder.
    std::string Program(const std::string& name)
    {
        // The program is a shell script with just its interpreter line, so it does nothing if run.
        // It needs the execute permission set below to count as a program.
        const std::string path = Path("bin/" + name);
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        chmod(path.c_str(), 0755);
        return path;
    }

    // Clears the list first, so exactly these names are registered afterwards. Their order decides
    // the slots: the first name gets tag 604, the second 605 and the third 606. A toolbar already
    // shown does not change until the next mode change rebuilds it.
    void Register(std::initializer_list<const char*> names)
    {
        BfConfiguration* configuration = BfGetConfiguration();
        configuration->ClearRegisteredApplications();
        for (const char* name : names) {
            // Hides the fixture's member of the same name inside this loop; here it is an entry to
            // be registered and not the running application.
            BfExportParameters application;
            application.SetName(name);
            application.SetPath(Program(name).c_str());
            configuration->AddRegisteredApplication(application);
        }
    }
};

// Goes through modes 1, 2 and 3 and back, checking after each switch that the window has the right
// toolbar. The later steps build on the earlier ones, so their order matters.
TEST_F(ToolbarWindowTest, EachModeInstallsItsToolbarWithItsItemsInOrder)
{
    Launch();
    ASSERT_EQ(BfGetViewMode(), 1);
    ASSERT_NE(Toolbar(), nullptr);
    EXPECT_STREQ(Toolbar()->identifier(), "LightboxToolbarForImage");
    EXPECT_EQ(Identifiers(), BmToolbarDefaultItemIdentifiers(1));
    EXPECT_EQ(window->findChildren<BmToolbar*>().size(), 1);
    EXPECT_TRUE(Toolbar()->isVisible());
    EXPECT_EQ(Toolbar()->toolButtonStyle(), Qt::ToolButtonIconOnly);
    // Mode 1: the full-thumbnail layout is on, the zoom items are off; nothing
    // is selected, so no export; no notice yet, so its item is off and shows no count.
    EXPECT_TRUE(ViewOf<ToolbarMultiState>(9032)->state());
    EXPECT_FALSE(ViewOf<ToolbarMultiState>(9033)->state());
    for (int tag : {402, 403, 404, 405, 208, 501}) EXPECT_FALSE(Enabled(tag)) << tag;
    auto* notices = ViewOf<ToolbarAnnounceView>(501);
    ASSERT_NE(notices, nullptr);
    EXPECT_EQ(notices->itemsCount()->countMsg(), QStringLiteral("0"));
    EXPECT_EQ(Item(501)->toolTip, QStringLiteral("Notices"));
    // The notice item lives in the toolbar now, not in the Help menu.
    EXPECT_EQ(application->MenuBar()->FindAction(501), nullptr);
    EXPECT_EQ(ViewOf<ToolbarIconStringView>(9021)->title(), QStringLiteral("Edit"));
    tavrin::uitest::SaveArtefact(Toolbar(), QStringLiteral("toolbar-browser"));

    // The preview layout button switches to mode 2: a new toolbar of the same kind.
    const QPointer<BmToolbar> first = Toolbar();
    Click(ViewOf<ToolbarMultiState>(9033)->button());
    EXPECT_EQ(BfGetViewMode(), 2);
    // The toolbar is replaced even though modes 1 and 2 share one item list and one identifier.
    // Views and items fetched before the click must not be used after it.
    EXPECT_NE(Toolbar(), first.data());
    EXPECT_STREQ(Toolbar()->identifier(), "LightboxToolbarForImage");
    EXPECT_EQ(Identifiers(), BmToolbarDefaultItemIdentifiers(2));
    EXPECT_TRUE(ViewOf<ToolbarMultiState>(9033)->state());
    EXPECT_FALSE(ViewOf<ToolbarMultiState>(9032)->state());

    // The edit mode with a picture: the edit toolbar, without send-to items
    // while no application is registered.
    ASSERT_TRUE(document->ReadFromFileLocal(QString::fromStdString(Picture("shown.jpg")), {}));
    controller->ChangeViewMode(3, false);
    ASSERT_EQ(BfGetViewMode(), 3);
    EXPECT_STREQ(Toolbar()->identifier(), "EditToolbarForImage");
    EXPECT_STREQ(controller->GetToolbar(), "EditToolbarForImage");
    EXPECT_EQ(Identifiers(), BmToolbarDefaultItemIdentifiers(3));
    EXPECT_EQ(window->findChildren<BmToolbar*>().size(), 1);
    // Runs the event loop until the first toolbar is deleted, which the QPointer shows by turning
    // null. The window has already let go of it, as the count of 1 above shows. This is a wait and
    // not a check.
    SpinUntil([&] { return !first; }, 1000);
    auto* change = ViewOf<ToolbarIconStringView>(9020);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(change->title(), QStringLiteral("Browser"));
    EXPECT_EQ(change->image(), QStringLiteral("TAVQM_toolicon_back"));
    EXPECT_EQ(change->button()->subPressedImageName(), QStringLiteral("TAVQM_toolicon_back_Pressed"));
    // A JPEG picture: no raw export; nothing changed yet: no save, no undo;
    // 48 x 32 pixels is too small to trim.
    for (int tag : {208, 206, 301, 302, 323}) EXPECT_FALSE(Enabled(tag)) << tag;
    // Zoom in (402) is left out: once the first layout has fitted this small
    // picture it is at the largest zoom (the click test pins that).
    for (int tag : {207, 305, 306, 404, 405, 704, 716, 9020}) EXPECT_TRUE(Enabled(tag)) << tag;
    EXPECT_EQ(Item(208)->toolTip, QStringLiteral("Export the picture"));
    // The zoom box follows the document's zoom.
    auto* ratio = ViewOf<ToolbarMagniRatioView>(9040);
    ASSERT_NE(ratio, nullptr);
    // A zoom needs the picture's visible rectangle, which its first layout
    // gives: asked again until it takes.
    EXPECT_TRUE(SpinUntil([&] {
        // The ratio 2.0 is shown as 200%. The call sits inside the wait because a single early
        // call may have no effect.
        BfDocumentController::Get()->SetZoomRatio(document->GetBfDocument(), 2.0, true);
        return ratio->Combo()->currentText() == QStringLiteral("200%");
    }, 10000));
    tavrin::uitest::SaveArtefact(Toolbar(), QStringLiteral("toolbar-edit"));
    tavrin::uitest::SaveArtefact(window, QStringLiteral("toolbar-edit-window"));

    // Hidden and shown again; the browser's toolbar keeps its own visibility.
    controller->ToggleSetVisible();
    EXPECT_FALSE(controller->ToolbarVisible());
    controller->ChangeViewMode(1, false);
    EXPECT_TRUE(controller->ToolbarVisible());
    controller->ChangeViewMode(3, false);
    // The edit toolbar stays hidden although the browser's was shown in between, so the choice is
    // kept for each of the two kinds and outlasts the mode change. The next toggle brings it back.
    EXPECT_FALSE(controller->ToolbarVisible());
    controller->ToggleSetVisible();
    EXPECT_TRUE(controller->ToolbarVisible());
}

TEST_F(ToolbarWindowTest, RegisteredApplicationsGetSendToItemsAfterTheInformationItem)
{
    Launch();
    Register({"gimp", "darktable", "viewer"});
    ASSERT_TRUE(document->ReadFromFileLocal(QString::fromStdString(Picture("sent.jpg")), {}));
    controller->ChangeViewMode(3, false);
    const int information = BmToolbarController::ToolbarItemIndex(Toolbar(), "ID_PALETTE_IMAGEINFORMATION");
    // The index is used below to step into the expected list, which would go out of range if the
    // item were not found.
    ASSERT_NE(information, kBmToolbarNoIndex);
    std::vector<std::string> expected = BmToolbarDefaultItemIdentifiers(3);
    // Two places after the information item is between the two separators that follow it: 22 + 2 =
    // 24 with the default list. The three new items take 24, 25 and 26 and push the second
    // separator to 27.
    expected.insert(expected.begin() + information + 2, {BmSendToIdentifier(1), BmSendToIdentifier(2),
                                                         BmSendToIdentifier(3)});
    EXPECT_EQ(Identifiers(), expected);
    const std::vector<std::pair<int, QString>> sendTo{{604, "Send to gimp"}, {605, "Send to darktable"},
                                                      {606, "Send to viewer"}};
    for (size_t i = 0; i < sendTo.size(); ++i) {
        const BmToolbarItem& item = Toolbar()->items()[static_cast<size_t>(information) + 2 + i];
        EXPECT_EQ(item.tag, sendTo[i].first);
        EXPECT_EQ(item.toolTip, sendTo[i].second);
        auto* button = qobject_cast<QToolButton*>(item.view.data());
        ASSERT_NE(button, nullptr);
        EXPECT_FALSE(button->icon().isNull());
        EXPECT_TRUE(item.action->isEnabled());
    }
    // Lets pending layout and paint events run, so the saved picture shows the finished toolbar.
    QCoreApplication::processEvents();
    tavrin::uitest::SaveArtefact(Toolbar(), QStringLiteral("toolbar-edit-send-to"));

    // A click sends the picture through whatever handles the command.
    RecordingTarget recording{"receiveToolSendToRegisteredApplication"};
    Record(recording);
    Click(ViewOf<QToolButton>(605));
    // The three send-to items share one action name; only the tag tells which application was
    // meant, here 605 for the second.
    EXPECT_EQ(recording.performed, std::vector<std::string>{"receiveToolSendToRegisteredApplication:605"});

    // Two applications left: the third item goes at the next rebuild; none in
    // the browser's toolbar.
    Register({"gimp", "darktable"});
    // Registering alone leaves the toolbar as it was. Going to the browser and back to mode 3
    // builds it again from the shortened list.
    controller->ChangeViewMode(1, false);
    EXPECT_EQ(BmToolbarController::ToolbarItemIndex(Toolbar(), BmSendToIdentifier(1)), kBmToolbarNoIndex);
    controller->ChangeViewMode(3, false);
    EXPECT_EQ(Item(606), nullptr);
    // The index taken earlier still holds, because send-to items are inserted behind the
    // information item. Slot 2 is at 22 + 1 + 2 = 25, which is information + 3.
    EXPECT_EQ(BmToolbarController::ToolbarItemIndex(Toolbar(), BmSendToIdentifier(2)), information + 3);
}

TEST_F(ToolbarWindowTest, ClickedItemsReachTheirCommandsByTag)
{
    Launch();
    // Some of these actions are expected never to arrive, such as receiveViewZoomIn,
    // receiveFileExport and saveDocumentTo. They are listed so that a command sent by mistake
    // would appear in the record.
    RecordingTarget recording{"saveDocument", "receiveEditUndo", "receiveViewZoomIn", "receiveViewZoomOut", "receivePalette",
                              "receiveEditRotateRight", "receiveFileExport", "saveDocumentTo"};
    Record(recording);
    const QString picture = QString::fromStdString(Picture("clicked.jpg"));
    ASSERT_TRUE(document->ReadFromFileLocal(picture, {}));
    controller->ChangeViewMode(3, false);

    // A disabled button sends nothing.
    Click(ViewOf<ToolbarButton>(206));
    EXPECT_TRUE(recording.performed.empty());
    // An edit enables Save and Undo at the next validation.
    BfExecuteCommand(XpSharedPtr<BfCommand>(new BfCommandRotateRight90(document->GetBfDocument())));
    // The enabled flags are worked out only when the items are validated, so this is called here
    // instead of waiting for the application to do it.
    controller->Toolbars()->ValidateVisibleItems();
    ASSERT_TRUE(Enabled(206));
    ASSERT_TRUE(Enabled(301));
    // The zoom buttons wait for the picture to be laid out in its pane; this
    // small picture fills it at the largest zoom, so only zooming out is on.
    ASSERT_TRUE(SpinUntil([&] {
        // Each turn moves the fixture's clock forward and validates again: the button's state
        // would not follow the finished layout without a new validation.
        clock.Advance(20);
        controller->Toolbars()->ValidateVisibleItems();
        return Enabled(403);
    }));
    EXPECT_FALSE(Enabled(402));
    EXPECT_TRUE(ViewOf<ToolbarDropDownView>(321)->isEnable());
    // Five clicks give four commands, since 402 is disabled and sends nothing. The recorder only
    // notes the actions, so nothing is saved, undone or zoomed between clicks and the buttons'
    // states do not shift during the loop.
    for (int tag : {206, 301, 402, 403, 306}) Click(ViewOf<ToolbarButton>(tag));
    Click(ViewOf<ToolbarPaletteButtonView>(704)->button());
    EXPECT_EQ(recording.performed,
              (std::vector<std::string>{"saveDocument:206", "receiveEditUndo:301", "receiveViewZoomOut:403",
                                        "receiveEditRotateRight:306", "receivePalette:704"}));
    // The menu's and the keyboard's export in the edit mode: off for a JPEG picture.
    recording.performed.clear();
    // False means that nothing carried the command out. The recorder does handle the export
    // actions, so its empty list shows that the command was stopped before it was sent on.
    EXPECT_FALSE(application->Commands().Perform(KitCommand{"clickMenuItem", 208, nullptr}));
    EXPECT_TRUE(recording.performed.empty());

    // The edit/browse switch goes back to the browser's default mode.
    Click(ViewOf<ToolbarIconStringView>(9020)->button());
    // The switch carries the value 0 for the default, and in this test that leads to mode 1.
    EXPECT_EQ(BfGetViewMode(), 1);
    EXPECT_STREQ(Toolbar()->identifier(), "LightboxToolbarForImage");
    // The raw export in the browser is off without a raw file selected.
    recording.performed.clear();
    Click(ViewOf<ToolbarIconStringBatchView>(208)->button());
    EXPECT_TRUE(recording.performed.empty());
    EXPECT_FALSE(ViewOf<ToolbarIconStringBatchView>(208)->IsEnable());
    // With a tab open, the edit-mode switch is on and goes back to it.
    auto* edit = ViewOf<ToolbarIconStringView>(9021);
    EXPECT_TRUE(edit->IsEnable());
    Click(edit->button());
    EXPECT_EQ(BfGetViewMode(), 3);

    // The folder pane's reload button counts a refresh and reloads the tree.
    controller->ChangeViewMode(1, false);
    BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager();
    // Read before the click, so the check is on the increase and does not depend on refreshes
    // counted earlier.
    const int32_t refreshes = statistics->GetCount(kStatViewRefreshButton);
    auto* container = dynamic_cast<LightboxViewController*>(controller->GetLightboxView());
    ASSERT_NE(container, nullptr);
    Click(container->folderToolsView()->reloadButton());
    EXPECT_EQ(statistics->GetCount(kStatViewRefreshButton), refreshes + 1);
}

// Uses a real raw document with three edits, then undoes and redoes several steps through one menu
// item. The history counts and the parameters are both checked, so a list that only changes the
// counts would fail.
TEST_F(ToolbarWindowTest, TheUndoListUndoesAsManyStepsAsTheChosenItem)
{
    Launch();
    const QString raw = Kpx("three steps.KPX");
    ASSERT_TRUE(document->ReadFromFileLocal(raw, {}));
    controller->ChangeViewMode(3, false);
    const XpSharedPtr<BfDocument> shown = document->GetBfDocument();
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown->GetDocumentType(), 1);
    // Copies the first image's parameters while the read lock is held. The caller gets its own
    // copy and needs no lock to read or change it.
    auto parameters = [&] {
        shown->LockRead();
        const BfDevelopmentParameters current = shown->GetImage(0)->GetDevelopmentParameters();
        shown->UnlockRead();
        return current;
    };
    // Starts from the document's current parameters and changes one of them. Each command below is
    // therefore built on what the one before left behind: the contrast command still carries
    // Exposure 100, and the hue command carries 100, 20 and 5.
    auto changed = [&](auto change) {
        BfDevelopmentParameters next = parameters();
        change(*next.GetUserParameter());
        return next;
    };
    // Exposure, contrast, then a hue drag still in progress.
    BfExecuteCommand(XpSharedPtr<BfCommand>(
        new BfCommandDevelopment(shown, 10011, changed([](auto& user) { user.Exposure = 100; }))));
    BfExecuteCommand(XpSharedPtr<BfCommand>(
        new BfCommandDevelopment(shown, 10010, changed([](auto& user) { user.Contrast = 20; }))));
    BfExecuteCommand(XpSharedPtr<BfCommand>(new BfCommandUnfinished(XpSharedPtr<BfCommand>(
        new BfCommandDevelopment(shown, 10018, changed([](auto& user) { user.Hue = 5; }))))));
    const BfCommandHistory* history = shown->GetCommandHistory();
    ASSERT_EQ(history->GetUndoCount(), 3);
    // The latest step has the id of the unfinished wrapper and not 10018, the id of the hue
    // command inside. The undo list must look through the wrapper to show its title.
    ASSERT_EQ(history->GetUndoCommand()->GetCommandId(), kBfCommandUnfinished);
    // The raw document may be exported once its develop is on the screen,
    // from the toolbar as from the menu, which runs the document's export.
    ASSERT_TRUE(SpinUntil([&] { return shown->IsImageAvailable(); }));
    // Availability came after the last validation, so the export button needs another one to turn
    // on.
    controller->Toolbars()->ValidateVisibleItems();
    EXPECT_TRUE(Enabled(208));
    {
        // The inner scope limits the recorder's life. The targets are cleared at its end, before
        // the recorder they refer to is destroyed.
        RecordingTarget recording{"saveDocumentTo"};
        Record(recording);
        EXPECT_TRUE(application->Commands().Perform(KitCommand{"clickMenuItem", 208, nullptr}));
        // Tag 207 finds nobody to carry it out here and leaves no record. The two entries below
        // come from the export sent as a menu command and from the click on the toolbar button.
        EXPECT_FALSE(application->Commands().Perform(KitCommand{"clickMenuItem", 207, nullptr}));
        Click(ViewOf<ToolbarButton>(208));
        EXPECT_EQ(recording.performed, (std::vector<std::string>{"saveDocumentTo:208", "saveDocumentTo:208"}));
        application->SetFrontTargets({});
    }

    auto* undo = ViewOf<ToolbarDropDownView>(321);
    ASSERT_NE(undo, nullptr);
    // A press pops up the list, most recent first, tagged by the number of steps.
    QTest::mouseClick(undo, Qt::LeftButton, Qt::NoModifier, QPoint(4, 10));
    QMenu* menu = undo->shownMenu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    ASSERT_EQ(items.size(), 3);
    const QStringList titles{"Hue", "Contrast", "Exposure"};
    for (int i = 0; i < 3; ++i) {
        // The tag is the number of steps to undo up to and including that item: Hue 1, Contrast 2,
        // Exposure 3.
        EXPECT_EQ(KitTag(items[i]), i + 1);
        EXPECT_EQ(items[i]->text(), titles[i]);
        EXPECT_TRUE(items[i]->isEnabled());
    }
    tavrin::uitest::SaveArtefact(menu, QStringLiteral("toolbar-undo-list"));
    // Choosing Exposure, with tag 3, undoes all three edits at once. The undo count goes from 3 to
    // 0, the redo count to 3, and the three values return to 0. Triggering the action directly
    // does not close the popup, so that is done next.
    items[2]->trigger();
    menu->close();
    EXPECT_EQ(history->GetUndoCount(), 0);
    EXPECT_EQ(history->GetRedoCount(), 3);
    EXPECT_EQ(parameters().GetUserParameter()->Exposure, 0);
    EXPECT_EQ(parameters().GetUserParameter()->Contrast, 0);
    EXPECT_EQ(parameters().GetUserParameter()->Hue, 0);

    // The redo list, and two steps redone from it.
    const std::vector<ToolbarHistoryEntry> redo = ToolbarHistoryList(history, true);
    ASSERT_EQ(redo.size(), 3u);
    // The redo list starts with the step that would be redone next. Exposure was made first and
    // undone last, so its id 10011 is at the front, the reverse of the undo list.
    EXPECT_EQ(redo[0].code, 10011);
    auto* redoArrow = ViewOf<ToolbarDropDownView>(322);
    // The menu is built without being shown and belongs to the caller, so the unique_ptr deletes
    // it.
    std::unique_ptr<QMenu> redoMenu(redoArrow->buildMenu());
    ASSERT_EQ(redoMenu->actions().size(), 3);
    // The second item redoes two steps, exposure and contrast. That leaves two steps to undo and
    // the hue still at 0.
    redoMenu->actions()[1]->trigger();
    EXPECT_EQ(history->GetUndoCount(), 2);
    EXPECT_EQ(parameters().GetUserParameter()->Exposure, 100);
    EXPECT_EQ(parameters().GetUserParameter()->Contrast, 20);
    EXPECT_EQ(parameters().GetUserParameter()->Hue, 0);

    // The save arrow offers Save (the history has changes) and Save As.
    RecordingTarget recording{"saveDocumentAs"};
    Record(recording);
    std::unique_ptr<QMenu> save(ViewOf<ToolbarDropDownView>(207)->buildMenu());
    // The third entry is the separator between Save at index 0 and Save As at index 2. The count
    // is asserted first because the lines below index into the list.
    ASSERT_EQ(save->actions().size(), 3);
    EXPECT_TRUE(save->actions()[0]->isEnabled());
    EXPECT_TRUE(save->actions()[1]->isSeparator());
    save->actions()[2]->trigger();
    EXPECT_EQ(recording.performed, std::vector<std::string>{"saveDocumentAs:207"});
}

}  // namespace
