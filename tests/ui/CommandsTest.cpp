// Command routing and the edit window's document commands: the enabling
// rules of the delegate and of the document, key routing, the browser
// commands' values, and, in the running application, copying and pasting
// development parameters through the clipboard, parameter files, the undo
// history menu, sending a picture to a registered application and the
// browser's output commands.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QTextBrowser>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollBar>

#include <sys/stat.h>

#include <functional>
#include <set>

#include "browser/folder/BcFolderViewController.h"
#include "browser/items/BcThumbnailCaption.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/loaders/CBcThumbnailPropertyLoader.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "document/commands/BfCommandHistory.h"
#include "document/controller/BfDocumentController.h"
#include "document/document/BfDevelopmentCommands.h"
#include "document/document/BfDocument.h"
#include "document/image/BfImage.h"
#include "document/image/BfViewSettings.h"
#include "document/parameters/XpDevelopmentParameters.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/config/BfConfiguration.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpIniElement.h"
#include "platform/files/XpPath.h"
#include "services/notices/BfServiceSettings.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/browser/FilterBarView.h"
#include "ui/browser/LightboxViewController.h"
#include "ui/browser/ThumbnailView.h"
#include "ui/edit/params/ParameterSettingsView.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitServices.h"
#include "ui/kit/KitTags.h"
#include "ui/core/ApplicationController.h"
#include "ui/core/BmApplication.h"
#include "ui/shell/BmCommandRouting.h"
#include "ui/shell/BmHelpWindow.h"
#include "ui/shell/BmDocumentActions.h"
#include "ui/core/BmDocumentController.h"
#include "ui/shell/BmEditDocument.h"
#include "ui/core/BmMenus.h"
#include "ui/core/BmSendTo.h"
#include "ui/core/BmView.h"
#include "ui/shell/BmViewModes.h"
#include "ui/shell/BmWindowController.h"
#include "ui/core/MainImageView.h"

namespace {

using tavrin::uitest::RunTool;
using tavrin::uitest::SpinUntil;

// ------------------------------------------------------------ the delegate's rules

struct DelegateCase {
    // Printed with each failed check of the row, so a failure in the table can be found by its
    // words rather than by its index.
    const char* what;
    // Applied to a fresh copy of the baseline state, so a row spells out just what differs from
    // Browsing().
    std::function<void(BmDelegateState&)> state;
    int tag;
    // The expected return value, then the two expected outputs. A row with handled false still
    // checks the outputs, which then show what the validator leaves in them for a tag it does not
    // answer.
    bool handled;
    bool enabled;
    bool checked;
};

// The full thumbnails with three shown items, one selected raw file and a
// current item rated 3 with the yellow label; nothing open for editing.
BmDelegateState Browsing()
{
    // Fields not set here keep the struct's defaults. The table leans on that: without a change
    // there is no document, no summary and no modal window, so closing and stepping between
    // pictures are expected to be off.
    BmDelegateState s;
    s.viewMode = 1;
    s.browser = true;
    s.itemCount = 3;
    s.selectedCount = 1;
    s.selectionHasRaw = true;
    s.currentItem = true;
    s.currentRating = 3;
    // Label 4 is the one the rows expect to be checked at tag 90423, while label 0 belongs to
    // 90421. The numbers of labels and the last digits of their tags therefore do not run in step.
    s.currentLabel = 4;
    // Key 3 is what BmSortKeyForTag gives for tag 90441, so "sort by date taken" is the checked
    // sort entry of the baseline, with 90446 checked for the descending direction.
    s.sortKey = 3;
    s.sortAscending = false;
    return s;
}

// Table test of BmValidateDelegateCommand. It needs no running application, because the function
// reads everything it decides on from the state that is handed in.
TEST(DelegateValidationTest, EveryRuleAgainstItsStates)
{
    // For rows that test the baseline as it is. The function object must be callable in every row,
    // so an empty lambda stands in instead of an empty std::function, which would throw when
    // called.
    const auto same = [](BmDelegateState&) {};
    const DelegateCase cases[] = {
        {"open is left alone", same, 201, true, true, false},
        {"close without a document", same, 204, true, false, false},
        {"close with a valid document", [](auto& s) { s.documentHeld = s.documentValid = true; }, 204, true, true, false},
        {"close with a document not valid", [](auto& s) { s.documentHeld = true; }, 204, true, false, false},
        {"close all without summaries", same, 205, true, false, false},
        {"close all with one", [](auto& s) { s.summaryCount = 1; }, 205, true, true, false},
        {"batch with a raw file selected", same, 208, true, true, false},
        {"batch without a raw file", [](auto& s) { s.selectionHasRaw = false; }, 208, true, false, false},
        {"apply settings without items", [](auto& s) { s.itemCount = 0; }, 9022, true, false, false},
        {"apply settings without a browser", [](auto& s) { s.browser = false; }, 9022, true, false, false},
        {"next picture with one summary", [](auto& s) { s.summaryCount = 1; }, 211, true, false, false},
        {"previous picture with two", [](auto& s) { s.summaryCount = 2; }, 210, true, true, false},
        {"toolbar shown", same, 401, true, true, true},
        {"zoom tool", [](auto& s) { s.tool = 1; }, 602, true, true, true},
        {"hand tool while zooming", [](auto& s) { s.tool = 1; }, 601, true, true, false},
        {"navigator palette without a document", [](auto& s) { s.navigationStatus = true; }, 702, true, false, true},
        {"information palette, one selected", same, 704, true, true, false},
        {"information palette, two selected", [](auto& s) { s.selectedCount = 2; }, 704, true, false, false},
        {"information palette in the edit mode",
         [](auto& s) {
             // In the edit mode the information palette follows the manager's current picture.
             // Nothing is selected here, a count that differs from the single selection the rule
             // asks for among the thumbnails, and the command is still on.
             s.viewMode = 3;
             s.managerHasCurrent = true;
             s.selectedCount = 0;
         },
         704, true, true, false},
        {"side bar left", [](auto& s) { s.windowType = 1; }, 1911, true, true, true},
        {"side bar right while left", [](auto& s) { s.windowType = 1; }, 1910, true, true, false},
        {"XMP export with items", same, 9011, true, true, false},
        {"delete without items", [](auto& s) { s.itemCount = 0; }, 9025, true, false, false},
        {"edit mode with tabs only",
         [](auto& s) {
             // An open tab is enough to enter the edit mode even when the browser lists no item.
             // With both counts at zero this row would say nothing about tabs.
             s.itemCount = 0;
             s.tabCount = 1;
         },
         9021, true, true, false},
        {"rotate while rotating", [](auto& s) { s.rotating = true; }, 9023, true, false, false},
        {"rotate while the preview develops", [](auto& s) { s.lightboxDeveloping = true; }, 9024, true, false, false},
        {"rotate", same, 9024, true, true, false},
        {"full thumbnails", same, 9032, true, true, true},
        {"preview mode", same, 9033, true, true, false},
        {"preview zoom outside the preview", same, 9034, true, false, false},
        {"preview zoom", [](auto& s) { s.viewMode = 2; }, 9037, true, true, false},
        {"preview navigator", [](auto& s) { s.viewMode = 2; s.showNavigator = true; }, 9039, true, true, true},
        {"preview parameters without a picture", [](auto& s) { s.viewMode = 2; }, 90311, true, false, false},
        {"preview histogram",
         [](auto& s) {
             // The parameters row above has the preview mode without lightboxActive and is off.
             // This one adds the active picture, which is what turns the commands of the preview's
             // panels on.
             s.viewMode = 2;
             s.lightboxActive = true;
             s.showHistogram = true;
         },
         90317, true, true, true},
        {"folder pane shown", same, 90312, true, true, true},
        {"thumbnails outside the preview", same, 90313, true, false, true},
        {"raw only in the preview with thumbnails hidden",
         [](auto& s) {
             // Shows that the check mark and the enabling are separate: the raw-only filter stays
             // checked while hidden thumbnails make its command unavailable.
             s.viewMode = 2;
             s.hideThumbnails = true;
             s.rawOnly = true;
         },
         90314, true, false, true},
        {"medium grid", [](auto& s) { s.viewMode = 2; s.lightboxActive = true; s.gridMode = 2; }, 90383, true, true, true},
        {"three stars", same, 90414, true, true, true},
        {"no stars", same, 90411, true, true, false},
        {"stars without a current item", [](auto& s) { s.currentItem = false; }, 90414, true, true, false},
        {"yellow label", same, 90423, true, true, true},
        {"red label", same, 90422, true, true, false},
        {"no label", [](auto& s) { s.currentLabel = 0; }, 90421, true, true, true},
        {"green filter on", [](auto& s) { s.labelFilter[2] = true; }, 90436, true, true, true},
        {"label filter in the edit mode with items", [](auto& s) { s.viewMode = 3; }, 90434, true, true, false},
        {"label filter in the edit mode without items",
         [](auto& s) {
             // Pair to the row above it: in the edit mode the label filters hang on the item
             // count, so 3 items leave tag 90434 on and 0 items turn it off.
             s.viewMode = 3;
             s.itemCount = 0;
         },
         90434, true, false, false},
        {"sort by date taken", same, 90441, true, true, true},
        {"sort by file name", same, 90447, true, true, false},
        {"descending", same, 90446, true, true, true},
        {"ascending in list order", [](auto& s) { s.sortKey = 0; }, 90445, true, false, false},
        {"sort in the edit mode", [](auto& s) { s.viewMode = 3; }, 90440, true, false, false},
        {"a rating filter shows its state unanswered", [](auto& s) { s.indexFilterRate = 6; }, 904314, false, true,
         true},
        {"the first rating filter", same, 904310, false, true, true},
        {"a tag of no rule", same, 12345, false, true, false},
        {"a tag of no rule", same, 8000, true, true, false},
    };
    for (const DelegateCase& c : cases) {
        // A new state for each row, so one row's change cannot leak into the next and rows may be
        // added or moved freely.
        BmDelegateState state = Browsing();
        c.state(state);
        // These start values matter for a tag without a rule: for 12345 the validator answers
        // false and the row expects true and false back, that is, the outputs untouched. Starting
        // from other values would break that row.
        bool enabled = true;
        bool checked = false;
        const bool handled = BmValidateDelegateCommand(state, c.tag, &enabled, &checked);
        EXPECT_EQ(handled, c.handled) << c.what;
        EXPECT_EQ(enabled, c.enabled) << c.what;
        EXPECT_EQ(checked, c.checked) << c.what;
    }
}

// The modal rule comes before the rules of single tags. With a modal window up the validator must
// answer true and switch the command off, whatever the rest of the state would allow.
TEST(DelegateValidationTest, AModalWindowDisablesEveryTag)
{
    BmDelegateState state = Browsing();
    // A valid document and three summaries would enable tags such as 204 and 205, so it is the
    // modal flag alone that turns them off here.
    state.documentHeld = state.documentValid = true;
    state.summaryCount = 3;
    state.modalUp = true;
    // The list mixes tags from several command groups with 0 and 99999. Being answered at all is
    // part of the rule, as an unanswered tag would leave its control's state to someone else.
    for (const int tag : {0, 201, 204, 205, 208, 702, 716, 1913, 9021, 9032, 90312, 90414, 904311, 90432005, 99999}) {
        bool enabled = true;
        bool checked = false;
        EXPECT_TRUE(BmValidateDelegateCommand(state, tag, &enabled, &checked)) << tag;
        EXPECT_FALSE(enabled) << tag;
    }
}

// ------------------------------------------------------------ the document's rules

struct DocumentCase {
    // Same layout as DelegateCase, but the change applies to a BmDocumentState that starts as
    // Editing().
    const char* what;
    std::function<void(BmDocumentState&)> state;
    int tag;
    bool handled;
    bool enabled;
    bool checked;
};

// An open raw file with an editable version, changed, with something to undo.
BmDocumentState Editing()
{
    // What is left at the defaults counts as off in the table: nothing to redo, no zooming out,
    // one pane, no selected area and no parameters on the clipboard.
    BmDocumentState s;
    s.valid = true;
    // Type 1 is the raw file of the baseline and 2 the JPEG that the jpeg lambda below sets.
    // Parameter commands such as 303 and the export 208 depend on it, while rotating and cropping
    // are expected for both.
    s.type = 1;
    s.modified = true;
    s.canUndo = true;
    s.editableVersion = true;
    s.canZoomIn = true;
    // Matches tag 4112, which the rows expect checked, and leaves 4111 unchecked.
    s.displayColorSpace = 2;
    // With the value 2 the highlight warning, tag 409, is shown as on and the shadow warning, tag
    // 408, as off.
    s.displayWarnings = 2;
    // The cropping rule reads this flag and not a size, so the state needs no picture dimensions.
    // The row for a picture under 200 pixels a side simply clears it.
    s.trimmable = true;
    return s;
}

// The document's counterpart to the delegate table. The last row, tag 9021, belongs to the
// delegate: here it must come back unanswered and with its outputs untouched, so that the
// delegate's own rule can decide.
TEST(DocumentValidationTest, EveryRuleAgainstItsStates)
{
    const auto same = [](BmDocumentState&) {};
    // Replaces the whole state by a default one instead of clearing fields, so it also covers
    // fields that Editing() may set later.
    const auto none = [](BmDocumentState& s) { s = BmDocumentState{}; };
    // Changes the type and nothing else. The editable version stays set, so a JPEG row that is off
    // is off because of its type.
    const auto jpeg = [](BmDocumentState& s) { s.type = 2; };
    const DocumentCase cases[] = {
        {"a low tag", none, 42, true, true, false},
        {"save a change", same, 206, true, true, false},
        {"save nothing changed", [](auto& s) { s.modified = false; }, 206, true, false, false},
        {"save as without a document", none, 207, true, false, false},
        {"export a JPEG", jpeg, 208, true, false, false},
        {"undo", same, 301, true, true, false},
        {"redo with nothing undone", same, 302, true, false, false},
        {"copy parameters of a JPEG", jpeg, 303, true, false, false},
        {"paste without clipboard data", same, 304, true, false, false},
        {"paste", [](auto& s) { s.pasteboardHasParameters = true; }, 304, true, true, false},
        {"paste onto version 0",
         [](auto& s) {
             // Pasting needs two things at once, parameters on the clipboard and an editable
             // version. The clipboard is filled here, so the missing editable version is what
             // turns the command off.
             s.pasteboardHasParameters = true;
             s.editableVersion = false;
         },
         304, true, false, false},
        {"rotate a JPEG", jpeg, 305, true, true, false},
        {"area commands without a selection", same, 620, true, false, false},
        {"area commands", [](auto& s) { s.selectionAtMain = true; }, 307, true, true, false},
        {"load settings onto version 0", [](auto& s) { s.editableVersion = false; }, 311, true, false, false},
        {"crop a JPEG", jpeg, 323, true, true, false},
        {"crop version 0", [](auto& s) { s.editableVersion = false; }, 323, true, false, false},
        {"crop a picture under 200 pixels a side", [](auto& s) { s.trimmable = false; }, 323, true, false, false},
        {"zoom in", same, 402, true, true, false},
        {"zoom out at the smallest", same, 403, true, false, false},
        {"fit", same, 404, true, true, false},
        {"two panes off", same, 406, true, true, false},
        {"two panes on", [](auto& s) { s.twoPane = true; }, 406, true, true, true},
        {"shadow warning off", same, 408, true, true, false},
        {"highlight warning on", same, 409, true, true, true},
        {"out of gamut without a document", none, 410, true, false, false},
        {"send to", none, 605, true, true, false},
        {"sync before with one pane", same, 4071, true, false, false},
        {"sync before", [](auto& s) { s.twoPane = true; }, 4071, true, true, false},
        {"sync before a JPEG's version 0",
         [](auto& s) {
             // For a JPEG the missing editable version does not count against syncing the before
             // pane. Two panes are set too, since with one pane 4071 is off anyway, as the row
             // above shows.
             s.twoPane = true;
             s.type = 2;
             s.editableVersion = false;
         },
         4071, true, true, false},
        {"sync after", [](auto& s) { s.twoPane = true; }, 4072, true, true, false},
        {"Adobe RGB shown", same, 4112, true, true, true},
        {"sRGB not shown", same, 4111, true, true, false},
        {"colour space without a document", none, 4112, true, true, false},
        {"another tag", same, 9021, false, true, false},
    };
    for (const DocumentCase& c : cases) {
        // Built anew for each row, because a row such as "none" wipes the state completely.
        BmDocumentState state = Editing();
        c.state(state);
        // True and false are again the values an unanswered tag must leave behind, as the row
        // "another tag" expects.
        bool enabled = true;
        bool checked = false;
        const bool handled = BmValidateDocumentCommand(state, c.tag, &enabled, &checked);
        EXPECT_EQ(handled, c.handled) << c.what;
        EXPECT_EQ(enabled, c.enabled) << c.what;
        EXPECT_EQ(checked, c.checked) << c.what;
    }
}

// ------------------------------------------------------------ keys and values

TEST(KeyRoutingTest, EveryCommandCodeHasItsKey)
{
    // Kept apart from the other keys but pressed in the same loop, with the same modifiers and in
    // the same modes.
    const int arrows[] = {126, 125, 123, 124};
    // The non-arrow keys the command codes hang on. A command placed on a new key needs that key
    // added here, or its code will be missing from the collected set.
    const int others[] = {0, 13, 14, 15, 18, 24, 27, 43, 44, 47, 51};
    // A set, because several combinations may give the same code and the test asks which codes can
    // be reached, not by how many keys.
    std::set<int> codes;
    // Two modes times 8 modifier masks times 15 keys makes 240 key presses. Both modes are needed
    // as the table is asked with the mode as an argument and may answer differently.
    for (const int32_t mode : {1, 3})
        for (int mask = 0; mask < 8; ++mask) {
            for (const int* keys : {arrows, others}) {
                // The arrays decay to pointers in the loop's list and lose their length, so the
                // count is chosen by comparing pointers. Adding a key to others means changing the
                // 11 as well; otherwise the new key is not pressed.
                const int count = keys == arrows ? 4 : 11;
                for (int i = 0; i < count; ++i) {
                    KitKey key;
                    key.code = keys[i];
                    // Bit 0 of the mask is shift, bit 1 option and bit 2 command. Mask 5, for
                    // example, presses shift and command together.
                    key.shift = mask & 1;
                    key.option = mask & 2;
                    key.command = mask & 4;
                    const BmKeyCommand command = BmKeyCommandFor(key, mode);
                    // Codes below 256 are outside the numbered commands compared here, so a key
                    // press that ends in one of them is ignored and not reported as an extra.
                    if (command.code >= 256) codes.insert(command.code);
                }
            }
        }
    // Ends up with 26 codes: the 27 from 256 to 282 less 273.
    std::set<int> expected;
    // 273 has no key: nothing in the key table gives it.
    for (int code = 256; code <= 282; ++code)
        if (code != 273) expected.insert(code);
    // Comparing the sets checks both directions: a code without a key fails, and so does a key
    // that gives 273 or a code above 282.
    EXPECT_EQ(codes, expected);
}

// The pre-route is asked before the command table and catches what belongs to the window or to a
// text field. None means the key goes on to the command codes.
TEST(KeyRoutingTest, TabEscapeAndTextFieldKeysComeBeforeTheCommandCodes)
{
    // The keys are given as Qt delivers them and pass through KitTranslateKey, so the table also
    // covers the translation into the kit's own key codes.
    struct Case {
        int qtKey;
        Qt::KeyboardModifiers modifiers;
        bool textField;
        BmKeyPreRoute route;
    };
    // Rows come in pairs that differ in one input. Escape loses its route as soon as a modifier is
    // held. Copy, paste and cut go to the text field only with Control and only when a field has
    // the focus, and Control-A is not among them.
    const Case cases[] = {
        {Qt::Key_Tab, Qt::NoModifier, false, BmKeyPreRoute::TogglePalettes},
        {Qt::Key_Tab, Qt::NoModifier, true, BmKeyPreRoute::TogglePalettes},
        {Qt::Key_Escape, Qt::NoModifier, false, BmKeyPreRoute::UnselectArea},
        {Qt::Key_Escape, Qt::ShiftModifier, false, BmKeyPreRoute::None},
        {Qt::Key_Escape, Qt::ControlModifier, false, BmKeyPreRoute::None},
        {Qt::Key_C, Qt::ControlModifier, true, BmKeyPreRoute::TextField},
        {Qt::Key_V, Qt::ControlModifier, true, BmKeyPreRoute::TextField},
        {Qt::Key_X, Qt::ControlModifier, true, BmKeyPreRoute::TextField},
        {Qt::Key_V, Qt::ControlModifier, false, BmKeyPreRoute::None},
        {Qt::Key_A, Qt::ControlModifier, true, BmKeyPreRoute::None},
        {Qt::Key_C, Qt::NoModifier, true, BmKeyPreRoute::None},
        {Qt::Key_Up, Qt::AltModifier, false, BmKeyPreRoute::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BmKeyPreRouteFor(KitTranslateKey(c.qtKey, c.modifiers), c.textField), c.route)
            << c.qtKey << " " << c.modifiers.toInt() << " " << c.textField;

    // Option with an arrow scrolls the picture 10 points, the vertical
    // offset first.
    struct Scroll {
        // The Qt key, the command code it must give in mode 3 with Alt held, and the offsets that
        // code must stand for.
        int qtKey;
        int code;
        double vertical, horizontal;
    };
    // The vertical offset is positive for up, while the horizontal one is negative for left. The
    // signs of the two axes must not be made alike: the scroll bars count downwards, and the test
    // in the application sees the down key raise their value by 10.
    const Scroll scrolls[] = {{Qt::Key_Up, 260, 10, 0},
                              {Qt::Key_Down, 261, -10, 0},
                              {Qt::Key_Left, 262, 0, -10},
                              {Qt::Key_Right, 263, 0, 10}};
    for (const Scroll& s : scrolls) {
        // Alt on the Qt side stands for the kit's option modifier.
        const BmKeyCommand command = BmKeyCommandFor(KitTranslateKey(s.qtKey, Qt::AltModifier), 3);
        EXPECT_EQ(command.code, s.code);
        EXPECT_TRUE(command.deliverOnly);
        // Started at a value no row expects, so a function that returned true without writing both
        // outputs would be caught, even on the axis where the answer is 0.
        double vertical = -1, horizontal = -1;
        // An assertion that ends the test, since the offsets compared below mean nothing when the
        // code is not a scrolling one.
        ASSERT_TRUE(BmOptionArrowOffset(command.code, &vertical, &horizontal)) << s.code;
        EXPECT_EQ(vertical, s.vertical) << s.code;
        EXPECT_EQ(horizontal, s.horizontal) << s.code;
    }
    // The codes just outside the range of 260 to 263 must be refused. A caller can therefore use
    // the return value to tell scrolling from the other commands.
    double vertical = 0, horizontal = 0;
    EXPECT_FALSE(BmOptionArrowOffset(259, &vertical, &horizontal)) << "a plain arrow does not scroll here";
    EXPECT_FALSE(BmOptionArrowOffset(264, &vertical, &horizontal));
}

// A second table, asked with the mode and with whether a text field has the focus, maps common
// desktop keys to the program's commands. A key the program already uses itself must give no alias
// here, as the Ctrl+. row shows.
TEST(KeyRoutingTest, TheDesktopsStandardKeysStandForTheProgramsWhereNothingCollides)
{
    const auto key = [](int qtKey, Qt::KeyboardModifiers modifiers) { return KitTranslateKey(qtKey, modifiers); };
    // The modes and the field flag decide more than the key does: Delete moves to the trash in
    // modes 1 and 2, but gives nothing in mode 3 or in a text field, where the same key edits
    // text.
    const struct {
        KitKey key;
        int32_t mode;
        bool textField;
        int code;  // -1: no alias
    } cases[] = {
        {key(Qt::Key_Equal, Qt::ControlModifier), 3, false, kBmKeyCommandPeriod},       // Ctrl+=
        {key(Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier), 3, false, kBmKeyCommandPeriod},  // Ctrl++
        {key(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier), 3, false, kBmKeyCommandPeriod},
        {key(Qt::Key_Minus, Qt::ControlModifier), 3, false, kBmKeyCommandComma},        // Ctrl+-
        {key(Qt::Key_Minus, Qt::ControlModifier | Qt::KeypadModifier), 2, false, kBmKeyCommandComma},
        {key(Qt::Key_Equal, Qt::ControlModifier), 2, true, kBmKeyCommandPeriod},        // fields have no use for it
        {key(Qt::Key_Delete, Qt::NoModifier), 1, false, kBmKeyMoveToTrash},
        {key(Qt::Key_Delete, Qt::NoModifier), 2, false, kBmKeyMoveToTrash},
        {key(Qt::Key_Delete, Qt::NoModifier), 1, true, -1},                             // deletes typed text
        {key(Qt::Key_Delete, Qt::NoModifier), 3, false, -1},                            // never in the edit window
        {key(Qt::Key_Delete, Qt::ShiftModifier), 1, false, -1},
        {key(Qt::Key_Return, Qt::NoModifier), 1, false, kBmKeyOpenInEdit},
        {key(Qt::Key_Enter, Qt::KeypadModifier), 2, false, kBmKeyOpenInEdit},
        {key(Qt::Key_Return, Qt::NoModifier), 2, true, -1},
        {key(Qt::Key_Return, Qt::NoModifier), 3, false, -1},
        {key(Qt::Key_Return, Qt::ControlModifier), 1, false, -1},
        {key(Qt::Key_Period, Qt::ControlModifier), 3, false, -1},                       // the program's own key
        {key(Qt::Key_Minus, Qt::NoModifier), 3, false, -1},
    };
    for (const auto& c : cases) {
        const BmKeyCommand command = BmStandardKeyCommandFor(c.key, c.mode, c.textField);
        // The message names the translated key code, the mode and the field, because the rows
        // carry no words of their own.
        EXPECT_EQ(command.code, c.code) << c.key.code << " in mode " << c.mode << (c.textField ? " in a field" : "");
        // For -1 there is no command, so the delivery flag has no meaning and is not looked at. A
        // real alias must be marked for delivery only, like the option arrows.
        if (c.code >= 0) {
            EXPECT_TRUE(command.deliverOnly);
        }
    }
}

// The server comes from a setting, so BmPrivacyPageUrl must accept nothing but a host with an
// optional port. Anything else gives an empty text, which stands for "no page".
TEST(PrivacyPageTest, TheAddressIsMadeOnlyFromAPlainHost)
{
    struct Case {
        const char* server;
        const char* language;
        const char* country;
        // An empty text is the expected answer for a refused server.
        const char* url;
    };
    // The language picks the file: JPN gives jp.txt although the country is US. ENG is the
    // exception that looks at the country, in either case of letters: US and us give en_us.txt, GB
    // gives us.txt.
    const Case cases[] = {
        {"support.example", "GER", "DE", "https://support.example/pp/tav/de.txt"},
        {"support.example", "JPN", "US", "https://support.example/pp/tav/jp.txt"},
        {"support.example", "ENG", "US", "https://support.example/pp/tav/en_us.txt"},
        {"support.example", "ENG", "us", "https://support.example/pp/tav/en_us.txt"},
        {"support.example", "ENG", "GB", "https://support.example/pp/tav/us.txt"},
        {"support.example:8443", "FRA", "", "https://support.example:8443/pp/tav/fr.txt"},
        // Nothing set, or a text that would bring its own path, user or scheme.
        {"", "ENG", "US", ""},
        {"evil.example/x?", "ENG", "US", ""},
        {"user@evil.example", "ENG", "US", ""},
        {"file:///etc/passwd", "ENG", "US", ""},
    };
    // Each text is turned from UTF-8 into a QString, including the empty ones, so the refused
    // servers compare equal to an empty and not a missing address.
    for (const Case& c : cases)
        EXPECT_EQ(BmPrivacyPageUrl(QString::fromUtf8(c.server), QString::fromUtf8(c.language),
                                   QString::fromUtf8(c.country)),
                  QString::fromUtf8(c.url))
            << c.server << " " << c.language << " " << c.country;
}

// The small pure functions behind the menus: from tag to filter value, from tag to sort key, from
// menu to palette entries, and from picture name to the file name proposed for its parameters.
TEST(CommandValuesTest, RatingFiltersSortKeysAndPaletteMenus)
{
    // The values do not simply climb with the tags: 904311 and 904314 give 11 and 14, but 904315
    // and 904319 fall back to 6 and 10. The tags just outside, 904309 and 904320, give 0.
    const std::pair<int, int32_t> ratings[] = {{904310, 5},  {904311, 11}, {904314, 14}, {904315, 6},
                                               {904319, 10}, {904309, 0},  {904320, 0}};
    for (const auto& [tag, value] : ratings) EXPECT_EQ(BmRatingFilterValue(tag), value) << tag;
    // The keys are not in the order of the menu tags, so they must be looked up and not computed
    // from the tag. 90445 is the ascending entry and sets a direction, not a key, hence -1; 90448
    // lies past the last entry and gives -1 as well.
    const std::pair<int, int32_t> sorts[] = {{90440, 0}, {90441, 3}, {90442, 6}, {90443, 5},
                                             {90444, 7}, {90447, 1}, {90445, -1}, {90448, -1}};
    for (const auto& [tag, key] : sorts) EXPECT_EQ(BmSortKeyForTag(tag), key) << tag;
    // The entries are pairs with the command tag second. An unknown menu such as 1804 gives an
    // empty list, on which front() and back() must not be called.
    EXPECT_EQ(BmPaletteMenuItems(1801).size(), 3u);
    EXPECT_EQ(BmPaletteMenuItems(1802).back().second, 714);
    EXPECT_EQ(BmPaletteMenuItems(1803).front().second, 719);
    EXPECT_TRUE(BmPaletteMenuItems(1804).empty());

    // The picture's extension is replaced by xml. A name ending in a two-letter extension, or no
    // name at all, falls back to the pattern *.xml.
    const std::pair<QString, QString> names[] = {
        {"IMG_0001.KPX", "IMG_0001.xml"}, {"a.jpg", "a.xml"}, {"a.jp", "*.xml"}, {"", "*.xml"}};
    for (const auto& [name, proposed] : names) EXPECT_EQ(BmProposedParameterFileName(name), proposed) << name.toStdString();
}

// ------------------------------------------------------------ in the application

QString ReadAll(const QString& path)
{
    // A file that cannot be opened and an empty file both give an empty text. Two missing files
    // would compare equal, so a test that compares contents has to check first that the file is
    // there.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Runs the whole application for each test, with its home folder inside the test's scratch folder,
// a clock the test owns, and fakes in place of the file panels, alerts and desktop. Commands go
// through the same router as menus and keys. Tests queue the answers a command will ask for and
// then look at the document, the fakes' records and the files written.
class CommandsTest : public tavrin::uitest::ShellFixture {
protected:
    // The order matters: the home folder and the clock must be in place before the application is
    // built and launched, because what it stores and shows from then on goes by them.
    void SetUp() override
    {
        ShellFixture::SetUp();
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("home")));
        // The settings files the tests look for under home/Tavrin land there because of this,
        // instead of in the home folder of whoever runs the tests.
        environment.Set("HOME", Path("home"));
        KitSetClock(&clock);
        application = std::make_unique<BmApplication>();
        // A failed launch ends the set-up, and the test framework then skips the test's body, so
        // the tests may take a running application for granted.
        ASSERT_TRUE(application->Launch());
        // An answer stored ahead for this prompt. The send-to test shows a JPEG and queues no
        // answer for a question at that point.
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        // A borrowed pointer that the application's document controller keeps. The cast checks
        // that the current document really is the edit window's.
        document = dynamic_cast<BmEditDocument*>(application->DocumentController()->CurrentDoc());
        ASSERT_NE(document, nullptr);
        // The clipboard belongs to the process and outlives a test. What an earlier one copied
        // would make the paste command available where a test expects it to be off.
        QGuiApplication::clipboard()->clear();
    }

    // The application goes first, while the clock and the fakes it may still call are alive. The
    // kit's pointer to the clock is cleared before the clock itself goes with the fixture.
    void TearDown() override
    {
        application.reset();
        KitSetClock(nullptr);
        ShellFixture::TearDown();
    }

    // A reference raw file whose current version (1, editable beside the
    // as-shot 0) has the exposure; its path.
    QString RawFile(const std::string& name, int32_t exposure, int width = 64, int height = 48)
    {
        // The recipe is the reference file with its versions replaced by two: a plain version 0
        // and a version 1 that carries the exposure. Making version 1 current is what lets the
        // parameter commands work, as version 0 cannot be edited.
        vexo_quenor::fixture::KpxFixtureRecipe wanted = vexo_quenor::fixture::ReferenceKpxRecipe(width, height);
        vexo_quenor::fixture::KpxVersionRecipe version;
        version.exposure = exposure;
        wanted.versions = {vexo_quenor::fixture::KpxVersionRecipe(), version};
        wanted.currentVersion = 1;
        vexo_quenor::fixture::KpxFixture built;
        std::string why;
        // A checking macro that goes on after a failure, since the ones that stop need a function
        // returning void. The builder's reason is printed with it.
        EXPECT_TRUE(vexo_quenor::fixture::BuildKpxFixture(wanted, built, &why)) << why;
        const QString path = QString::fromStdString(Path("pictures/" + name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The file closes when this function returns, which writes out what is still buffered. The
        // caller can therefore open the path at once.
        file.write(reinterpret_cast<const char*>(built.bytes.data()), static_cast<qint64>(built.bytes.size()));
        return path;
    }

    // Opens the file as the shown picture (in the edit mode).
    void Show(const QString& path)
    {
        // The mode is changed before the file is read, so the picture arrives in an edit window
        // that is already there.
        application->ChangeViewMode(3);
        // A failure here leaves this helper and not the test that called it. The caller goes on,
        // so a later check of the exposure fails or finds no document.
        ASSERT_TRUE(document->ReadFromFileLocal(path, {}));
        ASSERT_TRUE(document->GetBfDocument());
    }

    int32_t Exposure() const
    {
        // Read anew from the open document at each call, so it follows pastes, undo and redo
        // without anything to refresh. A document must be open, as the pointers are followed
        // without a check.
        return document->GetBfDocument()->GetImage(0)->GetDevelopmentParameters().GetUserParameter()->Exposure;
    }

    // Sends the command the way a menu entry would. True says that some target took it, not that
    // it worked: pasting damaged data is still a performed command and shows its failure as a
    // warning.
    bool Perform(const char* action, int tag, QObject* sender = nullptr)
    {
        return application->Commands().Perform(KitCommand{action, tag, sender});
    }

    // The help windows showing now.
    static std::vector<QTextBrowser*> HelpWindows()
    {
        // Looks through all widgets of the process, since help windows are not children of the
        // main window. Qt gives no order for this list, so callers must find a window by its title
        // and not by its place.
        std::vector<QTextBrowser*> found;
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* browser = qobject_cast<QTextBrowser*>(widget);
                browser && browser->objectName() == QStringLiteral("HelpWindow") && browser->isVisible())
                found.push_back(browser);
        return found;
    }

    // Performs the actions with the real desktop service instead of the
    // fakes': what Qt printed meanwhile, and the titles of the help windows
    // that came up (closed again).
    struct RealDesktopRun {
        // The lines Qt printed in the order they came, and the window titles in alphabetical
        // order.
        QStringList printed, helpTitles;
    };
    RealDesktopRun PerformWithTheRealDesktop(std::initializer_list<const char*> actions)
    {
        // Static because a Qt message handler is a plain function pointer: its lambda can capture
        // nothing and can reach only variables that are not on the stack.
        static QStringList messages;
        // Needed because the list survives from one call to the next, and the opener test calls
        // this once for each of its rows.
        messages.clear();
        // Replaces the handler of the whole process. Nothing between here and the point where it
        // is put back may leave the function early, or later tests would write their messages into
        // this list.
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) {
                // The offscreen test platform's own, about bringing the window forward.
                if (text != QLatin1String("This plugin does not support raise()")) messages << text;
            });
        KitSetDesktop(nullptr);
        for (const char* action : actions) EXPECT_TRUE(Perform(action, 0)) << action;
        // Back to the fixture's fake before anything else runs, so a later command does not open a
        // real program on the machine.
        KitSetDesktop(&fakes.desktop);
        qInstallMessageHandler(previous);
        // Copies the messages out, so that the next call's clearing does not empty a result that
        // is still in use.
        RealDesktopRun run{messages, {}};
        for (QTextBrowser* window : HelpWindows()) {
            run.helpTitles << window->windowTitle();
            // Closed so that the next run does not count this window again: HelpWindows() looks
            // for visible ones.
            window->close();
        }
        // The widgets come in no fixed order, so the titles are sorted to make the result
        // comparable with a fixed list.
        run.helpTitles.sort();
        return run;
    }

    // Asks the router whether the command is available and checked. When a menu action is passed
    // as the sender, validation may also change its text, which is how the undo entry gets its
    // name.
    KitValidation Validate(const char* action, int tag, QObject* sender = nullptr)
    {
        return application->Commands().Validate(KitCommand{action, tag, sender});
    }

    // The next warning the application shows (posted without waiting).
    QString NextAlert()
    {
        // Counted at the moment of the call, so only a warning that appears afterwards is found.
        // Call it right after the command, before the event loop runs again, or the warning is
        // already among the seen ones and the wait runs out.
        const size_t seen = fakes.alerts.shown.size();
        if (!SpinUntil([&] { return fakes.alerts.shown.size() > seen; })) return QStringLiteral("(none)");
        // The informative text is the more specific one when there is one; otherwise the message
        // itself is returned.
        return fakes.alerts.shown.back().informative.isEmpty() ? fakes.alerts.shown.back().message
                                                               : fakes.alerts.shown.back().informative;
    }

    // Runs the command while a modal window comes up, and hands the window
    // to `handle` (which must end it).
    void WhileModal(const std::function<void()>& command, const std::function<void(QWidget*)>& handle)
    {
        // Set before the window is handed over, because the handler may run the event loop itself,
        // for instance while waiting for a button. The timer would then fire again and hand over
        // the same window twice.
        bool handled = false;
        // The command does not return while its window is up, so the handler has to run from
        // within the window's own event loop. A timer does that without the command knowing of it.
        QTimer watch;
        // The lambda refers to this function's local variables. The timer is one of them, so no
        // timeout can arrive after they are gone.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            QWidget* modal = KitModalWindow();
            // A window that is not up yet, or not visible yet, is left for a later tick, so the
            // handler meets it fully shown.
            if (!modal || handled || !modal->isVisible()) return;
            handled = true;
            handle(modal);
        });
        watch.start(20);
        command();
        // If no modal window came up, the command returned by itself and the failure is reported
        // here instead of the test hanging.
        EXPECT_TRUE(handled);
    }

    // The expected words come from the same message table the program uses, so a change of wording
    // does not break the tests. It is the key that is being checked.
    static QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }

    // Declared before the application and so destroyed after it, also when a test ends early.
    KitTestClock clock;
    KitFakeServices fakes;
    std::unique_ptr<BmApplication> application;
    // Not owned. It points into the application and must not be used once TearDown has released
    // that.
    BmEditDocument* document = nullptr;
};

// Controls outside the menus, such as buttons, are updated by the same validators: registered with
// their tag, each is enabled and checked by the answer its tag gets.
TEST_F(CommandsTest, RegisteredControlsFollowTheValidators)
{
    application->ChangeViewMode(1);
    // These live on the test's stack while the application keeps references to them, hence the
    // removal at the end of the test.
    QPushButton fullThumbnails;
    QPushButton preview;
    QPushButton unknown;
    KitSetTag(&fullThumbnails, 9032);
    KitSetTag(&preview, 9033);
    // The tag for which the delegate's table expects no answer. A control nobody answers for is
    // switched off.
    KitSetTag(&unknown, 12345);
    for (QPushButton* button : {&fullThumbnails, &preview, &unknown}) application->AddCommandObserver(button);
    application->CheckCommandUI(nullptr);
    EXPECT_TRUE(fullThumbnails.isEnabled());
    // The buttons are not made checkable here, and Qt ignores a check mark on one that is not. The
    // mark can therefore appear only because registering or validating made the button checkable
    // as well.
    EXPECT_TRUE(fullThumbnails.isChecked());
    EXPECT_TRUE(preview.isEnabled());
    EXPECT_FALSE(preview.isChecked());
    EXPECT_FALSE(unknown.isEnabled()) << "no validator handles the tag";

    // While a modal window is up every registered control is off.
    QWidget modal;
    bool offWhileUp = false;
    // A timer of zero runs as soon as an event loop turns, which is the one inside KitRunModal
    // below. The check is made there, while the modal window is up, and then ends it.
    QTimer::singleShot(0, [&] {
        // Asked for directly, so the result does not depend on when the application would next
        // refresh its controls by itself.
        application->CheckCommandUI(nullptr);
        offWhileUp = !fullThumbnails.isEnabled() && !preview.isEnabled();
        KitStopModal(0);
    });
    // Returns the code given to KitStopModal, here 0, which shows that the timer ended the window.
    EXPECT_EQ(KitRunModal(&modal), 0);
    EXPECT_TRUE(offWhileUp);
    // The controls do not remember being switched off by the modal window; a new validation brings
    // back their own state.
    application->CheckCommandUI(nullptr);
    EXPECT_TRUE(fullThumbnails.isEnabled());
    for (QPushButton* button : {&fullThumbnails, &preview, &unknown}) application->RemoveCommandObserver(button);
}

TEST_F(CommandsTest, ParametersCopiedFromOnePicturePasteOntoAnother)
{
    // Two exposures that differ from each other and from 0, so a paste, a missing paste and a
    // reset to the default can be told apart.
    const QString first = RawFile("first.KPX", 120);
    const QString second = RawFile("second.KPX", -40);
    Show(second);
    Show(first);
    ASSERT_EQ(Exposure(), 120);
    EXPECT_FALSE(Validate("receiveEditPaste", 304).enabled) << "nothing on the clipboard yet";
    EXPECT_TRUE(Perform("receiveEditCopy", 303));
    const QMimeData* clipboard = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(clipboard, nullptr);
    // The parameters travel under the program's own clipboard type. Text or data from other
    // programs has another type and does not make the paste command available.
    ASSERT_TRUE(clipboard->hasFormat(QString::fromLatin1(kBmParametersPasteboardType)));
    EXPECT_TRUE(clipboard->data(QString::fromLatin1(kBmParametersPasteboardType)).startsWith("<?xml"));

    Show(second);
    ASSERT_EQ(Exposure(), -40);
    ASSERT_TRUE(Validate("receiveEditPaste", 304).enabled);
    EXPECT_TRUE(Perform("receiveEditPaste", 304));
    // The second picture had -40, so 120 can only have come from the clipboard.
    EXPECT_EQ(Exposure(), 120);
    // One undoable step, named as it is in the Edit menu.
    QAction undo(QStringLiteral("Undo"));
    EXPECT_TRUE(Validate("receiveEditUndo", 301, &undo).enabled);
    // The title is the menu's word, a dash and the name of the step that would be undone. It was
    // set by the Validate call above through the action passed as sender.
    EXPECT_EQ(undo.text(), Text("Menu/EditUndo") + QStringLiteral(" - ") + Text("Commands/23"));
    EXPECT_TRUE(Perform("receiveEditUndo", 301));
    EXPECT_EQ(Exposure(), -40);
    EXPECT_EQ(undo.text(), Text("Menu/EditUndo") + QStringLiteral(" - ") + Text("Commands/23"))
        << "the title changes at the next validation";
    (void)Validate("receiveEditUndo", 301, &undo);
    // The paste was the one step in the history. With that undone there is nothing to name, and
    // the entry returns to its bare word.
    EXPECT_EQ(undo.text(), Text("Menu/EditUndo"));
}

// Any program can put data under the parameters' type. Data that cannot be read as a parameter set
// must be refused with a warning and leave the picture alone, while a readable set with a value
// out of range is taken with that value brought into range.
TEST_F(CommandsTest, WhatTheClipboardHoldsIsCheckedBeforeItIsPasted)
{
    Show(RawFile("shown.KPX", 30));
    ASSERT_TRUE(Perform("receiveEditCopy", 303));
    const QString type = QString::fromLatin1(kBmParametersPasteboardType);
    // A copy of the bytes, because the mime data itself belongs to the clipboard and goes when the
    // loop below puts other data there.
    const QByteArray good = QGuiApplication::clipboard()->mimeData()->data(type);
    // Without this key the replacement below would match nothing, and the range cases would paste
    // the unchanged set without a hint why they fail.
    ASSERT_TRUE(good.contains("<key>Exposure</key>"));
    const auto withExposure = [&](const char* value) {
        QByteArray changed = good;
        // The first group keeps the key and the opening tag; only the digits after them, with an
        // optional minus sign, are replaced.
        const QRegularExpression exposure(QStringLiteral("(<key>Exposure</key>\\s*<integer>)-?\\d+"));
        // For 99999 the replacement reads \199999. Qt takes a second digit into the group number
        // only if there are that many groups, and with one group this is group 1 followed by
        // 99999. A pattern with ten or more groups would change that meaning.
        return QString::fromUtf8(changed).replace(exposure, QStringLiteral("\\1") + QString::fromLatin1(value)).toUtf8();
    };
    // The order of the rows matters. The refused ones come first and expect the exposure still at
    // 30; the accepted ones then move it to 600 and -600, the ends of its range, and a refused row
    // after them would have to expect that value.
    const struct {
        const char* what;
        QByteArray data;
        bool pasted;
        int32_t exposure;
    } cases[] = {
        {"not a property list", QByteArray("\x01\x02garbage<plist", 15), false, 30},
        {"a property list of something else",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>", false,
         30},
        {"larger than any parameter set", QByteArray(33 << 20, ' ') + good, false, 30},
        {"an exposure beyond its range", withExposure("99999"), true, 600},
        {"an exposure below its range", withExposure("-2147483648"), true, -600},
    };
    for (const auto& c : cases) {
        // Created with new because the clipboard takes over the object and deletes it.
        auto* data = new QMimeData();
        data->setData(type, c.data);
        QGuiApplication::clipboard()->setMimeData(data);
        // An answer is queued just for the rows that end in a warning, so none is left over for a
        // warning nobody expected.
        if (!c.pasted) fakes.alerts.Answer(0);
        // True for the refused rows as well: the command was taken and ended in a warning.
        EXPECT_TRUE(Perform("receiveEditPaste", 304)) << c.what;
        if (!c.pasted) {
            EXPECT_EQ(NextAlert(), Text("Warnings/Development/CantPaste")) << c.what;
        }
        EXPECT_EQ(Exposure(), c.exposure) << c.what;
    }
}

// A round trip through a file: the save command writes the set, the loader reads it, and the load
// command applies it to another picture. The written files are compared as text, which covers all
// stored parameters and not the exposure alone.
TEST_F(CommandsTest, ASavedParameterFileLoadsBackEqual)
{
    const QString source = RawFile("source.KPX", 75);
    const QString target = RawFile("target.KPX", 0);
    Show(source);
    const QString settings = QDir(QString::fromStdString(Path("home"))).filePath(QStringLiteral("Tavrin/Settings/mine.xml"));
    // The answer the next file panel will give. It has to be queued before the command, because
    // the panel is asked while the command runs.
    fakes.files.Answer({settings});
    EXPECT_TRUE(Perform("receiveEditSaveSettings", 310));
    ASSERT_EQ(fakes.files.requests.size(), 1u);
    EXPECT_EQ(fakes.files.requests[0].mode, KitFileRequest::SaveFile);
    // The proposed name is the picture's own with its extension replaced, as
    // BmProposedParameterFileName does it.
    EXPECT_EQ(fakes.files.requests[0].fileName, QStringLiteral("source.xml"));
    // Both sides are resolved, as the scratch folder may be reached through a symbolic link. A
    // folder that does not exist resolves to an empty path, so the check that the file exists,
    // below, is needed to give this one its meaning.
    EXPECT_EQ(QDir(fakes.files.requests[0].directory).canonicalPath(),
              QDir(QString::fromStdString(Path("home/Tavrin/Settings"))).canonicalPath());
    ASSERT_TRUE(QFileInfo::exists(settings));

    // Reads the file with the library's own loader and without the application, in the two steps
    // of dictionary and parameter set. Each returns 0 on success.
    XpIniDict dictionary;
    ASSERT_EQ(dictionary.Load(settings.toUtf8().constData()), 0);
    BfDevelopmentParameters read;
    ASSERT_EQ(read.Load(&dictionary), 0);
    // What loads from the file writes the same file again.
    const QString again = QString::fromStdString(Path("home/again.xml"));
    ASSERT_EQ(BfSaveSerializableToFile(&read, again.toUtf8().constData()), 0);
    // Equal text means nothing was lost or changed between writing and reading. The existence
    // check above rules out that both sides are empty.
    EXPECT_EQ(ReadAll(again), ReadAll(settings));
    EXPECT_EQ(read.GetUserParameter()->Exposure, 75);

    // Applied to another picture as one undoable step.
    Show(target);
    ASSERT_EQ(Exposure(), 0);
    fakes.files.Answer({settings});
    EXPECT_TRUE(Perform("receiveEditLoadSettings", 311));
    EXPECT_EQ(fakes.files.requests.back().mode, KitFileRequest::OpenFile);
    EXPECT_EQ(Exposure(), 75);
    // The palettes show parameter values, so loading a set has to mark them for a refresh.
    EXPECT_TRUE(document->GetBfDocument()->IsPaletteRefresh());
    // One step for the whole set, so a single undo takes back the load.
    EXPECT_EQ(document->GetBfDocument()->GetCommandHistory()->GetUndoCount(), 1);
    const QString applied = QString::fromStdString(Path("home/applied.xml"));
    // Saves the target's parameters after the load, straight to a path and without a file panel,
    // so the whole set can be compared and not just the exposure.
    ASSERT_EQ(document->Actions()->SaveSettingsTo(applied), 0);
    EXPECT_EQ(ReadAll(applied), ReadAll(settings)) << "the target took the whole set";

    // A file that is no parameter set: the loader says so, nothing changes.
    const QString broken = QString::fromStdString(Path("home/broken.xml"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<plist");
    // Closed before the load, otherwise the bytes could still be in the buffer and the loader
    // would see an empty file instead of a damaged one.
    file.close();
    fakes.files.Answer({broken});
    fakes.alerts.Answer(0);
    EXPECT_TRUE(Perform("receiveEditLoadSettings", 311));
    EXPECT_EQ(Exposure(), 75);
    // Still the one step of the successful load: a refused file leaves no entry in the history.
    EXPECT_EQ(document->GetBfDocument()->GetCommandHistory()->GetUndoCount(), 1);
}

// A history entry stands for all steps up to and including its own. Choosing the third of the undo
// menu undoes three steps, and the redo menu counts the same way in the other direction.
TEST_F(CommandsTest, TheUndoHistoryMenuListsTenAndTheThirdUndoesThree)
{
    Show(RawFile("history.KPX", 0));
    const XpSharedPtr<BfDocument> shown = document->GetBfDocument();
    // One step more than the menu lists. The exposures run 10, 20 and so on to 110, so the
    // exposure tells how many steps are in force.
    for (int32_t step = 1; step <= 11; ++step) {
        // The change is made on a clone and handed to a command, because a change made directly on
        // the document's own parameters would leave nothing to undo.
        std::unique_ptr<BfDevelopmentParameters> changed = shown->GetImage(0)->GetDevelopmentParameters().Clone();
        changed->GetUserParameter()->Exposure = step * 10;
        // The id 10011 gives these steps the title stored under Commands/11, which the menu
        // entries are compared with below.
        BfExecuteCommand(XpSharedPtr<BfCommand>(new BfCommandDevelopment(shown, 10011, *changed)));
    }
    ASSERT_EQ(shown->GetCommandHistory()->GetUndoCount(), 11);
    ASSERT_EQ(Exposure(), 110);

    std::unique_ptr<QMenu> menu = document->Actions()->MakeHistoryMenu(true);
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> items = menu->actions();
    // Eleven steps can be undone, but the menu stops at ten.
    ASSERT_EQ(items.size(), 10);
    for (int i = 0; i < items.size(); ++i) {
        // The tag holds the number of steps to undo, so the entry at index 0 undoes one step and
        // the entry at index 9 undoes ten.
        EXPECT_EQ(KitTag(items[i]), i + 1);
        EXPECT_EQ(items[i]->text(), Text("Commands/11"));
    }
    // No menu at all, and not an empty one, when there is nothing to list. Callers have to check
    // the pointer.
    EXPECT_EQ(document->Actions()->MakeHistoryMenu(false), nullptr) << "nothing to redo";
    menu->popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu.get()));
    tavrin::uitest::SaveArtefact(menu.get(), QStringLiteral("commands-undo-history-menu"));
    menu->hide();
    // Index 2 carries tag 3. Eleven steps less three leaves 8, and the exposure goes from 110 back
    // to 80.
    items[2]->trigger();
    EXPECT_EQ(shown->GetCommandHistory()->GetUndoCount(), 8);
    EXPECT_EQ(Exposure(), 80);
    EXPECT_TRUE(shown->IsPaletteRefresh());

    std::unique_ptr<QMenu> redo = document->Actions()->MakeHistoryMenu(false);
    ASSERT_NE(redo, nullptr);
    ASSERT_EQ(redo->actions().size(), 3);
    // Index 1 redoes two of the three undone steps: from 80 over 90 to 100.
    redo->actions()[1]->trigger();
    EXPECT_EQ(Exposure(), 100);
}

// Registers a send-to application; its entry index.
int32_t Register(const QString& name, const QString& program)
{
    // Fills an entry with the format and quality the send-to command will write pictures with, and
    // adds it to the configuration. The menu does not change until the delegate is told to update
    // it.
    BfExportParameters entry;
    entry.SetName(name.toUtf8().constData());
    entry.SetPath(program.toUtf8().constData());
    entry.SetType(BfExportParameters::kTypeJpeg);
    entry.SetQuality(2);
    entry.SetColorSpace(1);
    BfConfiguration* configuration = BfGetConfiguration();
    (void)configuration->AddRegisteredApplication(entry);
    // Taken from the count after adding, so it holds as long as new entries go to the end of the
    // list. The menu tag of an entry is 604 plus this index.
    return configuration->GetRegisteredApplicationCount() - 1;
}

// The chosen application must be started directly with the path as one argument. Blanks,
// apostrophes and quotation marks in the folder, the program and the picture make sure that a path
// put through a shell or split at blanks would fail.
TEST_F(CommandsTest, SendToStartsTheApplicationWithTheWrittenFileAsItsOneArgument)
{
    const QString outputs = QString::fromStdString(Path("out folder's \"files\""));
    ASSERT_TRUE(QDir().mkpath(outputs));
    BfGetConfiguration()->SetExportDirPath(outputs.toUtf8().constData());
    // The program writes how many arguments it got and the first one.
    const QString record = QString::fromStdString(Path("arguments.txt"));
    const QString program = QString::fromStdString(Path("bin/record arguments"));
    {
        // The inner block closes the script before it is started. The bytes are then on the disk,
        // and Linux refuses to run a file that is still open for writing.
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script writes to a side file and renames it when done, so the record appears
        // complete and the wait for its existence cannot read half of it. The path fills all
        // places marked %1, while the %s of printf is no place marker for QString. The full path
        // of mv makes the script independent of PATH.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > '%1.part'\n/bin/mv '%1.part' '%1'\n")
                         .arg(record)
                         .toUtf8());
    }
    ASSERT_EQ(chmod(program.toUtf8().constData(), 0755), 0);

    // With no application registered the menu holds the one title, without a command.
    application->ChangeViewMode(3);
    // The menu object stays the same when its entries are rebuilt, so this pointer is used again
    // after UpdateMenuBar.
    QMenu* sendTo = application->MenuBar()->FindMenu(kBmTagSendToMenu);
    ASSERT_NE(sendTo, nullptr);
    ASSERT_EQ(sendTo->actions().size(), 1);
    EXPECT_EQ(sendTo->actions()[0]->text(), Text("Menu/ToolSendApplicationNone"));
    // Forces a validation, since otherwise the entries would be brought up to date only when the
    // menu opens.
    application->MenuBar()->ValidateAll();
    EXPECT_FALSE(sendTo->actions()[0]->isEnabled());

    Register(QStringLiteral("Recorder"), program);
    // The path names no file, so this entry fails when the program is looked up.
    Register(QStringLiteral("Gone"), QString::fromStdString(Path("bin/gone")));
    const QString notAProgram = QString::fromStdString(Path("bin/not a program"));
    {
        QFile junk(notAProgram);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        // This file exists and may be executed, but its content is no program. It passes the
        // lookup that the entry above fails, and the failure comes when it is started.
        junk.write("\x7f\x45\x4c\x46 this is no program");
    }
    ASSERT_EQ(chmod(notAProgram.toUtf8().constData(), 0755), 0);
    Register(QStringLiteral("Broken"), notAProgram);
    // Registered applications reach the menu through the delegate. After this the single title
    // without a command has given way to the three entries.
    application->Delegate()->UpdateMenuBar();
    ASSERT_EQ(sendTo->actions().size(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(KitTag(sendTo->actions()[i]), 604 + i);
    EXPECT_EQ(sendTo->actions()[0]->text(), QStringLiteral("Send to Recorder"));
    sendTo->popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sendTo));
    tavrin::uitest::SaveArtefact(sendTo, QStringLiteral("commands-send-to-menu"));
    sendTo->hide();

    const std::string picture = Picture("it's a \"picture\".jpg");
    Show(QString::fromStdString(picture));
    EXPECT_TRUE(Perform("receiveToolSendToRegisteredApplication", 604));
    // The recorder is a process of its own, so its result has to be waited for.
    ASSERT_TRUE(SpinUntil([&] { return QFileInfo::exists(record); }));
    const QStringList got = ReadAll(record).split(QLatin1Char('\n'));
    // Two lines exactly: the script prints no newline after the path, and a newline would
    // otherwise give a third, empty part.
    ASSERT_EQ(got.size(), 2);
    // One argument although the path has blanks and quotation marks in it.
    EXPECT_EQ(got[0], QStringLiteral("1"));
    // The picture's name is kept with its quotes, and the extension becomes the one of the export
    // format, JPG.
    const QString written = QDir(outputs).filePath(QStringLiteral("it's a \"picture\".JPG"));
    EXPECT_EQ(got[1], written);
    EXPECT_TRUE(QFileInfo(written).size() > 0);

    // A program that is gone: said so, and nothing is written.
    fakes.alerts.Answer(0);
    EXPECT_TRUE(Perform("receiveToolSendToRegisteredApplication", 605));
    EXPECT_EQ(NextAlert(), Text("Warnings/RegisteredApplication/CantFindApplication"));
    // Still the one file from the first entry: the program is looked for before the picture is
    // written.
    EXPECT_EQ(QDir(outputs).entryList(QDir::Files).size(), 1);

    // A program that does not start: said so, and its file goes to the Trash.
    fakes.alerts.Answer(0);
    EXPECT_TRUE(Perform("receiveToolSendToRegisteredApplication", 606));
    EXPECT_EQ(NextAlert(), Text("Warnings/RegisteredApplication/CantLaunchApplication"));
    // Again one file, but for another reason: here a second picture was written before the start
    // failed, and it was then moved away.
    EXPECT_EQ(QDir(outputs).entryList(QDir::Files).size(), 1);
    const QDir trash(QString::fromStdString(Path("data/Trash/files")));
    // The name carries (1) because the first picture still holds the plain name in the output
    // folder. It shows that a new file was made, and that it is this one, not the earlier output,
    // that went to the Trash.
    EXPECT_EQ(trash.entryList(QDir::Files), QStringList{QStringLiteral("it's a \"picture\"(1).JPG")});
}

// Showing a parameter file must not touch the picture: the viewer comes up as a modal window with
// the file's values, and the undo history stays empty.
TEST_F(CommandsTest, DisplaySettingsShowsTheChosenFileInTheViewer)
{
    Show(RawFile("display.KPX", 40));
    const QString settings = QString::fromStdString(Path("home/Tavrin/Settings/shown.xml"));
    // SaveSettingsTo is called directly here, without the save command and its panel, so the test
    // makes the folder itself.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settings).path()));
    ASSERT_EQ(document->Actions()->SaveSettingsTo(settings), 0);
    EXPECT_TRUE(Validate("receiveEditDisplaySettings", 312).enabled) << "a raw picture is shown";

    fakes.files.Answer({settings});
    // Filled in by the handler while the viewer is open, since the viewer must not be used after
    // it has been closed.
    QString name;
    int rows = 0;
    WhileModal([&] { EXPECT_TRUE(Perform("receiveEditDisplaySettings", 312)); },
               [&](QWidget* modal) {
                   // The cast tells the parameter viewer from any other modal window that might
                   // have come up, such as a warning.
                   auto* viewer = dynamic_cast<ParameterSettingsDialog*>(modal);
                   ASSERT_NE(viewer, nullptr) << "the parameter viewer is up";
                   name = viewer->mainView->textName->text();
                   rows = static_cast<int>(viewer->mainView->Rows().size());
                   tavrin::uitest::SaveArtefact(viewer, QStringLiteral("commands-display-settings"));
                   // Closing ends the modal loop and lets the command above return.
                   viewer->close();
               });
    ASSERT_EQ(fakes.files.requests.size(), 1u);
    EXPECT_EQ(fakes.files.requests[0].mode, KitFileRequest::OpenFile);
    // The viewer shows the path in the form XpNormalizeUserFolderPath gives, so the expected text
    // goes through the same function and not through a fixed spelling.
    EXPECT_EQ(name, QString::fromUtf8(XpNormalizeUserFolderPath(settings.toUtf8().constData()).GetBuffer()));
    EXPECT_GT(rows, 5);
    EXPECT_EQ(document->GetBfDocument()->GetCommandHistory()->GetUndoCount(), 0) << "showing changes nothing";

    // A file that is no parameter set: the loader's warning, no viewer.
    const QString broken = QString::fromStdString(Path("home/broken.xml"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a property list");
    file.close();
    fakes.files.Answer({broken});
    fakes.alerts.Answer(0);
    // Counted before the command because this warning is waited for within it. NextAlert() looks
    // for one that comes later and would miss it.
    const size_t alerts = fakes.alerts.shown.size();
    EXPECT_TRUE(Perform("receiveEditDisplaySettings", 312));
    EXPECT_GT(fakes.alerts.shown.size(), alerts);
    // The warning was answered and no viewer was left open behind it.
    EXPECT_FALSE(KitIsModalUp());
}

// Real key events in the real window: the pre-route, the text field's own keys, the modal block
// and the option arrows are tested together here, after the tables above tested them singly.
TEST_F(CommandsTest, TabTogglesThePalettesAndATextFieldKeepsItsClipboardKeys)
{
    // Large enough to scroll at four times.
    Show(RawFile("keys.KPX", 0, 480, 320));
    // The edit mode again, now with its picture.
    application->WindowController()->ChangeViewMode(3, false);
    QMainWindow* window = application->WindowController()->Window();
    window->activateWindow();
    // Without an active window no widget holds the keyboard focus, and the keys below would go to
    // the window itself.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    BmWindowController* controller = application->WindowController();
    // The state at the start is taken as it is, and the checks below compare with it, so the test
    // does not depend on how the palettes begin.
    const bool hidden = controller->HiddenPalettesStatus();
    // Typed keys reach the focused widget, as a keyboard delivers them.
    const auto type = [&](QWidget* at, int key, Qt::KeyboardModifiers modifiers) {
        // An explicit target comes first, then the focused widget if it is in this window, and
        // else the window. A focus widget in another window is passed over.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(at ? at : (focus && focus->window() == window ? focus : window), Qt::Key(key), modifiers);
    };
    // Command-V in a text field pastes the text there; the parameters on the
    // clipboard's menu command stay untouched.
    auto* field = new QLineEdit(window->centralWidget());
    field->show();
    field->setFocus();
    // The focus may arrive with a later event, so it is waited for and not assumed.
    ASSERT_TRUE(SpinUntil([&] { return QApplication::focusWidget() == field; }));
    // Plain text and no parameters. If the key reached the paste command instead of the field, the
    // text would be missing from the field.
    QGuiApplication::clipboard()->setText(QStringLiteral("typed"));
    const size_t alerts = fakes.alerts.shown.size();
    type(field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field->text(), QStringLiteral("typed"));
    EXPECT_EQ(fakes.alerts.shown.size(), alerts) << "no parameter paste was tried";
    EXPECT_EQ(document->GetBfDocument()->GetCommandHistory()->GetUndoCount(), 0);
    // Removed before the Tab key is tried, so that key does not go to a text field any more.
    delete field;

    type(nullptr, Qt::Key_Tab, Qt::NoModifier);
    EXPECT_EQ(controller->HiddenPalettesStatus(), !hidden);
    // A second press brings the palettes back to where they started, which the modal check below
    // takes as its starting point.
    type(nullptr, Qt::Key_Tab, Qt::NoModifier);
    EXPECT_EQ(controller->HiddenPalettesStatus(), hidden);

    // Not while a modal window waits for the user.
    QWidget modal;
    // Runs inside the modal loop started below: Tab is pressed while the window is up, and the
    // modal loop is then ended.
    QTimer::singleShot(0, [&] {
        type(nullptr, Qt::Key_Tab, Qt::NoModifier);
        KitStopModal(0);
    });
    (void)KitRunModal(&modal);
    // Unchanged, so the key press during the modal window was dropped and not carried out late.
    EXPECT_EQ(controller->HiddenPalettesStatus(), hidden);

    // Option with an arrow scrolls the picture by 10 points once it is
    // larger than its pane.
    auto* pane = dynamic_cast<MainImageView*>(controller->m_imageViewMain);
    ASSERT_NE(pane, nullptr);
    // The opening develop ends first: its start fits a fresh picture again,
    // which on a slow machine could come after the zoom below.
    ASSERT_TRUE(SpinUntil([&] {
        const XpSharedPtr<BfPixmap> shown = pane->view()->MainImage();
        // Two separate conditions: all tiles of the picture have been computed, and the view has
        // finished drawing them. The pointer is tested first, since there may be no picture yet.
        return shown && shown->GetTileArray()->IsAllRendered() && pane->view()->IsRenderComplete();
    }));
    BfDocumentController::Get()->SetZoomRatio(document->GetBfDocument(), BfViewSettings::kMaxZoomRatio, true);
    // More than 40 in both directions leaves room for the moves below, which start at 20 and go 10
    // either way. Without the room a scroll bar would stop at its end and the step would come out
    // too short.
    ASSERT_TRUE(SpinUntil(
        [&] { return pane->verticalScrollBar()->maximum() > 40 && pane->horizontalScrollBar()->maximum() > 40; }));
    // Starting away from 0 lets the up and left keys be seen as well; at 0 they could not move
    // anything.
    pane->verticalScrollBar()->setValue(20);
    pane->horizontalScrollBar()->setValue(20);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Each pair goes out and back, so both bars return to 20. The point holds the horizontal step
    // first, the opposite order to BmOptionArrowOffset.
    const std::pair<int, QPoint> moves[] = {{Qt::Key_Down, {0, 10}}, {Qt::Key_Up, {0, -10}},
                                            {Qt::Key_Right, {10, 0}}, {Qt::Key_Left, {-10, 0}}};
    for (const auto& [key, step] : moves) {
        // Measured anew before each key, so a step is checked by itself and one wrong move does
        // not spoil the rest.
        const QPoint before(pane->horizontalScrollBar()->value(), pane->verticalScrollBar()->value());
        type(nullptr, key, Qt::AltModifier);
        EXPECT_EQ(QPoint(pane->horizontalScrollBar()->value(), pane->verticalScrollBar()->value()) - before, step) << key;
    }
    EXPECT_TRUE(SpinUntil([&] { return pane->view()->MainImage() && pane->view()->IsRenderComplete(); }));
    tavrin::uitest::SaveArtefact(window, QStringLiteral("commands-option-arrow-scroll"));
}

// Covers the whole way to the help and the licence: the files are in place, the commands hand them
// to the desktop, both menu bars list them, and the help's key works.
TEST_F(CommandsTest, TheHelpAndTheLicenceAreShippedAndOpenWithTheDesktop)
{
    // The build's resources, as an installed program has them.
    const QString help = QStringLiteral(TAVRIN_BINARY_DIR "/share/tavrin/Help/");
    // The first bytes of each file are checked too, so an empty or exchanged file is noticed and
    // not just a missing one.
    const struct {
        const char* action;
        QString file;
        QByteArray begins;
    } cases[] = {{"receiveHelp", help + "Help.html", "<!DOCTYPE html>"},
                 {"receiveLicence", help + "License.rtf", "{\\rtf1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        fakes.desktop.files.clear();
        EXPECT_TRUE(Perform(c.action, 0));
        ASSERT_EQ(fakes.desktop.files.size(), 1u);
        // The program may name the file through another path, so both sides are resolved before
        // they are compared. Opening the file just below makes sure that they are not both empty.
        EXPECT_EQ(QFileInfo(fakes.desktop.files[0]).canonicalFilePath(), QFileInfo(c.file).canonicalFilePath());
        QFile shipped(c.file);
        ASSERT_TRUE(shipped.open(QIODevice::ReadOnly));
        EXPECT_TRUE(shipped.readAll().startsWith(c.begins));
    }
    // Both menu bars list them; the help also has its key.
    for (const int32_t mode : {3, 1}) {
        // Changing the mode exchanges the menu bar, so the actions are collected again for each
        // one.
        application->ChangeViewMode(mode);
        std::set<std::string> actions;
        // A std::function and not a plain lambda, because it calls itself for submenus and needs a
        // name to do so.
        std::function<void(QMenu*)> collect = [&](QMenu* menu) {
            for (QAction* action : menu->actions()) {
                if (action->menu()) collect(action->menu());
                // The command's name is stored on the menu entry as a property. Submenus and
                // separators have none and add an empty name, which does no harm in the set.
                const QByteArray name = action->property("tavrinAction").toByteArray();
                if (name == "receiveHelp") {
                    // The shortcut is written with the slash key, while the key press further down
                    // arrives as a question mark. Both describe the same press on a keyboard where
                    // Shift and slash give that character.
                    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Slash));
                }
                actions.insert(name.toStdString());
            }
        };
        for (QAction* top : application->MenuBar()->Bar()->actions())
            if (top->menu()) collect(top->menu());
        EXPECT_TRUE(actions.count("receiveHelp") && actions.count("receiveLicence")) << "mode " << mode;
    }
    fakes.desktop.files.clear();
    QMainWindow* window = application->WindowController()->Window();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    // Typed where a keyboard delivers it: the focused widget.
    QWidget* focus = QApplication::focusWidget();
    // With Shift held Qt reports the character typed, hence the question mark. The test makes sure
    // that this still finds the shortcut that was registered with the slash.
    QTest::keyClick(focus && focus->window() == window ? focus : window, Qt::Key_Question,
                    Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fakes.desktop.files.size(), 1u);
}

// The licence's RTF as the program's own window shows it.
TEST(RtfToHtmlTest, ParagraphsBoldAndEscapedCharacters)
{
    const struct {
        const char* rtf;
        const char* html;
    } cases[] = {
        {R"({\rtf1\ansi{\fonttbl{\f0\fswiss Helvetica;}}{\pard\sa240\b\fs32 Title\par}{\pard Body\par}})",
         "<p><b>Title</b></p>\n<p>Body</p>\n"},
        {R"({\rtf1 \'a9 \'93x\'94 caf\'e9\par})", "<p>\xC2\xA9 \xE2\x80\x9Cx\xE2\x80\x9D caf\xC3\xA9</p>\n"},
        {R"({\rtf1 \u8364? and \uc2\u8364xy euro\par})", "<p>\xE2\x82\xAC and \xE2\x82\xAC euro</p>\n"},
        {R"({\rtf1 a\\b \{c\} {\*\generator Writer;}d\line e\par})", "<p>a\\b {c} d<br>e</p>\n"},
        {R"({\rtf1 x \b bold\b0  plain <&>\par})", "<p>x <b>bold</b> plain &lt;&amp;&gt;</p>\n"},
        {R"({\rtf1 \bullet\tab item\par\par last})", "<p>\xE2\x80\xA2&nbsp;&nbsp;item</p>\n<p>last</p>\n"},
        {R"({\rtf1 unclosed {\b group)", "<p>unclosed <b>group</b></p>\n"},
        {"", ""},
    };
    // Other rules to see in the rows: the blank that ends a control word is dropped, so \b0 with
    // two blanks leaves one. An empty paragraph gives no output, a group that starts with \* is
    // skipped, and a group left open is closed at the end.
    for (const auto& c : cases) EXPECT_EQ(BmRtfToHtml(QByteArray(c.rtf)), QString::fromUtf8(c.html)) << c.rtf;
}

// A desktop that cannot open anything (no launcher): the help and the
// licence show in the program's own window, one a file; a file that is not
// there is told with the place it was looked for.
TEST_F(CommandsTest, TheHelpAndTheLicenceShowInTheProgramsOwnWindowWhenTheDesktopCannotOpenThem)
{
    // The fake still records what it was asked to open but reports a failure, which is what sends
    // the commands to the program's own window.
    fakes.desktop.succeeds = false;
    // The expected texts include the signs that RTF writes as escapes, so they appear only if the
    // conversion worked.
    const struct {
        const char* action;
        const char* file;
        QString title;
        QStringList shows;
        QString artefact;
    } cases[] = {
        {"receiveHelp", "Help.html", QStringLiteral("Tavrin Help"), {QStringLiteral("The filter bar")},
         QStringLiteral("help-own-window")},
        {"receiveLicence", "License.rtf", QStringLiteral("Licence"),
         {QStringLiteral("Tavrin licence"), QStringLiteral("Copyright \u00A9 the Tavrin developers."),
          QStringLiteral("\u2022  Qt 6"), QStringLiteral("\u201CAS IS\u201D")},
         QStringLiteral("licence-own-window")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        fakes.desktop.files.clear();
        // The help window of the first row is still open when the licence is tried, so the check
        // below compares with this count and not with 1.
        const size_t before = HelpWindows().size();
        // Run twice on purpose: the second call must find the window of the first and bring it
        // forward.
        for (int twice = 0; twice < 2; ++twice) EXPECT_TRUE(Perform(c.action, 0));
        EXPECT_EQ(fakes.desktop.files.size(), 2u) << "the desktop is asked first";
        const std::vector<QTextBrowser*> windows = HelpWindows();
        ASSERT_EQ(windows.size(), before + 1) << "asked again, the same window comes forward";
        // A fallback so that the title check below has a window to report on. The loop then looks
        // for the right one by its title, as the list has no fixed order.
        QTextBrowser* window = windows.back();
        for (QTextBrowser* candidate : windows)
            if (candidate->windowTitle() == c.title) window = candidate;
        EXPECT_EQ(window->windowTitle(), c.title);
        const QString text = window->toPlainText();
        for (const QString& shown : c.shows) EXPECT_TRUE(text.contains(shown)) << shown.toStdString();
        // A backslash left in the text would be an RTF control word that was shown instead of
        // being carried out.
        EXPECT_FALSE(text.contains(QLatin1Char('\\'))) << "no RTF left";
        EXPECT_FALSE(text.contains(QStringLiteral("Helvetica")));
        tavrin::uitest::SaveArtefact(window, c.artefact);
    }
    // Failing to open a file through the desktop is no error for the user as long as the own
    // window can show it.
    EXPECT_TRUE(fakes.alerts.shown.empty());

    const QString missing = QString::fromStdString(Path("nowhere/Help.html"));
    // Called directly with a path that does not exist. No window is made, the caller gets a null
    // pointer, and the warning names the full path.
    EXPECT_EQ(BmShowHelpDocument(missing), nullptr);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].message, QStringLiteral("The file \u201C%1\u201D could not be found.").arg(missing));
    for (QTextBrowser* window : HelpWindows()) window->close();
}

// The real desktop service with nothing on PATH that opens files: the help
// and the licence come up in the program's own window without a word on the
// standard error (Qt, when asked, would warn that it found no launcher).
TEST_F(CommandsTest, TheHelpAndTheLicenceShowWithoutAWarningWhenNothingCanOpenThem)
{
    // Qt reads these variables to find out which desktop it runs on and with that which launcher
    // to use. Unset, they leave just the search on PATH.
    for (const char* name : {"XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION", "SNAP"})
        environment.Unset(name);
    if (QFileInfo::exists(QStringLiteral("/.flatpak-info"))) GTEST_SKIP() << "inside a sandbox the portal is asked";
    // A precondition, not the thing under test: if a launcher were found here, the real desktop
    // service would start it.
    ASSERT_FALSE(KitDesktopHasFileLauncher());
    const RealDesktopRun run = PerformWithTheRealDesktop({"receiveHelp", "receiveLicence"});
    EXPECT_TRUE(run.printed.isEmpty()) << run.printed.join(QLatin1Char('\n')).toStdString();
    // In alphabetical order, as the helper sorts the titles, and not in the order the commands
    // were given.
    EXPECT_EQ(run.helpTitles, (QStringList{QStringLiteral("Licence"), QStringLiteral("Tavrin Help")}));
    EXPECT_TRUE(fakes.alerts.shown.empty());
}

// The help command on desktops where programs that open files lie on PATH
// but are not ones Qt would hand a file to (not executable, or meant for
// another desktop): the help shows in the program's own window and nothing
// is printed on the terminal (Qt, when asked, would warn that it found no
// launcher).
TEST_F(CommandsTest, TheHelpShowsWhereNoOpenerFitsWithoutAWordOnTheTerminal)
{
    // XDG_CURRENT_DESKTOP is missing from this list because each row below sets it.
    for (const char* name : {"KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID", "DESKTOP_SESSION", "SNAP"})
        environment.Unset(name);
    if (QFileInfo::exists(QStringLiteral("/.flatpak-info"))) GTEST_SKIP() << "inside a sandbox the portal is asked";
    // Each row fails for one reason: xdg-open and firefox would serve but may not be executed,
    // while the others may be executed but belong to another desktop than the one named. The last
    // two show the same program refused under two desktop names.
    const struct {
        const char* program;  // put in the PATH's folder
        const char* desktop;
        bool executable;
    } cases[] = {
        {"xdg-open", "", false},
        {"firefox", "XFCE", false},
        {"kde-open5", "GNOME", true},
        {"kfmclient", "XFCE", true},
        {"gnome-open", "ubuntu:GNOME", true},
        {"gnome-open", "KDE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " on " + c.desktop);
        environment.Set("XDG_CURRENT_DESKTOP", c.desktop);
        // The folder is on the PATH the fixture sets up, so a program put there is found by name.
        const QString program = QString::fromStdString(Path(std::string("bin/") + c.program));
        QFile file(program);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
        file.close();
        // The mode is set in both cases, so the result does not depend on the permissions a new
        // file happens to get.
        ASSERT_EQ(chmod(program.toUtf8().constData(), c.executable ? 0755 : 0644), 0);
        const RealDesktopRun run = PerformWithTheRealDesktop({"receiveHelp"});
        EXPECT_TRUE(run.printed.isEmpty()) << run.printed.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(run.helpTitles, QStringList{QStringLiteral("Tavrin Help")});
        EXPECT_TRUE(fakes.alerts.shown.empty());
        // Removed so that the next row finds its own program alone on the PATH.
        QFile::remove(program);
    }
}

// The same command before and after a server is set. The setting is read when the command runs, as
// no restart lies between the two calls.
TEST_F(CommandsTest, ThePrivacyPageOpensOnlyWithASupportServer)
{
    EXPECT_TRUE(Perform("receivePrivatePolicy", 0));
    EXPECT_TRUE(fakes.desktop.urls.empty()) << "no server set: nothing leaves the machine";
    // Loaded, changed and saved as a whole, so the other service settings keep their values.
    BfServiceSettings settings = BfLoadServiceSettings();
    settings.supportServer = "support.example";
    ASSERT_EQ(BfSaveServiceSettings(settings), 0);
    EXPECT_TRUE(Perform("receivePrivatePolicy", 0));
    ASSERT_EQ(fakes.desktop.urls.size(), 1u);
    EXPECT_EQ(fakes.desktop.urls[0].scheme(), QStringLiteral("https"));
    EXPECT_EQ(fakes.desktop.urls[0].host(), QStringLiteral("support.example"));
    // The file's name depends on the language the application runs in, so only the folder and the
    // ending are fixed here. PrivacyPageTest covers the names.
    EXPECT_TRUE(fakes.desktop.urls[0].path().startsWith(QStringLiteral("/pp/tav/"))) << fakes.desktop.urls[0].toString().toStdString();
    EXPECT_TRUE(fakes.desktop.urls[0].path().endsWith(QStringLiteral(".txt")));
}

// The browser showing the pictures folder, with every item selected.
class BrowserCommandsTest : public CommandsTest {
protected:
    // Shows the test's pictures folder in the thumbnails and waits until the given number of items
    // is listed. The count must be exact: with a wrong one the wait runs out, and the loop below
    // asks for items that are not there.
    CBcThumbnailBrowser* Browse(int count)
    {
        application->ChangeViewMode(1);
        // The folder view exists in the browser's mode, which is why the mode is changed first.
        auto* folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController());
        EXPECT_NE(folders, nullptr);
        folders->SetCurrentFolder(Path("pictures").c_str());
        CBcThumbnailBrowser* browser = application->Parts().ThumbnailBrowser();
        // The sort job's pass ends by making the current item the only
        // selected one: the selection is made once no pass is pending.
        EXPECT_TRUE(SpinUntil([&] {
            // The count alone is not enough, because items can be listed while a sort or filter
            // pass is still waiting to run, and its end would undo the selection made below.
            return browser->GetItemCount() == count && !CBcThumbnailBrowser::sortRequested.load() &&
                   !CBcThumbnailBrowser::filterChanged.load();
        }));
        // The browser gives out weak references, and locking one gives an empty pointer if the
        // item is gone. Setting the current item comes before the selection, so that it cannot
        // change a selection already made.
        browser->SetCurrentItem(browser->GetItem(0).lock());
        browser->ClearSelection();
        for (int32_t i = 0; i < count; ++i) browser->AddToSelection(browser->GetItem(i).lock().get());
        return browser;
    }
};

TEST_F(BrowserCommandsTest, RatingThenXmpExportWritesTheRatingIntoTheFile)
{
    const std::string picture = Picture("rated.jpg");
    CBcThumbnailBrowser* browser = Browse(1);
    EXPECT_TRUE(Perform("receiveRateItem", 90414));
    // Waited for, as the new rating need not be there when the command returns. The tags count
    // from 90411 for no stars, so 90414 stands for 3.
    ASSERT_TRUE(SpinUntil([&] { return browser->GetItem(0).lock()->GetRating() == 3; }));
    // The menu shows the current item's rating.
    EXPECT_TRUE(Validate("receiveRateItem", 90414).checked);
    // The neighbouring entry checks that the mark follows the rating and is not set on the whole
    // group.
    EXPECT_FALSE(Validate("receiveRateItem", 90413).checked);

    WhileModal([&] { EXPECT_TRUE(Perform("receiveXmpExport", 9011)); },
               [&](QWidget* progress) {
                   // The dialog stays for its log once the export has ended.
                   auto* close = progress->findChild<QPushButton*>(QStringLiteral("Close"));
                   ASSERT_NE(close, nullptr);
                   // The button becomes usable once the export has ended. Clicking earlier would
                   // find a hidden or disabled button and leave the dialog open.
                   ASSERT_TRUE(SpinUntil([&] { return close->isVisible() && close->isEnabled(); }));
                   tavrin::uitest::SaveArtefact(progress, QStringLiteral("commands-xmp-export"));
                   close->click();
               });
    // The JPEG's bytes are read as if they were text. Bytes that are not UTF-8 are replaced, but
    // the plain letters of the XMP packet survive and can be searched for.
    EXPECT_TRUE(ReadAll(QString::fromStdString(picture)).contains(QStringLiteral("Rating")));
}

// An index sheet printed to PDF from the grid: the pictures in the grid's
// order (here by name, descending) whatever order they were selected in;
// each caption as the grid shows it (the date in the user's form, also one
// written with a zone letter, and no blank line for a date the picture
// lacks); the file panel in the browsed folder, and the PDF titled as the
// file is named.
TEST_F(BrowserCommandsTest, AnIndexSheetFollowsTheGridsOrderAndCaptions)
{
    // Writes a JPEG with the given date in its Exif data. An empty text stands for a picture
    // without a date.
    const auto exifPicture = [&](const std::string& name, const std::string& taken) {
        imageio_fixture::ExifRecipe exif;
        exif.dateTimeOriginal = taken;
        Picture(name, &exif);
    };
    exifPicture("a.jpg", "2020:01:02 03:04:05");
    exifPicture("b.jpg", "");  // a model, no date
    exifPicture("c.jpg", "2013:07:05 03:18:27Z");
    // The sort order is the application's own; it is put back for the next test.
    struct SortBack {
        // The sort order is held in static variables that outlive the application object. A
        // destructor puts them back even when a failed assertion leaves the test early.
        ~SortBack()
        {
            CBcThumbnailBrowser::sortKey.store(CBcThumbnailBrowser::kSortByListOrder);
            CBcThumbnailBrowser::sortAscending.store(true);
        }
    } sortBack;
    CBcThumbnailBrowser* browser = Browse(3);
    // Two commands, the first for the key and the second for the direction, as in the menu.
    EXPECT_TRUE(Perform("receiveChangeSortOrder", 90447));
    EXPECT_TRUE(Perform("receiveChangeSortOrder", 90446));
    // Gives an empty name when the item is gone or not there yet, which can happen while the list
    // is being sorted. The wait below then simply tries again.
    const auto name = [&](int32_t index) {
        const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(index).lock();
        return item ? std::string(item->GetDisplayName().GetBuffer()) : std::string();
    };
    // With three items the first and the last settle the order. The pending flag is checked too,
    // since a pass that is still to come could change it again.
    ASSERT_TRUE(SpinUntil([&] {
        return name(0) == "c.jpg" && name(2) == "a.jpg" && !CBcThumbnailBrowser::sortRequested.load();
    }));
    // The pass that sorted ends by selecting the current item alone: the
    // selection is made once the sort job is over.
    browser->StopSorting();
    // Selected in the opposite order.
    browser->ClearSelection();
    // Selected from the last to the first. A sheet that followed the selection would show a, b, c,
    // and not c, b, a as the grid does.
    for (int32_t i : {2, 1, 0}) browser->AddToSelection(browser->GetItem(i).lock().get());

    const QString day = QDate::currentDate().toString(Qt::ISODate);
    const QString pdf = QString::fromStdString(Path("home/index.pdf"));
    // The answer for the file panel that opens after the print dialog's button is pressed.
    fakes.files.Answer({pdf});
    WhileModal([&] { EXPECT_TRUE(Perform("receiveIndexPrint", 0)); },
               [&](QWidget* dialog) {
                   // The button is found by its text from the message table, and pressing it
                   // leaves the loop. If there is none the dialog is closed, so that the command
                   // returns and the failure is reported.
                   for (QPushButton* button : dialog->findChildren<QPushButton*>())
                       if (button->text() == Text("PrintPreview/DefaultButton")) return button->click();
                   ADD_FAILURE() << "no Print button";
                   dialog->close();
               });
    ASSERT_EQ(fakes.files.requests.size(), 1u);
    EXPECT_EQ(QDir(fakes.files.requests[0].directory).canonicalPath(), QDir(QString::fromStdString(Path("pictures"))).canonicalPath());
    // The proposed name is made of the browsed folder's name and the day.
    EXPECT_EQ(fakes.files.requests[0].fileName, QStringLiteral("pictures_%1.pdf").arg(day));
    ASSERT_TRUE(QFileInfo::exists(pdf));
    const QString info = RunTool("pdfinfo", {pdf});
    // The title follows the file name the user chose, index.pdf, and not the proposed one.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title:\\s+index\\n")))) << info.toStdString();

    // The words of the sheet with their boxes.
    struct Word {
        // The left and upper edge of the word's box on the page, with y growing downwards.
        double x, y;
        QString text;
    };
    std::vector<Word> words;
    // The tool prints an element with its box for each word, which lets the test check the layout
    // and not just the text.
    const QString boxes = RunTool("pdftotext", {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    const QRegularExpression word(QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\"[^>]*>([^<]*)</word>"));
    for (auto match = word.globalMatch(boxes); match.hasNext();) {
        const QRegularExpressionMatch m = match.next();
        words.push_back({m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3)});
    }
    // Returns the first word with this text, or null. With a column it takes only a word whose
    // left edge lies within 0.5 of it, which ties a caption line to the picture whose name starts
    // at the same place.
    const auto find = [&](const QString& text, double column = -1) -> const Word* {
        for (const Word& w : words)
            if (w.text == text && (column < 0 || std::abs(w.x - column) < 0.5)) return &w;
        return nullptr;
    };
    const Word* a = find(QStringLiteral("a.jpg"));
    const Word* b = find(QStringLiteral("b.jpg"));
    const Word* c = find(QStringLiteral("c.jpg"));
    ASSERT_TRUE(a && b && c) << boxes.toStdString();
    // One row, in the grid's order.
    EXPECT_DOUBLE_EQ(a->y, c->y);
    // Descending by name from left to right: c, then b, then a.
    EXPECT_LT(c->x, b->x);
    EXPECT_LT(b->x, a->x);
    // The dates as the grid shows them, on the line below the name.
    for (const auto& [cell, taken] : {std::pair{a, "2020:01:02  03:04:05"}, std::pair{c, "2013:07:05  03:18:27"}}) {
        const QString date = QString::fromStdString(BcDateTakenText(taken));
        ASSERT_FALSE(date.isEmpty());
        // The date is split at blanks because the tool lists words singly. Its first word is
        // enough to find the line.
        const Word* first = find(date.split(QLatin1Char(' ')).front(), cell->x);
        ASSERT_NE(first, nullptr) << date.toStdString();
        // A larger y is further down the page, so the date stands below the name.
        EXPECT_GT(first->y, cell->y);
    }
    EXPECT_FALSE(boxes.contains(QStringLiteral("2020:01:02"))) << "not the file's own text";
    // Without a date the model moves up into the date's line.
    const Word* modelB = find(QStringLiteral("TQ-300"), b->x);
    // The line of the date under a serves as a measure, because b has no date of its own to
    // compare with.
    const Word* dateA = find(QString::fromStdString(BcDateTakenText("2020:01:02 03:04:05")).split(QLatin1Char(' ')).front(), a->x);
    ASSERT_TRUE(modelB && dateA);
    // Both words on the same height means that the missing date left no blank line above the
    // model. Half a unit allows for rounding.
    EXPECT_NEAR(modelB->y, dateA->y, 0.5);
    // The sheet, for people to look at.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(TAVRIN_BINARY_DIR "/artefacts")));
    RunTool("pdftoppm", {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("50"), pdf,
                         QStringLiteral(TAVRIN_BINARY_DIR "/artefacts/commands-index-sheet")});
}

TEST_F(BrowserCommandsTest, TheModelAndLensMenusListTheFolderAsTheFilterMenuOpens)
{
    Picture("one.jpg");
    Browse(1);
    QMenu* filters = application->MenuBar()->FindMenu(kBmTagFilterMenu);
    QMenu* models = application->MenuBar()->FindMenu(kBmTagModelFilterMenu);
    ASSERT_NE(filters, nullptr);
    ASSERT_NE(models, nullptr);
    // Qt sends this signal just before a menu is shown, and the program fills the lists on it.
    // Sending it by hand, first for the outer and then for the inner menu, does the same without
    // opening a window.
    Q_EMIT filters->aboutToShow();
    Q_EMIT models->aboutToShow();
    const QList<QAction*> items = models->actions();
    // At least the entry for pictures without a model and the separator. Model names may follow,
    // depending on what the pictures carry.
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(KitTag(items[0]), kBmTagNoModelName);
    EXPECT_EQ(items[0]->text(), Text("MenuThumbnail/Tool/FindNoModelName"));
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_TRUE(items[0]->isEnabled()) << "the full thumbnails filter";
    // Choosing "no model" filters by model with an empty name.
    items[0]->trigger();
    EXPECT_EQ(CBcThumbnailBrowser::GetFilterValue(), CBcThumbnailBrowser::kFilterModel);
    // The empty name together with the model filter means "without a model"; it does not mean that
    // no filter is set.
    EXPECT_TRUE(CBcThumbnailBrowser::GetModelFilterName().IsEmpty());
    application->ChangeViewMode(3);
    // The edit mode has no such menu. The menus found above belong to the bar of the thumbnails
    // and are not used after this point.
    EXPECT_EQ(application->MenuBar()->FindMenu(kBmTagModelFilterMenu), nullptr);

    const std::vector<KitMenuItem> lenses = BmFilterNameMenuItems(true, {QStringLiteral("A"), QStringLiteral("B")});
    // The entry for no name, the separator, then A and B. The names are numbered from the first
    // tag upwards, the separator taking no number, so B has the tag plus 2.
    ASSERT_EQ(lenses.size(), 4u);
    EXPECT_EQ(lenses[0].tag, kBmTagNoLensName);
    EXPECT_EQ(lenses[3].tag, kBmTagNoLensName + 2);
    EXPECT_EQ(lenses[3].action, "receiveChangeFilterLenName");
}

// The same name lists appear in the grid's context menu and in the filter bar. The test fills them
// with made-up cameras and lenses and then checks that they follow notifications, filter the grid
// and stay complete as names are added.
TEST_F(BrowserCommandsTest, TheGridsContextMenuListsTheFoldersModelsAndLenses)
{
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"}) Picture(name);
    CBcThumbnailBrowser* browser = Browse(4);
    // The folder's own pass (these pictures name no camera) is over first.
    (void)CBcThumbnailPropertyLoader::GetInstance()->Stop();
    // Two models and two lenses over the four pictures; the last names no
    // lens in the lens table's words, which the menus list as "No lens".
    const char* models[] = {"Vexo QX-7", "Vexo QX-9", "Vexo QX-7", "Vexo QX-9"};
    // Matched with the models by position. The four pairs give two models and two real lenses, so
    // a list that did not drop duplicates would be too long.
    const char* lenses[] = {"24mm F2.8", "24mm F2.8", "85mm F1.8", "No lens information"};
    // The lists belong to the loader class and not to one browser, so they are emptied before the
    // test adds its own names.
    CBcThumbnailPropertyLoader::ClearNameLists();
    for (int32_t i = 0; i < 4; ++i) {
        const XpSharedPtr<BcThumbnailItem> item = browser->GetItem(i).lock();
        ASSERT_TRUE(item);
        // Works on a copy of the item's properties and sets it back, so the facts the item already
        // had stay as they are.
        BcPropertyMap facts = item->GetProperties();
        facts[bcPropertyKey::kModelName] = models[i];
        facts[bcPropertyKey::kLensName] = lenses[i];
        item->SetProperties(facts);
        // Changing an item does not by itself add its names to the lists; the loader normally does
        // that, and it has been stopped.
        CBcThumbnailPropertyLoader::AddNames(item.get());
    }
    // The loader's report: the filter bar lists the names too.
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationPropertiesLoaded, XpSharedPtr<BfObject>(), false, true)));
    FilterBarView* bar = BmFilterBar();
    ASSERT_NE(bar, nullptr);
    // The last of the lists to be waited for. Once a lens is in the filter bar, the notification
    // has been dealt with.
    EXPECT_TRUE(SpinUntil([&] { return bar->Combo()->findText(QStringLiteral("85mm F1.8")) >= 0; }));
    auto* container = dynamic_cast<LightboxViewController*>(application->WindowController()->GetLightboxView());
    ASSERT_NE(container, nullptr);
    // The view's own menu, not a new one made for each click, so the pointers into it stay usable
    // through the test.
    QMenu* context = container->getThumbnailView()->contextMenu();
    ASSERT_NE(context, nullptr);
    QAction* filterItem = KitFindActionByTag(context->actions(), kBmTagFilterMenu);
    ASSERT_TRUE(filterItem && filterItem->menu());
    QMenu* filters = filterItem->menu();
    Q_EMIT filters->aboutToShow();
    // Fills the submenu with this tag as opening it would, and gives its entries as "tag title",
    // with a dash for a separator. The list is empty if there is no such submenu.
    const auto titles = [&](int tag) {
        QStringList shown;
        QAction* item = KitFindActionByTag(filters->actions(), tag);
        if (!item || !item->menu()) return shown;
        Q_EMIT item->menu()->aboutToShow();
        for (QAction* entry : item->menu()->actions())
            shown << (entry->isSeparator() ? QStringLiteral("-") : QString::number(KitTag(entry)) + " " + entry->text());
        return shown;
    };
    // Two entries for four pictures: each name is listed once. The tags count on from the entry
    // for no name, and an entry's tag is what the filter command receives.
    EXPECT_EQ(titles(kBmTagModelFilterMenu),
              (QStringList{QString("90432001 ") + Text("MenuThumbnail/Tool/FindNoModelName"), "-",
                           "90432002 Vexo QX-7", "90432003 Vexo QX-9"}));
    // "No lens information" is missing from the names although a picture carries it, because it
    // means the same as the first entry.
    EXPECT_EQ(titles(kBmTagLensFilterMenu),
              (QStringList{QString("90433001 ") + Text("MenuThumbnail/Tool/FindNoLensName"), "-",
                           "90433002 24mm F2.8", "90433003 85mm F1.8"}));

    // Choosing a model filters the grid by it.
    QAction* second = KitFindActionByTag(KitFindActionByTag(filters->actions(), kBmTagModelFilterMenu)->menu()->actions(),
                                         kBmTagNoModelName + 2);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isEnabled());
    second->trigger();
    EXPECT_EQ(CBcThumbnailBrowser::GetFilterValue(), CBcThumbnailBrowser::kFilterModel);
    // The tag is turned back into the name it stood for in the list, so a change in the order of
    // the list must reach the menu tags too.
    EXPECT_STREQ(CBcThumbnailBrowser::GetModelFilterName().GetBuffer(), "Vexo QX-9");
    // The second and the fourth picture carry this model.
    EXPECT_TRUE(SpinUntil([&] { return browser->GetItemCount() == 2; }));
    EXPECT_EQ(bar->Combo()->currentText(), QStringLiteral("Vexo QX-9"));
    tavrin::uitest::SaveArtefact(application->WindowController()->Window(), QStringLiteral("commands-model-filter"));

    // A name that comes later reaches the open menus through the delegate.
    const XpSharedPtr<BcThumbnailItem> first = browser->GetItem(0).lock();
    ASSERT_TRUE(first);
    BcPropertyMap facts = first->GetProperties();
    // A third lens, given to the first picture the filter has left in the grid.
    facts[bcPropertyKey::kLensName] = "50mm F1.4";
    first->SetProperties(facts);
    CBcThumbnailPropertyLoader::AddNames(first.get());
    QMenu* lensMenu = KitFindActionByTag(filters->actions(), kBmTagLensFilterMenu)->menu();
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationPropertiesLoaded, XpSharedPtr<BfObject>(), false, true)));
    // The menu is already filled and is not opened again, so its growth to five entries comes from
    // the notification: no lens, the separator and three lenses.
    EXPECT_TRUE(SpinUntil([&] { return lensMenu->actions().size() == 5; }));
    // The new name stands last, after 85mm F1.8, so late names are added at the end and not sorted
    // in.
    EXPECT_EQ(lensMenu->actions().back()->text(), QStringLiteral("50mm F1.4"));

    // A removal makes the menus follow as well.
    facts[bcPropertyKey::kModelName] = "Vexo QX-11";
    first->SetProperties(facts);
    CBcThumbnailPropertyLoader::AddNames(first.get());
    QMenu* modelMenu = KitFindActionByTag(filters->actions(), kBmTagModelFilterMenu)->menu();
    BfPostNotification(XpSharedPtr<BfNotification>(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationItemsRemoved, XpSharedPtr<BfObject>(), false, true)));
    // Again five entries: no model, the separator and three models. A removal refills the menus
    // from the same lists.
    EXPECT_TRUE(SpinUntil([&] { return modelMenu->actions().size() == 5; }));

    // "No lens" shows the picture whose lens is "No lens information".
    QAction* noLens = KitFindActionByTag(lensMenu->actions(), kBmTagNoLensName);
    ASSERT_NE(noLens, nullptr);
    noLens->trigger();
    EXPECT_EQ(CBcThumbnailBrowser::GetFilterValue(), CBcThumbnailBrowser::kFilterLens);
    // Of the four pictures only the last has the text that stands for no lens. The lens filter
    // replaces the model filter, and does not narrow it further.
    EXPECT_TRUE(SpinUntil([&] { return browser->GetItemCount() == 1; }));
    EXPECT_EQ(bar->Combo()->findText(QStringLiteral("No lens information")), -1);
}

// The file is deleted behind the browser's back, so the item is still selected when the print
// command asks for the picture.
TEST_F(BrowserCommandsTest, PrintingAPictureThatIsGoneSaysSoAndWaitsForTheAnswer)
{
    const std::string picture = Picture("gone.jpg");
    Browse(1);
    ASSERT_TRUE(QFile::remove(QString::fromStdString(picture)));
    fakes.alerts.Answer(0);
    // The count is taken before the command and compared straight after it, without running the
    // event loop in between. That shows that the command itself waited for the answer.
    const size_t before = fakes.alerts.shown.size();
    EXPECT_TRUE(Perform("printDocument", 9042));
    // Answered before the command returned.
    ASSERT_EQ(fakes.alerts.shown.size(), before + 1);
    // By name: another program took it away, and the grid may still show it.
    EXPECT_EQ(fakes.alerts.shown.back().message,
              QString::fromUtf8(BfFormatMessage("Errors/File/5", "gone.jpg").GetBuffer()));
    EXPECT_FALSE(KitIsModalUp());
}

// Follows two commands from the browser to their effect: the batch dialog has to come up, and
// applying a parameter file has to change the raw file on the disk.
TEST_F(BrowserCommandsTest, BatchAndApplySettingsReachTheirServices)
{
    const QString raw = RawFile("apply.KPX", 0);
    Picture("plain.jpg");
    // A parameter set with its own exposure, saved from an open picture.
    const QString settings = QString::fromStdString(Path("home/set.xml"));
    // A second raw file is opened just to have its parameters saved, so that the set is one the
    // program itself wrote.
    Show(RawFile("set.KPX", 90));
    ASSERT_EQ(document->Actions()->SaveSettingsTo(settings), 0);
    // The document is closed before its file is deleted, so nothing holds on to the picture that
    // is about to go.
    application->Delegate()->ReceiveCloseAllDocuments();
    // Leaves two files in the folder, apply.KPX and plain.jpg, which is the count Browse() waits
    // for.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(Path("pictures/set.KPX"))));

    CBcThumbnailBrowser* browser = Browse(2);
    EXPECT_TRUE(Validate("receiveApplyImageProcessSettings", 9022).enabled) << "a raw file is selected";

    QString batchTitle;
    WhileModal([&] { EXPECT_TRUE(Perform("receiveFileExport", 208)); },
               [&](QWidget* batch) {
                   // The name is copied while the dialog is open; after the command returns the
                   // dialog may be gone.
                   batchTitle = batch->objectName();
                   // Nothing else starts while the dialog is up.
                   EXPECT_FALSE(Validate("receiveRateItem", 90414).enabled);
                   EXPECT_FALSE(Validate("receiveApplyImageProcessSettings", 9022).enabled);
                   tavrin::uitest::SaveArtefact(batch, QStringLiteral("commands-batch-dialog"));
                   batch->close();
               });
    EXPECT_EQ(batchTitle, QStringLiteral("BatchDialog"));

    // The JPEG is left out with a message; the raw file takes the set.
    for (int32_t i = 0; i < 2; ++i) browser->AddToSelection(browser->GetItem(i).lock().get());
    // Browse() had already selected both, so adding them again must not count them twice.
    ASSERT_EQ(browser->GetSelectedItems().size(), 2u);
    // The panel's answer is the parameter file to apply. The answer queued after it is for the
    // warning about the JPEG.
    fakes.files.Answer({settings});
    fakes.alerts.Answer(0);
    // Mixed selections are not refused as a whole: the command goes on with the files it can
    // handle and reports the others.
    EXPECT_TRUE(Perform("receiveApplyImageProcessSettings", 9022));
    ASSERT_FALSE(fakes.alerts.shown.empty());
    EXPECT_EQ(fakes.alerts.shown.back().message, Text("Warnings/FileBrowser/BatchUnsupportedFile"));
    // Opened after the command, so the exposure read below comes from the file that was changed.
    // The file was made with 0, and 90 is the value saved from the other picture.
    Show(raw);
    EXPECT_EQ(Exposure(), 90);
}

}  // namespace
