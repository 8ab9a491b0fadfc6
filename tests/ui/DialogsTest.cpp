// The message dialog, the progress dialogs and the batch dialog with its
// detail window, on the offscreen platform.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QFontMetrics>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollBar>

#include <sys/stat.h>

#include "browser/buttons/BcPixmapButton.h"
#include "browser/items/BcThumbnailItem.h"
#include "document/document/BfDocSummary.h"
#include "document/document/BfDocument.h"
#include "document/parameters/BfDevelopmentParameters.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfApplicationParts.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"
#include "output/batch/BfBatchDialogSettings.h"
#include "platform/data/XpIniElement.h"
#include "platform/files/XpPath.h"
#include "quenor/api/QnEngine.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/edit/dialogs/BatchDetailLayout.h"
#include "ui/edit/dialogs/BatchDialogController.h"
#include "ui/edit/dialogs/KpxProgressDialog.h"
#include "ui/core/MessageDialogController.h"
#include "ui/core/ProgressDialogController.h"
#include "ui/core/ProgressLogBatch.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitModal.h"
#include "ui/core/BmMessageDialog.h"
#include "ui/shell/BmWindowDrops.h"

namespace tavrin::uitest {
namespace {

// Acts once on a widget of the given object name when it is shown, after the
// show has finished (a modal window is then running its loop).
class WhenShown : public QObject {
public:
    // The filter goes on the application object, so the window can be caught by name before the
    // test holds a pointer to it. It stays for the lifetime of this object, so a WhenShown has to
    // be in scope across the modal call it is meant to answer.
    WhenShown(QString name, std::function<void(QWidget*)> act) : m_name(std::move(name)), m_act(std::move(act))
    {
        qApp->installEventFilter(this);
    }
    ~WhenShown() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(object);
        if (event->type() == QEvent::Show && widget && widget->objectName() == m_name) {
            // The act runs a turn of the event loop later, and the widget may be deleted by then.
            // The guarded pointer turns null in that case and the act is skipped.
            QPointer<QWidget> shown(widget);
            // With this object as the timer's context, a pending act is dropped if the WhenShown
            // ends first, so m_act is not called after its captures have gone out of scope.
            QTimer::singleShot(0, this, [this, shown] {
                if (shown) m_act(shown);
            });
        }
        // False lets the Show event go on to the widget. Returning true would swallow it for this
        // filter's widget and for the rest of the application.
        return false;
    }

private:
    const QString m_name;
    const std::function<void(QWidget*)> m_act;
};

// The raw pointer goes straight into a shared pointer, so a caller passes a freshly allocated
// notification and must neither delete it nor reuse it for a second post.
void Post(BfNotification* notification) { BfPostNotification(XpSharedPtr<BfNotification>(notification)); }

// An empty sender is a meaningful case and not just a shortcut: the progress log writes a line
// differently when it comes with a document, as the batch test below checks.
void PostInternal(int32_t code, const XpSharedPtr<BfDocumentObject>& sender = {}, const XpSharedPtr<BfObject>& data = {})
{
    Post(new BfNotificationInternal(sender, code, data, false, true));
}

void PostProgress(int32_t code, int32_t percent)
{
    auto* progress = new BfNotificationProgress({}, code, {});
    // The percentage is set before posting, because after Post the notification belongs to the
    // shared pointer and may already be on its way to its receivers.
    progress->SetProgress(percent);
    Post(progress);
}

// A log line as a running command posts it.
void PostLogLine(const QString& line)
{
    XpSharedPtr<BfThumbnailNotificationObject> text(new BfThumbnailNotificationObject());
    // The text travels as UTF-8. The lines in these tests contain curly quotes and an ellipsis,
    // which a Latin-1 conversion would lose.
    text->SetText(line.toUtf8().constData());
    PostInternal(bfNotificationProgressLogLine, {}, XpSharedPtr<BfObject>(text));
}

// The shown dialog of a run writing ratings and labels as XMP, with its log.
std::unique_ptr<ProgressDialogController> ShowXmpLogDialog(int32_t files)
{
    auto dialog = ProgressDialogController::CreateWindow();
    // Log mode is chosen before Initialize, and the command, loop count and pattern are in place
    // before StartProgress. The batch test below follows the same order when it sets up its own
    // dialogs.
    dialog->SetLogMode(true);
    dialog->Initialize();
    dialog->SetCommandType(bfNotificationDocumentWrite);
    dialog->SetLoopCount(files);
    dialog->SetXmpMode(true);
    // A pattern names the code that reports a step's progress, the code that ends the step, and
    // the step's weight. With a single step per file the weight has no influence, since the step
    // is the whole of the file.
    const BfViewProgress::ProgressPattern pattern{bfNotificationDocumentWrite, bfNotificationOperationFinishedFile,
                                                  1.0};
    dialog->SetProgressPattern(&pattern, 1);
    dialog->StartProgress();
    dialog->Window()->show();
    return dialog;
}

// The kit runs on the test's clock until the end of the scope.
struct OnTestClock {
    OnTestClock() { KitSetClock(&clock); }
    // The destructor body runs before the member clock is destroyed, so the kit never keeps a
    // pointer to a dead clock. Declare this object before any dialog that uses the clock, so that
    // the dialog is destroyed first.
    ~OnTestClock() { KitSetClock(nullptr); }
    KitTestClock clock;
};

// The application is created on top of the shell fixture and destroyed before it, so both exist
// for the whole test body. The parts are a member because the application is given their address
// and they have to outlast it.
class DialogsTest : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        BfCreateApplication(&parts);
    }
    void TearDown() override
    {
        BfDestroyApplication();
        ShellFixture::TearDown();
    }
    IBfApplicationParts parts;
};

// ---------------------------------------------------------------- message dialog

MessageDialogFrames Frames()
{
    // The y values count upwards from the bottom edge. The title spans 116 to 136 and stands above
    // the message (70 to 110), which stands above the check box (44 to 64) and the buttons (12 to
    // 40), in a window 150 high.
    MessageDialogFrames frames;
    frames.content = {0, 0, 420, 150};
    frames.title = {88, 116, 314, 20};
    frames.message = {88, 70, 314, 40};
    frames.icon = {20, 86, 48, 48};
    frames.checkBox = {88, 44, 314, 20};
    frames.okButton = {306, 12, 96, 28};
    return frames;
}

// The prompt type is a set of bits: 1 is Ok, 2 Cancel, 4 Yes, 8 No and 16 Yes to all. So 0x000E
// offers Yes, No and Cancel. The bit 0x2000 changes neither the buttons nor their places.
TEST(MessageDialogLayoutTest, OfferedButtonsStandFromTheRightAndTouch)
{
    struct Case {
        int32_t promptType;
        // Buttons are 96 wide with 18 free at each side, so four fill the usual window: 4 * 96 +
        // 36 = 420. A fifth needs 5 * 96 + 36 = 516, and the whole row moves right by 96, from 306
        // to 402 for the first button.
        double width;
        // x of Ok, Yes, Yes to all, No, Cancel (-1: not offered)
        double x[kMessageDialogButtonCount];
        // Yes is the default wherever it is offered, even beside Ok: 0x0005 puts Ok rightmost at
        // 306, but the default is the Yes at 210.
        int32_t defaultButton;
    } cases[] = {
        {0x2001, 420, {306, -1, -1, -1, -1}, bfPromptOk},
        {0x000E, 420, {-1, 306, -1, 210, 114}, bfPromptYes},
        {0x000C, 420, {-1, 306, -1, 210, -1}, bfPromptYes},
        {0x0005, 420, {306, 210, -1, -1, -1}, bfPromptYes},
        {0x001F, 5 * 96 + 36, {402, 306, 210, 114, 18}, bfPromptYes},
        {0x201E, 420, {-1, 306, 210, 114, 18}, bfPromptYes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.promptType);
        const MessageDialogLayout layout = LayOutMessageDialog(Frames(), c.promptType, 20, true);
        EXPECT_EQ(layout.content.width, c.width);
        for (int i = 0; i < kMessageDialogButtonCount; ++i) {
            EXPECT_EQ(layout.offered[i], c.x[i] >= 0) << i;
            if (c.x[i] < 0) {
                // A button that is not offered gets an empty rectangle and leaves no gap. In
                // 0x000E there is no Yes to all, so No takes the 210 that Yes to all has in
                // 0x201E.
                EXPECT_EQ(layout.buttons[i], MessageDialogRect()) << i;
                continue;
            }
            EXPECT_EQ(layout.buttons[i], (MessageDialogRect{c.x[i], 12, 96, 28})) << i;
        }
        EXPECT_EQ(layout.defaultButton, c.defaultButton);
    }
}

TEST(MessageDialogLayoutTest, TallMessagesGrowTheWindowAndAMissingCheckBoxShrinksIt)
{
    const MessageDialogFrames frames = Frames();
    // The text needs 100 and the frame gives 40, so the window grows by 60. As y counts from the
    // bottom, the message keeps y 70 and extends upwards, and only what stands above it, the icon
    // and the title, moves by 60.
    const MessageDialogLayout tall = LayOutMessageDialog(frames, 1, 100, true);
    EXPECT_EQ(tall.content.height, 150 + 60);
    EXPECT_EQ(tall.message, (MessageDialogRect{88, 70, 314, 100}));
    EXPECT_EQ(tall.icon.y, 86 + 60);
    EXPECT_EQ(tall.title.y, 116 + 60);
    EXPECT_EQ(tall.checkBox, frames.checkBox);

    const MessageDialogLayout shortOne = LayOutMessageDialog(frames, 1, 12, true);
    EXPECT_EQ(shortOne.content.height, 150) << "a short message never shrinks the window";
    EXPECT_EQ(shortOne.message, frames.message);

    // Without the check box its height of 20 is taken out again. The window is 150 + 60 - 20 = 190
    // high, and the message, icon and title each come down by 20.
    const MessageDialogLayout unchecked = LayOutMessageDialog(frames, 1, 100, false);
    EXPECT_FALSE(unchecked.checkBoxShown);
    EXPECT_EQ(unchecked.checkBox, MessageDialogRect());
    EXPECT_EQ(unchecked.content.height, 150 + 60 - 20);
    EXPECT_EQ(unchecked.message.y, 70 - 20);
    EXPECT_EQ(unchecked.icon.y, 86 + 60 - 20);
    EXPECT_EQ(unchecked.title.y, 116 + 60 - 20);
}

TEST_F(DialogsTest, RememberedAnswersComeWithoutAWindow)
{
    KitFakeServices fakes;
    BfRememberPromptAnswer("Remembered", true);
    // Of the offered buttons, the most affirmative one answers. Yes to all wins over No (0x0018),
    // and No over Cancel (0x000A), while a prompt that offers only Cancel or only Ok gives that.
    const struct {
        int32_t promptType;
        int32_t answer;
    } cases[] = {{0x000C, bfPromptYes}, {0x000A, bfPromptNo}, {0x0002, bfPromptCancel}, {0x2001, bfPromptOk},
                 {0x0018, bfPromptYesToAll}};
    for (const auto& c : cases) {
        const auto dialog = MessageDialogController::Create();
        ASSERT_TRUE(dialog);
        dialog->Initialize("Replace?", c.promptType);
        dialog->SetCheckMessage("Do not ask again", "Remembered");
        EXPECT_EQ(dialog->DoModal(), c.answer) << c.promptType;
    }
    // The answers alone would not show that nothing appeared, so the fake's list of alerts is
    // checked too. No answer was queued for it either.
    EXPECT_TRUE(fakes.alerts.shown.empty());
}

// The text decides whether the box is shown, and the signature decides whether a tick can be
// stored. With a text but no signature the box is there, yet ticking it leaves nothing behind.
TEST_F(DialogsTest, TheCheckBoxRemembersOnlyWithItsTextAndASignature)
{
    KitFakeServices fakes;
    const struct {
        const char* text;
        const char* signature;
        bool shown;
        bool stored;
    } cases[] = {
        {"Do not ask again", "WithBoth", true, true},
        {"", "WithoutText", false, false},
        {"Do not ask again", "", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        const auto dialog = MessageDialogController::Create();
        dialog->Initialize("Go on?", 0x000C);
        dialog->SetCheckMessage(c.text, c.signature);
        // The answer is queued before DoModal because the fake hands it back during that call. The
        // box is ticked in each case, even where it is not shown, so a stored result can differ
        // only through the text and the signature.
        fakes.alerts.Answer(1, true);  // No, with the box ticked
        EXPECT_EQ(dialog->DoModal(), bfPromptNo);
        EXPECT_EQ(dialog->Layout().checkBoxShown, c.shown);
        EXPECT_EQ(fakes.alerts.shown.back().checkText.isEmpty(), !c.shown);
        EXPECT_EQ(BfIsPromptAnswerRemembered(c.signature), c.stored);
    }
    // What is remembered answers at once the next time, until it is reset.
    const auto again = MessageDialogController::Create();
    again->Initialize("Go on?", 0x000C);
    again->SetCheckMessage("Do not ask again", "WithBoth");
    // The user answered No when ticking the box, and the answer is now Yes. What is kept under the
    // signature is that the prompt is not to be shown again, not which button was pressed.
    EXPECT_EQ(again->DoModal(), bfPromptYes);
    // This entry is written directly and not through a dialog, to show that the reset clears
    // remembered prompts whichever way they were stored.
    BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
    BmResetRememberedAnswers();
    EXPECT_FALSE(BfIsPromptAnswerRemembered("WithBoth"));
    EXPECT_FALSE(BfIsPromptAnswerRemembered("OpenJPEGFileAtFirst"));
    // The same dialog object is asked a second time. One more alert than before proves that
    // DoModal looks up the signature on each call and does not hold on to the earlier result.
    const size_t before = fakes.alerts.shown.size();
    fakes.alerts.Answer(0);
    EXPECT_EQ(again->DoModal(), bfPromptYes);
    EXPECT_EQ(fakes.alerts.shown.size(), before + 1) << "shown again after the reset";
}

// The label and the returned code are separate matters. A lone Yes is shown as OK, because there
// is nothing to choose, but DoModal still returns bfPromptYes, so callers that compare with Yes go
// on working.
TEST_F(DialogsTest, AMessageThatOnlyInformsOffersOk)
{
    KitFakeServices fakes;
    const struct {
        int32_t promptType;
        QStringList buttons;
        int32_t answer;  // to the first button
    } cases[] = {
        {bfPromptYes, {"OK"}, bfPromptYes},          // a lone Yes: no question
        {0x2004, {"OK"}, bfPromptYes},               // the same as a warning
        {bfPromptOk, {"OK"}, bfPromptOk},
        {bfPromptYes | bfPromptNo, {"Yes", "No"}, bfPromptYes},
        {bfPromptYes | bfPromptCancel, {"Yes", "Cancel"}, bfPromptYes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.promptType);
        const auto dialog = MessageDialogController::Create();
        dialog->Initialize("The folder cannot be read.", c.promptType);
        fakes.alerts.Answer(0);
        EXPECT_EQ(dialog->DoModal(), c.answer);
        EXPECT_EQ(fakes.alerts.shown.back().buttons, c.buttons);
    }
    // The shell's own alerts that only inform.
    BmShowUnsupportedFilesAlert({QStringLiteral("/pictures/notes.thm")});
    // This alert is raised by the shell itself and not through the controller, and it has to
    // follow the same rule for its button.
    EXPECT_EQ(fakes.alerts.shown.back().buttons, QStringList{"OK"});
}

TEST_F(DialogsTest, TheRealWindowAnswersWithTheButtonPressed)
{
    QString message;
    for (int i = 0; i < 12; ++i) message += QStringLiteral("This long message needs more lines than the dialog has. ");
    // The height is copied while the window is open, because the expectation on it comes after
    // ShowMessageDialog has returned.
    int laidOutHeight = 0;
    BmMessageDialog dialog;
    {
    // The inner block ends this helper before the second prompt. Both windows have the object name
    // MessageDialog, so a helper still alive would act on the second one as well and look for a
    // check box there.
    WhenShown press(QStringLiteral("MessageDialog"), [&](QWidget* window) {
        SaveArtefact(window, QStringLiteral("message-dialog-tall-yes-no-cancel"));
        laidOutHeight = window->height();
        auto* box = window->findChild<QCheckBox*>();
        ASSERT_TRUE(box && box->isVisible());
        box->setChecked(true);
        // The button is found by its text and must be visible, so a button that exists but is not
        // offered for this prompt is not clicked. The click ends the modal loop that
        // ShowMessageDialog is running.
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("No") && button->isVisible()) button->click();
    });
    EXPECT_EQ(dialog.ShowMessageDialog(message.toUtf8().constData(), 0x200E, "Do not show this message again",
                                       "TallPrompt"),
              bfPromptNo);
    }
    // 150 is the height of the window as designed. Twelve repeats of the sentence need more room
    // than the message frame of 40 has, so the window must come out taller.
    EXPECT_GT(laidOutHeight, 150) << "the tall message made the window taller";
    EXPECT_TRUE(BfIsPromptAnswerRemembered("TallPrompt"));

    // No button is named here: the default one is clicked, which for 0x001F has to be Yes. The
    // empty text and signature leave this prompt without a check box and without anything to
    // remember.
    WhenShown five(QStringLiteral("MessageDialog"), [&](QWidget* window) {
        SaveArtefact(window, QStringLiteral("message-dialog-five-buttons"));
        EXPECT_GE(window->width(), 5 * 96 + 36);
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->isDefault()) button->click();
    });
    EXPECT_EQ(dialog.ShowMessageDialog("Replace every file?", 0x001F, "", ""), bfPromptYes);
}

// ---------------------------------------------------------------- progress dialogs

TEST_F(DialogsTest, PercentagesFollowTheWeightsOfTheSteps)
{
    const auto dialog = ProgressDialogController::CreateWindow();
    ASSERT_TRUE(dialog);
    dialog->Initialize();
    dialog->SetLoopCount(1);
    // The weights add up to 11, and the first step counts for 10 of them. Half of that step is 5 /
    // 11, shown as 45.5%, and its end is 10 / 11, shown as 90.9%. The second step is never
    // reported.
    const BfViewProgress::ProgressPattern weighted[] = {{30001, 30002, 10.0}, {30003, 30004, 1.0}};
    dialog->SetProgressPattern(weighted, 2);
    dialog->StartProgress();
    PostProgress(30001, 50);
    // A posted notification reaches the dialog through the event loop, so the test has to spin
    // until the text changes. Reading the label straight after the post could still find the old
    // value.
    EXPECT_TRUE(SpinUntil([&] { return dialog->PercentText()->text() == QStringLiteral("45.5%"); }))
        << dialog->PercentText()->text().toStdString();
    // The bar counts tenths of a percent, so 45.5% is the value 455.
    EXPECT_EQ(dialog->Bar()->value(), 455);
    PostInternal(30002);
    EXPECT_TRUE(SpinUntil([&] { return dialog->PercentText()->text() == QStringLiteral("90.9%"); }))
        << dialog->PercentText()->text().toStdString();
    SaveArtefact(dialog->Window(), QStringLiteral("progress-dialog-without-log"));

    const auto files = ProgressDialogController::CreateWindow();
    files->Initialize();
    files->SetLoopCount(4);
    // One step per file and four files: two finished files make 2 / 4 = 50.0%, with no progress
    // posted within a file.
    const BfViewProgress::ProgressPattern one{30001, 30002, 1.0};
    files->SetProgressPattern(&one, 1);
    files->StartProgress();
    PostInternal(30002);
    PostInternal(30002);
    EXPECT_TRUE(SpinUntil([&] { return files->PercentText()->text() == QStringLiteral("50.0%"); }))
        << files->PercentText()->text().toStdString();
}

// A move's or copy's dialog stays a second after the end, on the kit
// clock; a rotation's goes at once (its pictures show the result). Each
// names the file it is on as that file starts.
TEST_F(DialogsTest, FileOperationDialogsNameEachFileAndCloseAfterTheirEnd)
{
    KitTestClock clock;
    KitSetClock(&clock);
    const struct {
        const char* kind;
        const char* title;
        int64_t lingerMs;
    } cases[] = {{"move", "Moving", 1000}, {"copy", "Copying", 1000}, {"rotate", "Rotating", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string kind = c.kind;
        const auto dialog = ProgressDialogController::CreateWindow();
        dialog->Initialize();
        dialog->SetCommandType(bfNotificationMoveCopyFiles);
        // Five files are announced and one is reported as moved, which gives 1 / 5, the 20.0%
        // expected below. The end is then posted with four files still open, so the closing
        // depends on the end notification and not on reaching 100%.
        dialog->SetLoopCount(5);
        const BfViewProgress::ProgressPattern move{bfNotificationMoveCopyFiles, bfNotificationFileMoved, 1.0};
        dialog->SetProgressPattern(&move, 1);
        if (kind == "move") {
            dialog->SetMoveFilesMode(true);
            dialog->StartMoveFiles();
        } else if (kind == "copy") {
            dialog->SetCopyFilesMode(true);
            dialog->StartCopyFiles();
        } else {
            dialog->SetRotateFilesMode(true);
            dialog->StartRotateFiles();
        }
        dialog->Window()->show();
        EXPECT_TRUE(dialog->Window()->windowTitle().startsWith(QString::fromUtf8(c.title)));
        // The document is built from a summary alone, with the path of a picture that the test
        // does not create. The dialog is expected to show only the end of that path, the file
        // name.
        const XpSharedPtr<BfDocumentObject> file(BfDocument::Create(
            XpSharedPtr<IBfDocSummary>(new BfDocSummary(kBfDocumentTypeJpeg, "/pictures/IMG_0001.jpg"))));
        PostInternal(bfNotificationFileMoveStarts, file);
        EXPECT_TRUE(SpinUntil([&] { return dialog->MessageText()->text().endsWith(QStringLiteral("IMG_0001.jpg")); }))
            << dialog->MessageText()->text().toStdString();
        PostInternal(bfNotificationFileMoved, file);
        EXPECT_TRUE(SpinUntil([&] { return dialog->PercentText()->text() == QStringLiteral("20.0%"); }))
            << dialog->PercentText()->text().toStdString();
        if (kind == "rotate") SaveArtefact(dialog->Window(), QStringLiteral("progress-dialog-rotating"));
        PostInternal(bfNotificationFileMovesEnded);
        if (c.lingerMs > 0) {
            // The timer must be waiting on the clock before time moves. Were the clock advanced
            // earlier, the second would be counted from the later time and the window would still
            // be open after the two steps.
            ASSERT_TRUE(SpinUntil([&] { return clock.PendingCount() == 1; }));
            // The two steps pin the limit exactly: after 999 ms the window is still there, and the
            // last millisecond closes it.
            clock.Advance(c.lingerMs - 1);
            EXPECT_TRUE(dialog->Window()->isVisible());
            clock.Advance(1);
        } else {
            // A rotation has no wait, so there is no timer to look for on the clock and only the
            // end itself is awaited.
            ASSERT_TRUE(SpinUntil([&] { return dialog->IsEnded(); }));
        }
        EXPECT_FALSE(dialog->Window()->isVisible());
        // A dialog that closes by itself after its work must not look like one the user stopped,
        // because callers can tell the two apart only by this.
        EXPECT_FALSE(dialog->IsAborted());
    }
    // The clock is a local of this test, so it is taken out of the kit before it goes. The dialogs
    // are destroyed within the loop, ahead of this.
    KitSetClock(nullptr);
}

// A log line longer than the log is wide (a long file name and the reason
// it was left out) shows whole over several lines, with nothing hidden to
// the right.
TEST_F(DialogsTest, ALongLogLineShowsWholeOverSeveralLines)
{
    const auto dialog = ShowXmpLogDialog(3);
    const QString lines[] = {
        QStringLiteral("The rating and label of “IMG_0001.KPX” were written as XMP."),
        QStringLiteral("The rating and label of “Harbour_at_dawn_with_the_fishing_fleet_coming_in_2026.KPX” were not "
                       "written: its XMP data cannot be read (Duplicate property or field node); the file is left "
                       "as it is."),
        QStringLiteral("Writing ratings and labels as XMP has finished."),
    };
    for (const QString& line : lines) PostLogLine(line);
    // No test clock is set here, so the lines come after the log's real waiting time, and the spin
    // covers that as well as the delivery of the notifications.
    ASSERT_TRUE(SpinUntil([&] { return dialog->Log()->count() == 3; }));
    PostInternal(bfNotificationXmpExportFinished);
    ASSERT_TRUE(SpinUntil([&] { return dialog->IsEnded(); }));
    QListWidget* log = dialog->Log();
    // The layout is forced and the events it causes are handled before anything is measured.
    // Otherwise the row rectangles could still belong to an earlier width of the log.
    log->doItemsLayout();
    QCoreApplication::processEvents();

    const int width = log->viewport()->width();
    const QFontMetrics metrics(log->font());
    const QRect shortRow = log->visualItemRect(log->item(0));
    const QRect longRow = log->visualItemRect(log->item(1));
    // This checks the test's own data: only a text wider than two rows proves that at least three
    // lines are needed. With a much wider log or a smaller font it fails here and not in the
    // height check below.
    ASSERT_GT(metrics.horizontalAdvance(lines[1]), 2 * width) << "the line is longer than two rows";
    EXPECT_GE(longRow.height(), 3 * metrics.lineSpacing()) << "it takes as many lines as it needs";
    EXPECT_LT(shortRow.height(), 2 * metrics.lineSpacing());
    for (int i = 0; i < log->count(); ++i)
        EXPECT_LE(log->visualItemRect(log->item(i)).right(), width) << "no row runs past the right edge";
    EXPECT_EQ(log->horizontalScrollBar()->maximum(), 0) << "nothing is left to scroll to";
    // The last row can be scrolled into view, whole.
    log->scrollToItem(log->item(2));
    QCoreApplication::processEvents();
    // The bottom of the row is compared with the height of the viewport because item rectangles
    // are given in viewport coordinates, after scrolling. A row cut off at the lower edge would
    // lie beyond it.
    EXPECT_LE(log->visualItemRect(log->item(2)).bottom(), log->viewport()->height());
    log->scrollToItem(log->item(1));
    QCoreApplication::processEvents();
    SaveArtefact(dialog->Window(), QStringLiteral("progress-dialog-long-log-line"));

    // More rows than the log holds: the vertical scroll bar takes some of
    // the width, and the rows are laid out again within what is left.
    for (int i = 0; i < 8; ++i) log->addItem(lines[1]);
    log->scrollToBottom();
    QCoreApplication::processEvents();
    // Scrolling to the end makes the bar necessary, which narrows the viewport. The second layout
    // then measures the rows at the new width, and the events after it settle the scroll ranges.
    log->doItemsLayout();
    QCoreApplication::processEvents();
    ASSERT_TRUE(log->verticalScrollBar()->isVisible());
    const int narrower = log->viewport()->width();
    // If the bar lay over the text without taking width, the row checks below would prove nothing
    // new, so the narrowing itself is checked first.
    EXPECT_LT(narrower, width);
    for (int i = 0; i < log->count(); ++i)
        EXPECT_LE(log->visualItemRect(log->item(i)).right(), narrower) << i;
    EXPECT_EQ(log->horizontalScrollBar()->maximum(), 0);
    const QRect last = log->visualItemRect(log->item(log->count() - 1));
    EXPECT_LE(last.bottom(), log->viewport()->height()) << "the last row scrolls into view whole";
    SaveArtefact(dialog->Window(), QStringLiteral("progress-dialog-long-log-lines-scrolled"));
}

// Lines that come together show together, in order, each at most the
// wait after it came; a log that fell behind catches up a bounded number of
// lines at a time with a gap between steps, and lines that come meanwhile
// queue behind.
TEST(ProgressLogBatchTest, LinesShowInBoundedBatchesInTheOrderTheyCame)
{
    ProgressLogBatch batch;
    // The batch keeps no clock of its own; each call is given the time in milliseconds. A due time
    // of -1 means that no line is waiting.
    EXPECT_EQ(batch.DueMs(), -1);
    batch.Add(QStringLiteral("a"), 0);
    batch.Add(QStringLiteral("b"), 30);
    batch.Add(QStringLiteral("c"), 99);
    // The oldest line sets the due time for the whole batch. The lines came at 0, 30 and 99, and
    // all three are due one wait after 0, so the later ones wait less than the full time.
    EXPECT_EQ(batch.DueMs(), ProgressLogBatch::kWaitMs);
    // Taking too early returns nothing and also removes nothing, as the full set of three a
    // millisecond later shows.
    EXPECT_TRUE(batch.Take(ProgressLogBatch::kWaitMs - 1).empty());
    EXPECT_EQ(batch.Take(ProgressLogBatch::kWaitMs),
              (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    EXPECT_EQ(batch.DueMs(), -1);
    EXPECT_TRUE(batch.Take(1000).empty());
    // A line after a quiet time waits its whole wait, not a step's gap.
    batch.Add(QStringLiteral("d"), 1000);
    EXPECT_EQ(batch.DueMs(), 1000 + ProgressLogBatch::kWaitMs);
    EXPECT_EQ(batch.Take(1000 + ProgressLogBatch::kWaitMs).size(), 1u);

    // A backlog of two and a half batches, and more lines while it drains.
    const size_t most = ProgressLogBatch::kMostLines;
    // Two and a half batches drain in three steps: a full one, a second full one, and the
    // remaining half together with the line added on the way.
    const size_t backlog = 2 * most + most / 2;
    for (size_t i = 0; i < backlog; ++i) batch.Add(QString::number(i), 2000);
    std::vector<QString> shown;
    int64_t now = 2000 + ProgressLogBatch::kWaitMs;
    int steps = 0;
    // The limit of 20 steps ends the loop if the batch never drains, so a broken rule shows as a
    // wrong count of steps and not as a test that hangs.
    while (batch.DueMs() >= 0 && steps < 20) {
        // Each due time must be no earlier than the step before it, since a caller would otherwise
        // be told to show lines at a moment already past.
        ASSERT_GE(batch.DueMs(), now);
        now = batch.DueMs();
        EXPECT_TRUE(batch.Take(now - 1).empty()) << "nothing before it is due";
        const std::vector<QString> lines = batch.Take(now);
        EXPECT_GE(lines.size(), 1u);
        EXPECT_LE(lines.size(), most);
        shown.insert(shown.end(), lines.begin(), lines.end());
        if (steps == 0) {
            EXPECT_EQ(lines.size(), most);
            // The late line comes just after the first step. It neither delays the backlog by a
            // new wait nor brings it forward: the next step stays one gap after the last, and the
            // line goes to the end of the queue.
            batch.Add(QStringLiteral("late"), now + 1);
            EXPECT_EQ(batch.DueMs(), now + ProgressLogBatch::kStepGapMs) << "a backlog drains a step at a time";
        }
        ++steps;
    }
    EXPECT_EQ(steps, 3);
    ASSERT_EQ(shown.size(), backlog + 1);
    for (size_t i = 0; i < backlog; ++i) ASSERT_EQ(shown[i], QString::number(i));
    EXPECT_EQ(shown.back(), QStringLiteral("late"));
    EXPECT_EQ(batch.Waiting(), 0u);
}

// Thousands of lines (two a file of a large export) reach the log in
// batches on the kit clock, none of them larger than the rule allows, and
// all of them in order; the log lays them out for its width.
TEST_F(DialogsTest, ManyLogLinesShowInBatchesAndAllInOrder)
{
    // The clock stands outside the inner block, so the dialog is destroyed while the kit still
    // runs on it and before the clock is taken away.
    OnTestClock onTestClock;
    KitTestClock& clock = onTestClock.clock;
    {
        // Three full batches and seven lines over need at least four steps that show something,
        // which is the lower bound checked after the loop.
        const int total = int(3 * ProgressLogBatch::kMostLines) + 7;
        const auto dialog = ShowXmpLogDialog(1);
        for (int i = 0; i < total; ++i)
            PostLogLine(QString::fromUtf8(("“IMG_" + std::to_string(i) + ".JPG” was written.").c_str()));
        PostInternal(bfNotificationXmpExportFinished);
        // The end of the run is handled although no line has been shown yet. Ending must not throw
        // away the lines that are still waiting, which the full count below proves.
        ASSERT_TRUE(SpinUntil([&] { return dialog->IsEnded(); }));
        QListWidget* log = dialog->Log();
        EXPECT_EQ(log->count(), 0) << "no line shows before its batch is due";
        int steps = 0;
        while (log->count() < total && steps < 50) {
            const int before = log->count();
            // The clock moves by one gap at a time, so that at most one batch falls due per turn
            // and its size can be measured. The first lines wait longer than a gap may last, so
            // some turns can show nothing, and the number of steps has only a lower bound.
            clock.Advance(ProgressLogBatch::kStepGapMs);
            QCoreApplication::processEvents();
            EXPECT_LE(log->count() - before, int(ProgressLogBatch::kMostLines));
            ++steps;
        }
        ASSERT_EQ(log->count(), total);
        EXPECT_GE(steps, 4);
        for (int i : {0, 1, total / 2, total - 1})
            EXPECT_EQ(log->item(i)->text(),
                      QString::fromUtf8(("“IMG_" + std::to_string(i) + ".JPG” was written.").c_str()));
        // The last line is in view, and every row has the height of one line.
        QCoreApplication::processEvents();
        // The test never scrolls, so a last row that lies fully within the viewport shows that the
        // log follows its end by itself.
        const QRect last = log->visualItemRect(log->item(total - 1));
        EXPECT_LE(last.bottom(), log->viewport()->height());
        EXPECT_GE(last.top(), 0);
        const QFontMetrics metrics(log->font());
        EXPECT_LT(last.height(), 2 * metrics.lineSpacing());
        SaveArtefact(dialog->Window(), QStringLiteral("progress-dialog-long-log"));
    }
}

// Rows are placed for the width of the log when they are laid out, and a
// wrapped row's height follows that width. When the vertical scroll bar
// comes with a batch, the log narrows: every row is placed again for the
// width left, so none is drawn over its neighbour and each row's text fits
// the row it is drawn in.
TEST_F(DialogsTest, LogRowsStayApartWhenTheScrollBarComesWithABatch)
{
    OnTestClock onTestClock;
    KitTestClock& clock = onTestClock.clock;
    const auto dialog = ShowXmpLogDialog(1);
    QListWidget* log = dialog->Log();

    // A line that nearly fills the log's width without the scroll bar: it
    // takes one more line when the bar comes.
    const QFontMetrics metrics(log->font());
    // The log is still empty here, so this is the width without the scroll bar. The nearly full
    // line is built to it, and the end of the test compares against it.
    const int wide = log->viewport()->width();
    QString nearlyFull = QStringLiteral("The rating and label of “IMG_");
    // The measurement includes the ending that is added afterwards. The loop stops as soon as the
    // whole line comes within 12 pixels of the log's width, so the little that the scroll bar
    // takes is enough to push it onto another line.
    while (metrics.horizontalAdvance(nearlyFull + QStringLiteral("0.JPG” were written.")) < wide - 12)
        nearlyFull += QLatin1Char('x');
    nearlyFull += QStringLiteral("0.JPG” were written.");
    // Gives the height that a text needs at a width, worked out with a text layout of its own. The
    // row heights are checked against this and not against what the log itself believes.
    const auto fits = [&](const QString& text, int width) {
        QTextLayout layout(text, log->font());
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(wrap);
        qreal height = 0;
        layout.beginLayout();
        // Lines can only be created between beginLayout and endLayout, and a line has no proper
        // height until its width is set. createLine returns an invalid line when the text is used
        // up, which ends the loop.
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            height += line.height();
        }
        layout.endLayout();
        return height;
    };

    int posted = 0;
    bool barCame = false;
    for (int batch = 0; batch < 6; ++batch) {
        PostLogLine(nearlyFull);
        PostLogLine(QStringLiteral("Writing ratings and labels as XMP…"));
        posted += 2;
        // The clock advances within the condition because two things must happen in turn: the
        // event loop delivers the posted lines, and only then can their waiting time run out. One
        // advance before the spin could come too early.
        ASSERT_TRUE(SpinUntil([&] {
            clock.Advance(ProgressLogBatch::kStepGapMs);
            return log->count() == posted;
        }));
        // The scroll bar comes or goes once the events of the batch are done.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        barCame = barCame || log->verticalScrollBar()->isVisible();
        for (int row = 0; row < log->count(); ++row) {
            const QRect rect = log->visualItemRect(log->item(row));
            // The text is measured in 8 pixels less than the row's width and must fit in 2 less
            // than its height, which leaves room for the space around it. A row kept at its old
            // height after the log narrowed fails here.
            EXPECT_LE(fits(log->item(row)->text(), rect.width() - 8), rect.height() - 2)
                << "batch " << batch << " row " << row << ": its text runs over the row";
            if (row + 1 < log->count()) {
                // The bottom of a QRect is its last pixel row: a row from 0 with height 20 has
                // bottom 19, and the next must begin at 20. Equality rules out both an overlap and
                // a gap.
                EXPECT_EQ(log->visualItemRect(log->item(row + 1)).top(), rect.bottom() + 1)
                    << "batch " << batch << " row " << row << " and the next are drawn over each other";
            }
        }
    }
    // Without the scroll bar the loop would pass and prove nothing, so its arrival at some batch
    // is part of the test.
    EXPECT_TRUE(barCame);
    EXPECT_LT(log->viewport()->width(), wide);
    SaveArtefact(dialog->Window(), QStringLiteral("progress-dialog-log-after-the-scroll-bar-came"));
}

TEST_F(DialogsTest, ABatchEndKeepsTheLogWithCloseAndAnAbortClosesAtOnce)
{
    const auto dialog = ProgressDialogController::CreateWindow();
    dialog->SetLogMode(true);
    dialog->Initialize();
    dialog->SetCommandType(bfNotificationDocumentWrite);
    dialog->SetLoopCount(3);
    dialog->SetBatchMode(true);
    const BfViewProgress::ProgressPattern pattern{bfNotificationDocumentWrite, bfNotificationOperationFinishedFile,
                                                  1.0};
    dialog->SetProgressPattern(&pattern, 1);
    // The frame is noted before the run because Close is expected to take the very place of Abort
    // once the batch has ended.
    const QRect abortFrame = dialog->AbortButton()->geometry();
    dialog->StartProgress();
    dialog->Window()->show();
    XpSharedPtr<BfThumbnailNotificationObject> named(new BfThumbnailNotificationObject());
    // This line is posted with a document as its sender and the next one without. The log puts a
    // dash before the first, as a line about a file, and leaves the second as it is.
    named->SetText("“IMG_0001.KPX” was converted.");
    PostInternal(bfNotificationProgressLogLine, XpSharedPtr<BfDocumentObject>(new BfDocumentObject()),
                 XpSharedPtr<BfObject>(named));
    ASSERT_TRUE(SpinUntil([&] { return dialog->Log()->count() == 1; }));
    XpSharedPtr<BfThumbnailNotificationObject> plain(new BfThumbnailNotificationObject());
    plain->SetText("The conversion has finished.");
    PostInternal(bfNotificationProgressLogLine, {}, XpSharedPtr<BfObject>(plain));
    ASSERT_TRUE(SpinUntil([&] { return dialog->Log()->count() == 2; }));
    EXPECT_EQ(dialog->Log()->item(0)->text(), QStringLiteral("- “IMG_0001.KPX” was converted."));
    EXPECT_EQ(dialog->Log()->item(1)->text(), QStringLiteral("The conversion has finished."));

    // No file was reported as finished, so the count stands at 0 of 3. The end of the batch still
    // sets 100.0% and clears the message, then leaves the window open so that the log can be read.
    PostInternal(bfNotificationBatchFinished);
    ASSERT_TRUE(SpinUntil([&] { return dialog->IsEnded(); }));
    EXPECT_TRUE(dialog->Window()->isVisible());
    EXPECT_FALSE(dialog->AbortButton()->isVisible());
    EXPECT_TRUE(dialog->CloseButton()->isVisible() && dialog->CloseButton()->isEnabled());
    EXPECT_EQ(dialog->CloseButton()->geometry(), abortFrame);
    EXPECT_EQ(dialog->PercentText()->text(), QStringLiteral("100.0%"));
    EXPECT_TRUE(dialog->MessageText()->text().isEmpty());
    SaveArtefact(dialog->Window(), QStringLiteral("progress-dialog-batch-ended"));
    dialog->CloseButton()->click();
    EXPECT_FALSE(dialog->Window()->isVisible());

    const auto aborted = ProgressDialogController::CreateWindow();
    aborted->SetLogMode(true);
    aborted->Initialize();
    aborted->SetCommandType(bfNotificationDocumentWrite);
    aborted->SetLoopCount(3);
    aborted->SetBatchMode(true);
    aborted->SetProgressPattern(&pattern, 1);
    aborted->StartProgress();
    aborted->Window()->show();
    // Abort only marks the run and disables the button against a second press. The dialog ends
    // when the batch reports that it has finished, and then it goes without offering Close.
    aborted->AbortButton()->click();
    EXPECT_FALSE(aborted->AbortButton()->isEnabled());
    PostInternal(bfNotificationBatchFinished);
    ASSERT_TRUE(SpinUntil([&] { return aborted->IsEnded(); }));
    EXPECT_FALSE(aborted->Window()->isVisible());
    EXPECT_TRUE(aborted->IsAborted());
}

TEST_F(DialogsTest, TheKpxDialogClosesOnItsSignalEvenWithoutProgress)
{
    const auto dialog = KpxProgressDialog::CreateWindow();
    ASSERT_TRUE(dialog);
    dialog->Initialize();
    // The signal is posted only after the window is shown, when the modal loop below is already
    // running. No progress is posted at all, so the signal alone has to end the loop.
    WhenShown signal(QStringLiteral("KpxProgressDialog"), [](QWidget* window) {
        SaveArtefact(window, QStringLiteral("kpx-progress-dialog"));
        PostInternal(20045);
    });
    EXPECT_EQ(KitRunModal(dialog->Window()), kKitModalAborted);
    EXPECT_FALSE(dialog->Window()->isVisible());
    EXPECT_NE(dynamic_cast<PanelWithoutTitle*>(dialog->Window()), nullptr);
}

// ---------------------------------------------------------------- batch dialog

TEST(BatchDetailLayoutTest, TheWindowFitsItsLongestTexts)
{
    // The popup text needs 100, less than 50 + 60 = 110, so the window has its fixed form: 80 + 50
    // + 145 = 275. The popup gets what is left, 275 - 137 - 18 = 120.
    const BatchDetailLayout narrow = LayOutBatchDetail(80, 50, 100);  // popup below T + 60
    EXPECT_EQ(narrow.labelRight, 128);
    EXPECT_EQ(narrow.controlLeft, 137);
    EXPECT_EQ(narrow.popupWidth, 120);
    EXPECT_EQ(narrow.windowWidth, 80 + 50 + 145);
    EXPECT_TRUE(narrow.popupsResize);
    // 140 is more than 110, so now the popup sets the width: it keeps its 140, and the window
    // follows with 137 + 18 + 140 = 295.
    const BatchDetailLayout wide = LayOutBatchDetail(80, 50, 140);
    EXPECT_EQ(wide.popupWidth, 140);
    EXPECT_EQ(wide.windowWidth, 137 + 18 + 140);
    EXPECT_FALSE(wide.popupsResize);
    // Cell and bit count are converted both ways: 8 bits is cell 0 and 16 bits is cell 1, and cell
    // 1 gives 16 again.
    EXPECT_EQ(BatchDetailBitCell(8), 0);
    EXPECT_EQ(BatchDetailBitCell(16), 1);
    EXPECT_EQ(BatchDetailBitCount(1), 16);
}

class BatchDialogTest : public DialogsTest {
protected:
    std::unique_ptr<BatchDialogController> Open()
    {
        auto dialog = BatchDialogController::Create();
        // An EXPECT is used because the fatal ASSERT macros return without a value and so do not
        // compile in a function that returns the dialog.
        EXPECT_TRUE(dialog);
        dialog->Initialize();
        return dialog;
    }
};

TEST_F(BatchDialogTest, DefaultsAndWhatEachTypeShows)
{
    const auto dialog = Open();
    EXPECT_EQ(dialog->TargetFolder()->text().toStdString(), XpGetSpecialFolder(kXpFolderPictures, false).GetBuffer());
    EXPECT_EQ(dialog->FileTypePopup()->currentIndex(), 1);
    EXPECT_EQ(dialog->FileTypePopup()->currentData().toInt(), BfExportParameters::kTypeJpeg);
    EXPECT_EQ(dialog->NamingPatternPopup()->currentIndex(), 0);
    // The chosen naming pattern has no use for a prefix, so its field and label have empty
    // rectangles. Pattern 4 below does use one, and the field gets its room back.
    EXPECT_TRUE(dialog->PrefixName()->geometry().isEmpty());
    EXPECT_TRUE(dialog->PrefixLabel()->geometry().isEmpty());
    EXPECT_TRUE(dialog->ParameterRow(0)->isChecked());
    EXPECT_FALSE(dialog->ViewParameterButton()->isEnabled());
    EXPECT_TRUE(dialog->SaveButton()->isEnabled());
    EXPECT_EQ(dialog->CurrentParameter()->text(), QStringLiteral("sRGB High"));
    EXPECT_TRUE(dialog->DetailButton()->isEnabled());

    // The first type has no details, so its summary is empty and the detail button is off. The
    // list ends with JPEG to show that its own summary comes back after the others were chosen.
    const struct {
        int index;
        const char* summary;
        bool detail;
    } types[] = {{0, "", false}, {2, "8-bit sRGB", true}, {1, "sRGB High", true}};
    for (const auto& t : types) {
        dialog->FileTypePopup()->setCurrentIndex(t.index);
        // The index is set from code, so the handler is called explicitly, as it would be after a
        // choice by the user. It brings the summary and the detail button in line with the type.
        dialog->ReceivePopupFileType();
        EXPECT_EQ(dialog->CurrentParameter()->text().toStdString(), t.summary);
        EXPECT_EQ(dialog->DetailButton()->isEnabled(), t.detail);
    }
    dialog->NamingPatternPopup()->setCurrentIndex(4);
    dialog->ReceivePopupNamingPattern();
    EXPECT_FALSE(dialog->PrefixName()->geometry().isEmpty());
    // A child of a window that is not shown never counts as visible. The second half of the
    // condition allows for that, since the dialog is shown only on the next line.
    EXPECT_TRUE(dialog->PrefixName()->isVisible() || !dialog->Window()->isVisible());
    dialog->Window()->show();
    SaveArtefact(dialog->Window(), QStringLiteral("batch-dialog"));
    dialog->ReceiveCancel();
    EXPECT_FALSE(dialog->ReceivedSave());
}

TEST_F(BatchDialogTest, TextLimitsAndTheTextsKeptForNextTime)
{
    {
        const auto dialog = Open();
        // One character more than the limit is cut to 30. The folder below has a slash and 249
        // letters, 250 in all, and is cut to 200.
        dialog->PrefixName()->setText(QString(31, QLatin1Char('p')));
        EXPECT_EQ(dialog->PrefixName()->text(), QString(30, QLatin1Char('p')));
        dialog->TargetFolder()->setText(QStringLiteral("/") + QString(249, QLatin1Char('f')));
        EXPECT_EQ(dialog->TargetFolder()->text().size(), 200);
        dialog->TargetFolder()->setText(QString::fromStdString(Path("out")));
        dialog->PrefixName()->setText(QStringLiteral("trip/2014"));
        dialog->NamingPatternPopup()->setCurrentIndex(3);
        dialog->ReceivePopupNamingPattern();
        // No files: the checks refuse the job, and the choices are kept anyway.
        dialog->ReceiveSave();
        EXPECT_TRUE(dialog->ReceivedSave());
    }
    {
        const auto dialog = Open();
        // The slash typed into the prefix comes back as a colon. The prefix becomes part of a file
        // name, where a slash would name a folder.
        EXPECT_EQ(dialog->PrefixName()->text(), QStringLiteral("trip:2014"));
        EXPECT_EQ(dialog->TargetFolder()->text().toStdString(), Path("out"));
        EXPECT_EQ(dialog->NamingPatternPopup()->currentIndex(), 3);
        dialog->ReceiveCancel();
    }
    // Stored by display text: a text from another language selects JPEG.
    BfBatchDialogChoices foreign = BfLoadBatchDialogChoices();
    // These texts match no entry of the popups. The naming pattern stored before was 3, so the 0
    // found afterwards is the fallback and not a left-over.
    foreign.saveFileType = "JPEG-Bild";
    foreign.saveNamingPattern = "Dateiname";
    ASSERT_EQ(BfSaveBatchDialogChoices(foreign), 0);
    const auto dialog = Open();
    EXPECT_EQ(dialog->FileTypePopup()->currentIndex(), 1);
    EXPECT_EQ(dialog->NamingPatternPopup()->currentIndex(), 0);
}

TEST_F(BatchDialogTest, DetailsAreEditedAndKeptPerType)
{
    {
        const auto dialog = Open();
        dialog->FileTypePopup()->setCurrentIndex(2);
        dialog->ReceivePopupFileType();
        // The detail window runs modally inside ReceiveDetail, so its controls are operated from
        // here. The helper must exist before that call, which returns only after OK is clicked.
        WhenShown details(QStringLiteral("BatchDetail"), [&](QWidget* window) {
            BatchDetailWindow* detail = dialog->DetailWindow();
            ASSERT_EQ(window, detail);
            EXPECT_FALSE(detail->QualityPopup()->isEnabled());
            EXPECT_TRUE(detail->BitCell(1)->isEnabled());
            EXPECT_TRUE(detail->BitCell(0)->isChecked());
            SaveArtefact(window, QStringLiteral("batch-detail-window"));
            detail->BitCell(1)->setChecked(true);
            // Entry 1 of the popup becomes colour space 2, so the stored values count from 1 while
            // the entries count from 0. The details are kept by type number in the same way: popup
            // entry 2 is type 3, and JPEG at entry 1 is type 2.
            detail->ColorSpacePopup()->setCurrentIndex(1);
            detail->OkButton()->click();
        });
        dialog->ReceiveDetail();
        EXPECT_EQ(dialog->Parameters(3).GetBitCount(), 16);
        EXPECT_EQ(dialog->Parameters(3).GetColorSpace(), 2);
        EXPECT_EQ(dialog->CurrentParameter()->text(), QStringLiteral("16-bit Adobe RGB"));
        EXPECT_EQ(dialog->Parameters(2).GetColorSpace(), 1) << "the JPEG details stay their own";
        // The batch dialog is cancelled after the details were confirmed. They are found in the
        // settings all the same, so OK in the detail window is what keeps them, not Save.
        dialog->ReceiveCancel();
    }
    BfExportParameters stored;
    stored.SetType(3);
    ASSERT_EQ(BfLoadBatchParameters(3, &stored), 0);
    EXPECT_EQ(stored.GetBitCount(), 16);
    const auto dialog = Open();
    dialog->FileTypePopup()->setCurrentIndex(2);
    dialog->ReceivePopupFileType();
    EXPECT_EQ(dialog->CurrentParameter()->text(), QStringLiteral("16-bit Adobe RGB"));
}

TEST_F(BatchDialogTest, ChoosingSavedSettingsAsksForTheFileOnce)
{
    KitFakeServices fakes;
    const auto dialog = Open();
    fakes.files.Answer({});  // cancelled
    // Choosing the row without a file opens the file request by itself. Cancelling it leaves the
    // row chosen and the field empty, and Save stays off because the job would have no parameters.
    dialog->ParameterRow(1)->click();
    ASSERT_TRUE(SpinUntil([&] { return fakes.files.requests.size() == 1; }));
    EXPECT_FALSE(dialog->SaveButton()->isEnabled()) << "no parameter file yet";

    BfDevelopmentParameters saved;
    // The file is made by the same Save that real parameter sets go through, so it is accepted for
    // its contents and the test holds no copy of the format.
    const std::string path = Path("pictures/Look.xml");
    XpIniDict* dictionary = XpIniDict::Create();
    ASSERT_EQ(saved.Save(dictionary), 0);
    ASSERT_EQ(dictionary->Save(path.c_str()), 0);
    XpIniDict::Delete(dictionary);
    fakes.files.Answer({QString::fromStdString(path)});
    dialog->ReceiveBrowseDevParam();
    EXPECT_EQ(dialog->SavedParameter()->text().toStdString(), XpNormalizeUserFolderPath(path.c_str()).GetBuffer());
    EXPECT_TRUE(dialog->SaveButton()->isEnabled());

    // Going to the other row and back must not ask again. The two requests counted so far are the
    // cancelled one and the one made by the browse handler.
    dialog->ParameterRow(0)->click();
    dialog->ParameterRow(1)->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(fakes.files.requests.size(), 2u) << "a filled-in file is not asked for again";

    // A file that is no parameter set leaves the field as it was.
    QFile junk(QString::fromStdString(Path("pictures/junk.xml")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("not a property list");
    junk.close();
    BmMessageDialog messages;
    // The complaint about the file goes through the application's message dialog, so one has to be
    // set for it to be seen. It is a local of this test and is taken out again before it goes out
    // of scope.
    BfGetApplication()->SetMessageDialog(&messages);
    fakes.alerts.Answer(0);
    fakes.files.Answer({junk.fileName()});
    dialog->ReceiveBrowseDevParam();
    BfGetApplication()->SetMessageDialog(nullptr);
    // The field still shows the earlier file. The new one is examined before it replaces anything,
    // so a bad choice does not cost the user the good one.
    EXPECT_EQ(dialog->SavedParameter()->text().toStdString(), XpNormalizeUserFolderPath(path.c_str()).GetBuffer());
    ASSERT_EQ(fakes.alerts.shown.size(), 1u) << "the user is told why nothing changed";
    EXPECT_EQ(fakes.alerts.shown[0].message.toStdString(), BfGetString(kBfInvalidParameterTextKey).GetBuffer());
}

TEST_F(BatchDialogTest, SaveConvertsThreeRawFilesToJpegsNamedByTheirDate)
{
    // The engine must be running before the raw files are built and converted. It is ended only
    // after the items have been released at the end of the test.
    ASSERT_EQ(vexo_quenor::QnInitialize(), vexo_quenor::kQnOk);
    std::string why;
    vexo_quenor::fixture::KpxFixture kpx;
    ASSERT_TRUE(vexo_quenor::fixture::BuildKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(64, 48), kpx, &why))
        << why;
    ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
    BcPixmapButtonManager labels(BcPixmapButtonManager::kModeLabel);
    BcPixmapButtonManager stars(BcPixmapButtonManager::kModeRating);
    // The items are owned here, while the selection given to the dialog holds weak pointers. This
    // list must therefore stay filled until the batch is over, or the dialog would find nothing to
    // convert.
    std::vector<XpSharedPtr<BcThumbnailItem>> items;
    BcItemRefList selection;
    for (int i = 1; i <= 3; ++i) {
        const std::string source = Path("pictures/IMG_000" + std::to_string(i) + ".KPX");
        QFile file(QString::fromStdString(source));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(kpx.bytes.data()), static_cast<qint64>(kpx.bytes.size()));
        file.close();
        items.emplace_back(new BcThumbnailItem(&labels, &stars, i));
        items.back()->SetPath(source.c_str());
        selection.push_back(XpWeakPtr<BcThumbnailItem>(items.back()));
    }
    {
        const auto dialog = Open();
        dialog->SetContentList(selection);
        dialog->TargetFolder()->setText(QString::fromStdString(Path("out")));
        dialog->FileTypePopup()->setCurrentIndex(1);
        dialog->NamingPatternPopup()->setCurrentIndex(1);
        dialog->ReceivePopupNamingPattern();
        EXPECT_EQ(dialog->Parameters(2).GetQuality(), 2) << "JPEG High";
        int logLines = 0;
        // The Close button appears only when the batch has ended, so its Show event serves as the
        // signal for that. Clicking it lets ReceiveSave return.
        WhenShown close(QStringLiteral("Close"), [&](QWidget* button) {
            QWidget* window = button->window();
            // The lines are counted before the click, while the window and its log still exist.
            // The log is reached from the button through its top-level window.
            logLines = window->findChild<QListWidget*>()->count();
            SaveArtefact(window, QStringLiteral("progress-dialog-real-batch"));
            static_cast<QPushButton*>(button)->click();
        });
        // Returns once the batch has ended and Close was pressed.
        dialog->ReceiveSave();
        EXPECT_GE(logLines, 3) << "a line per converted file";
        EXPECT_TRUE(dialog->ReceivedSave());
    }
    for (int i = 1; i <= 3; ++i) {
        // The name is the date taken, a hyphen and a number of five digits that counts from 1, so
        // the second file ends in 00002. The three files come from the same bytes and share their
        // date, and only the number keeps them apart.
        QFile made(QString::fromStdString(Path("out/20260102-0000" + std::to_string(i) + ".JPG")));
        ASSERT_TRUE(made.open(QIODevice::ReadOnly)) << made.fileName().toStdString();
        // A JPEG file starts with the bytes FF D8. The length is passed explicitly so that exactly
        // these two are compared.
        EXPECT_TRUE(made.read(2) == QByteArray("\xFF\xD8", 2));
    }
    // The choices come back, and they are in the settings file.
    const auto again = Open();
    EXPECT_EQ(again->TargetFolder()->text().toStdString(), Path("out"));
    EXPECT_EQ(again->FileTypePopup()->currentIndex(), 1);
    EXPECT_EQ(again->NamingPatternPopup()->currentIndex(), 1);
    QFile plist(QString::fromStdString(Path("config/Tavrin/Registry.plist")));
    ASSERT_TRUE(plist.open(QIODevice::ReadOnly));
    const QByteArray text = plist.readAll();
    // The slash in the key is stored percent-encoded, as %2F. The value is the text shown in the
    // popup and not its index, which is why a text from another language has to be handled on
    // loading.
    EXPECT_TRUE(text.contains("DialogBatch%2FSaveNamingPattern")) << text.toStdString();
    EXPECT_TRUE(text.contains("<string>Date taken and number</string>"));
    EXPECT_TRUE(text.contains(QByteArray("<string>") + Path("out").c_str() + "</string>"));
    again->ReceiveCancel();
    items.clear();
    (void)vexo_quenor::QnTerminate();
}

}  // namespace
}  // namespace tavrin::uitest
