// The notice windows: the application against the loopback notice server
// with notices on (the first start of the day fetches, the window builds its
// rows, their states persist and are read again, the Help menu's item follows
// the counts, a due questionnaire prompts and opens its page, a second start
// the same day asks nothing) and with notices off (nothing asked, nothing
// shown); a notice row's buttons; the window closing with its last row; the
// toolbar's notice badge.

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>

#include "framework/app/BfApplication.h"
#include "framework/app/BfStatisticsManager.h"
#include "framework/config/BfConfiguration.h"
#include "services/notices/BfAnnounce.h"
#include "services/notices/BfAnnounceService.h"
#include "services/notices/BfEnqueteItem.h"
#include "tests/services/NoticeFixture.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitTags.h"
#include "ui/notices/AnnounceController.h"
#include "ui/notices/AnnounceEnqueteDialog.h"
#include "ui/notices/AnnounceMainDialog.h"
#include "ui/notices/ToolbarAnnounceView.h"
#include "ui/core/BmApplication.h"

using tavrin::fixture::LoopbackServer;
using tavrin::fixture::NoticeEntry;
using tavrin::fixture::PlistText;
using tavrin::uitest::SaveArtefact;
using tavrin::uitest::SpinUntil;

namespace {

QString Q(const XpStringT<char>& text) { return QString::fromUtf8(text.GetBuffer()); }

// A notice document of entries with a title, a description and a page.
std::string Document(const std::vector<std::pair<std::string, std::string>>& guidsAndDates, const std::string& page,
                     const std::string& image)
{
    std::string items;
    for (const auto& [guid, date] : guidsAndDates)
        items += "<dict><key>GUID</key><string>" + guid + "</string><key>ImageURL</key><string>" +
                 (guid == "G-2" ? image : "") + "</string><key>Date</key><string>" + date +
                 "</string><key>Title</key><string>Update " + guid +
                 " is ready</string><key>Description</key><string>The new version of the program brings "
                 "faster previews and fixes. Read the details on the maker's page.</string>"
                 "<key>ContentURL</key><string>" + page + "</string></dict>\n";
    return PlistText("<key>XMLFileType</key><string>AnnounceXML</string><key>AnnounceItem</key><array>" + items +
                     "</array>");
}

int ListRequests(LoopbackServer& server)
{
    int n = 0;
    for (const std::string& path : server.Paths()) n += path == "/oshirase/WQD.php";
    return n;
}

QStringList Titles(AnnounceListView* list)
{
    QStringList titles;
    for (AnnounceItemView* row : list->rows()) titles.push_back(row->titleLabel()->text());
    return titles;
}

class NoticesTest : public tavrin::uitest::ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        ASSERT_TRUE(server.IsBound());
        // A notice picture: a blue square with a white bar.
        QImage picture(48, 48, QImage::Format_RGB32);
        picture.fill(QColor(40, 90, 200));
        for (int y = 20; y < 28; ++y)
            for (int x = 8; x < 40; ++x) picture.setPixel(x, y, qRgb(255, 255, 255));
        QByteArray png;
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && picture.save(&buffer, "PNG"));
        LoopbackServer::Route route;
        route.body = png.toStdString();
        route.contentType = "image/png";
        server.Set("/img/update.png", route);
        server.Reply("/n/doc", Document({{"G-1", "20150301"}, {"G-2", "20150302"}, {"G-3", "20150228"}},
                                        "http://maker.example/notices/1", server.Url("/img/update.png")));
        server.Reply("/oshirase/WQD.php", "101 " + server.Url("/n/doc") + "\n20150301\n");
    }

    void TurnNoticesOn()
    {
        BfServiceSettings settings;
        settings.fetchNotices = true;
        settings.noticeServer = server.Host().c_str();
        settings.questionnairePortal = "survey.example";
        settings.questionnaireTestPortal = "survey-test.example";
        ASSERT_EQ(BfSaveServiceSettings(settings), 0);
    }

    // A questionnaire due at the first launch.
    void ServeQuestionnaire()
    {
        server.Reply("/oshirase/questionnaire/popupcount.php",
                     PlistText("<key>pop_init</key><integer>1</integer><key>pop_rep</key><integer>5</integer>"
                               "<key>version</key><string>1.0.0</string>"));
    }

    KitFakeServices fakes;
    LoopbackServer server;
};

TEST_F(NoticesTest, TheFirstStartOfTheDayFetchesTheWindowKeepsTheStatesAndTheNextStartAsksNothing)
{
    TurnNoticesOn();
    {
        BmApplication application;
        ASSERT_TRUE(application.Launch());
        AnnounceController* notices = application.Notices();
        ASSERT_NE(notices, nullptr);
        EXPECT_TRUE(notices->ServiceStarted());
        AnnounceMainDialog* dialog = notices->announceDialog();
        ASSERT_TRUE(SpinUntil([&] { return dialog->isCompleted(); }));
        EXPECT_EQ(ListRequests(server), 1);
        EXPECT_EQ(dialog->getUndeleteItemsCount(), 3);
        EXPECT_EQ(dialog->getUnreadItemsCount(), 3);
        EXPECT_EQ(Q(BfGetConfiguration()->GetLastStartDate()), Q(BfLastStartDate::Today()));
        // No questionnaire was offered: no prompt.
        EXPECT_EQ(notices->enqueteDialog()->window(), nullptr);

        // The Help menu's notice item opens the window while notices are undeleted.
        const KitCommand open{"receiveAnnounce", 501, nullptr};
        EXPECT_TRUE(application.Commands().Validate(open).enabled);
        ASSERT_TRUE(application.Commands().Perform(open));
        ASSERT_TRUE(dialog->isShown());
        QDialog* window = dialog->mainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        EXPECT_TRUE(KitIsModalUp());
        EXPECT_FALSE(application.Commands().Validate(open).enabled) << "already up";
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Notices"));
        AnnounceListView* list = dialog->listView();
        ASSERT_EQ(list->rows().size(), 3u);
        EXPECT_EQ(Titles(list), (QStringList{"Update G-2 is ready", "Update G-1 is ready", "Update G-3 is ready"}));
        EXPECT_TRUE(list->rows()[0]->titleLabel()->font().bold()) << "unread";
        EXPECT_FALSE(list->rows()[0]->dateLabel()->text().isEmpty());
        EXPECT_FALSE(list->rows()[0]->imageView()->pixmap().isNull()) << "the image the service kept";
        EXPECT_EQ(list->rows()[0]->width(), window->width()) << "rows follow the list";
        EXPECT_EQ(BfGetApplication()->GetStatisticsManager()->GetCount(kStatViewClickNotifications), 1);
        SaveArtefact(window, QStringLiteral("notices-window"));
        const QImage picture = window->grab().toImage();
        EXPECT_GT(tavrin::uitest::ColourCount(picture), 4);

        // Read the first, open the second's page, delete the third.
        AnnounceItemView* first = list->rows()[0];
        QTest::mouseClick(first->mailIconBtn(), Qt::LeftButton);
        EXPECT_TRUE(first->responseData().read);
        EXPECT_FALSE(first->titleLabel()->font().bold());
        EXPECT_EQ(first->mailIconBtn()->states()->CurrentIndex(), 2);
        QTest::mouseClick(list->rows()[1]->detailButton(), Qt::LeftButton, {}, QPoint(4, 10));
        ASSERT_EQ(fakes.desktop.urls.size(), 1u);
        EXPECT_EQ(fakes.desktop.urls[0].toString(), QStringLiteral("http://maker.example/notices/1"));
        EXPECT_TRUE(list->rows()[1]->responseData().read);
        fakes.alerts.Answer(0);
        QTest::mouseClick(list->rows()[2]->deleteIconBtn(), Qt::LeftButton);
        ASSERT_EQ(fakes.alerts.shown.size(), 1u);
        EXPECT_EQ(fakes.alerts.shown[0].message,
                  QStringLiteral("Do you want to delete the notice “Update G-3 is ready”?"));
        EXPECT_EQ(list->rows().size(), 2u);
        EXPECT_EQ(dialog->getUndeleteItemsCount(), 3) << "counted again when the window closes";

        window->close();
        EXPECT_FALSE(dialog->isShown());
        EXPECT_EQ(dialog->getUndeleteItemsCount(), 2);
        EXPECT_EQ(dialog->getUnreadItemsCount(), 0);
        EXPECT_TRUE(application.Commands().Validate(open).enabled);

        // Opening again reads the states the closing wrote.
        ASSERT_TRUE(application.Commands().Perform(open));
        ASSERT_EQ(dialog->listView()->rows().size(), 2u);
        for (AnnounceItemView* row : dialog->listView()->rows()) EXPECT_TRUE(row->responseData().read);
        dialog->mainWindow()->close();
        application.Shutdown();
    }

    // The same day: the kept notices and their states, no request.
    server.ClearRequests();
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    AnnounceMainDialog* dialog = application.Notices()->announceDialog();
    ASSERT_TRUE(SpinUntil([&] { return dialog->isCompleted(); }));
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_EQ(dialog->getUndeleteItemsCount(), 2);
    EXPECT_EQ(dialog->getUnreadItemsCount(), 0);
    application.Shutdown();
}

TEST_F(NoticesTest, WithNoticesOffNothingIsAskedAndNothingShows)
{
    ServeQuestionnaire();
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    AnnounceController* notices = application.Notices();
    EXPECT_FALSE(notices->ServiceStarted());
    EXPECT_EQ(notices->announceDialog()->getUndeleteItemsCount(), -1);
    EXPECT_FALSE(application.Commands().Validate({"receiveAnnounce", 501, nullptr}).enabled);
    ToolbarAnnounceView badge;
    EXPECT_FALSE(ToolbarAnnounceView::Validate(&badge, notices->announceDialog()));
    EXPECT_TRUE(badge.itemsCount()->shownImage().isNull());
    application.Shutdown();
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_TRUE(fakes.desktop.urls.empty());
}

TEST_F(NoticesTest, ADueQuestionnairePromptsAndAcceptingOpensItsPage)
{
    TurnNoticesOn();
    ServeQuestionnaire();
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    AnnounceController* notices = application.Notices();
    AnnounceEnqueteDialog* prompt = notices->enqueteDialog();
    ASSERT_TRUE(SpinUntil([&] { return prompt->window() && prompt->window()->isVisible(); }));
    // The notice counts were made before the prompt could show.
    EXPECT_TRUE(notices->announceDialog()->isCompleted());
    ASSERT_NE(prompt->Item(), nullptr);
    EXPECT_EQ(prompt->Item()->GetPoppedTime(), 1);
    EXPECT_TRUE(KitIsModalUp());
    EXPECT_EQ(prompt->window()->windowTitle(), QStringLiteral("Questionnaire"));
    EXPECT_TRUE(prompt->messageField()->text().startsWith(QStringLiteral("Help us make Tavrin better.")));
    SaveArtefact(prompt->window(), QStringLiteral("notices-questionnaire-prompt"));
    // The message fits its field.
    QLabel* field = prompt->messageField();
    EXPECT_LE(field->heightForWidth(field->width()), field->height());

    QTest::mouseClick(prompt->acceptButton(), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return !prompt->window(); }));
    ASSERT_EQ(fakes.desktop.urls.size(), 1u);
    const QUrl page = fakes.desktop.urls[0];
    EXPECT_EQ(page.scheme(), QStringLiteral("https"));
    EXPECT_EQ(page.host(), QStringLiteral("survey.example"));
    EXPECT_EQ(page.path(), QStringLiteral("/portal/tavquestionnaire.php"));
    EXPECT_TRUE(page.query().contains(QStringLiteral("GUID=")));
    BfStatisticsManager* statistics = BfGetApplication()->GetStatisticsManager();
    EXPECT_EQ(statistics->GetCount(kStatViewAnswerSurveyOnPopup), 1);
    EXPECT_TRUE(BfEnqueteItem().IsAnswered());

    // The Help menu's questionnaire item in test mode: the test portal,
    // counted, and nothing answered anew.
    tavrin::fixture::WriteText(BfGetAnnounceTestFilePath().GetBuffer(),
                               PlistText("<key>ANNOUNC_TEST_PARAMETERS</key><dict><key>TAV_Announce_Test_Mode</key>"
                                         "<string>y</string></dict>"));
    EXPECT_TRUE(application.Commands().Validate({"receiveEnquete", 0, nullptr}).enabled);
    ASSERT_TRUE(application.Commands().Perform({"receiveEnquete", 0, nullptr}));
    ASSERT_EQ(fakes.desktop.urls.size(), 2u);
    EXPECT_EQ(fakes.desktop.urls[1].host(), QStringLiteral("survey-test.example"));
    EXPECT_EQ(fakes.desktop.urls[1].path(), QStringLiteral("/portaltest/tavquestionnaire.php"));
    EXPECT_EQ(statistics->GetCount(kStatViewAnswerSurveyFromMenu), 1);
    application.Shutdown();
}

TEST_F(NoticesTest, TheQuestionnaireIsOfferedOnlyWhenItsPageOpensAndAnsweredOnlyWhenItDid)
{
    // No questionnaire portal set (the default): nothing to open, so no
    // invitation, and none recorded.
    TurnNoticesOn();
    BfServiceSettings settings = BfLoadServiceSettings();
    settings.questionnairePortal = "";
    ASSERT_EQ(BfSaveServiceSettings(settings), 0);
    ServeQuestionnaire();
    {
        BmApplication application;
        ASSERT_TRUE(application.Launch());
        // The delivered questionnaire stores the server's version once its
        // result is done with, after every listener had it.
        ASSERT_TRUE(SpinUntil([] { return BfEnqueteItem().GetVersionMajor() == 1; }));
        bool flushed = false;
        KitPostToMainThread([&] { flushed = true; });
        ASSERT_TRUE(SpinUntil([&] { return flushed; }));
        EXPECT_EQ(application.Notices()->enqueteDialog()->window(), nullptr);
        EXPECT_EQ(BfEnqueteItem().GetPoppedTime(), -1);
        // The Help menu's item has nothing to open either, so it is off.
        EXPECT_FALSE(application.Commands().Validate({"receiveEnquete", 0, nullptr}).enabled);
        application.Shutdown();
    }

    // With its portal, but the desktop cannot open the page: "Answer now"
    // records no answer, so the invitation comes back.
    settings.questionnairePortal = "survey.example";
    ASSERT_EQ(BfSaveServiceSettings(settings), 0);
    fakes.desktop.succeeds = false;
    BmApplication application;
    ASSERT_TRUE(application.Launch());
    AnnounceEnqueteDialog* prompt = application.Notices()->enqueteDialog();
    ASSERT_TRUE(SpinUntil([&] { return prompt->window() && prompt->window()->isVisible(); }));
    QTest::mouseClick(prompt->acceptButton(), Qt::LeftButton);
    ASSERT_TRUE(SpinUntil([&] { return !prompt->window(); }));
    EXPECT_EQ(fakes.desktop.urls.size(), 1u) << "asked to open";
    EXPECT_FALSE(BfEnqueteItem().IsAnswered());
    EXPECT_EQ(BfGetApplication()->GetStatisticsManager()->GetCount(kStatViewAnswerSurveyOnPopup), 0);
    application.Shutdown();
}

// A window on a list delivered by hand, without the application.
class NoticeWindowTest : public tavrin::uitest::ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        statePath = Path("data/TAVSetting.xml");
        // G-0 is the newer.
        for (const char* guid : {"G-0", "G-1"})
            notices.push_back(std::make_unique<BfAnnounceItem>(
                guid, BfAnnounce::ParseAnnounceDate(guid[2] == '0' ? "20150302" : "20150301"), 0,
                (std::string("Notice ") + guid).c_str(), "Body", "", "", false));
    }
    KitFakeServices fakes;
    std::string statePath;
    std::vector<std::unique_ptr<BfAnnounceItem>> notices;
};

TEST_F(NoticeWindowTest, RowButtonsAndTheLastDeleteClosingTheWindow)
{
    // A page that is no web address and a local image for the first notice.
    notices[0] = std::make_unique<BfAnnounceItem>("G-0", BfAnnounce::ParseAnnounceDate("20150302"), 0,
                                                  "Notice G-0", "Body", "javascript:alert(1)", "", false);
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(QString::fromStdString(Path("data/G-0.png"))));
    notices[0]->SetIconPath(Path("data/G-0.png").c_str());

    AnnounceMainDialog dialog(nullptr, statePath.c_str());
    EXPECT_EQ(dialog.getUnreadItemsCount(), -1);
    dialog.List().Deliver(&notices);
    dialog.Open(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.mainWindow()));
    AnnounceListView* list = dialog.listView();
    ASSERT_EQ(list->rows().size(), 2u);
    AnnounceItemView* row = list->rows()[0];
    // A title that needs more lines than its height allows: the last one shown is elided.
    const QFont font = row->titleLabel()->font();
    const QString fitted = AnnounceItemView::FitTitle(
        QStringLiteral("A very long title that takes more lines than its row allows, so its last visible line "
                       "ends in an ellipsis rather than being cut off"),
        font, 200, 2 * QFontMetrics(font).lineSpacing());
    EXPECT_EQ(fitted.count(QLatin1Char('\n')), 1) << fitted.toStdString();
    EXPECT_TRUE(fitted.endsWith(QChar(0x2026))) << fitted.toStdString();
    EXPECT_EQ(AnnounceItemView::FitTitle(QStringLiteral("Short"), font, 200, 40), QStringLiteral("Short"));
    EXPECT_FALSE(row->imageView()->pixmap().isNull());
    EXPECT_EQ(row->imageView()->pixmap().size(), QSize(64, 64));
    EXPECT_TRUE(list->rows()[1]->imageView()->pixmap().isNull()) << "no image: an empty area";
    // Rows adding up to less than the window: it shrinks to them plus 20.
    EXPECT_EQ(dialog.mainWindow()->height(), std::max(293, list->rowsHeight() + 20));
    EXPECT_LT(list->rowsHeight() + 20, 600) << "the rows fit the window as made";
    SaveArtefact(dialog.mainWindow(), QStringLiteral("notices-window-two-rows"));

    // Pressed on the read button and released outside: nothing changes.
    AnnounceButton* read = row->mailIconBtn();
    QTest::mousePress(read, Qt::LeftButton);
    EXPECT_EQ(read->states()->CurrentIndex(), 1);
    QMouseEvent away(QEvent::MouseMove, QPointF(100, 100), read->mapToGlobal(QPointF(100, 100)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(read, &away);
    QTest::mouseRelease(read, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(read->states()->CurrentIndex(), 0);
    EXPECT_FALSE(row->responseData().read);
    // Two complete clicks: read, then unread again.
    QTest::mouseClick(read, Qt::LeftButton);
    EXPECT_TRUE(row->responseData().read);
    QTest::mouseClick(read, Qt::LeftButton);
    EXPECT_FALSE(row->responseData().read);
    // The details of a page that is no web address: read, but nothing opened.
    QTest::mouseClick(row->detailButton(), Qt::LeftButton, {}, QPoint(4, 10));
    EXPECT_TRUE(row->responseData().read);
    EXPECT_TRUE(fakes.desktop.urls.empty());

    // Declining the confirmation keeps the row; deleting both closes the window.
    fakes.alerts.Answer(1);
    QTest::mouseClick(row->deleteIconBtn(), Qt::LeftButton);
    EXPECT_EQ(list->rows().size(), 2u);
    fakes.alerts.Answer(0);
    fakes.alerts.Answer(0);
    QTest::mouseClick(list->rows()[1]->deleteIconBtn(), Qt::LeftButton);
    QTest::mouseClick(list->rows()[0]->deleteIconBtn(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isShown());
    EXPECT_FALSE(dialog.mainWindow()->isVisible());
    EXPECT_EQ(dialog.getUndeleteItemsCount(), 0);
    BfAnnounceStateFile states(statePath.c_str());
    EXPECT_EQ(Q(states.GetItemState("G-0_DELETE_STATE", kBfAnnounceStateService)), QStringLiteral("DELETE"));
    EXPECT_EQ(Q(states.GetItemState("G-0_READ_STATE", kBfAnnounceStateService)), QStringLiteral("READ"));
    EXPECT_EQ(Q(states.GetItemState("G-1_DELETE_STATE", kBfAnnounceStateService)), QStringLiteral("DELETE"));
}

// Pixels of a pure red, which nothing of the window draws.
int RedPixels(const QImage& image)
{
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            red += pixel.red() > 200 && pixel.green() < 60 && pixel.blue() < 60;
        }
    return red;
}

TEST_F(NoticeWindowTest, TextsFromTheServerShowAsPlainText)
{
    // Markup in a notice's texts: a local picture, a colour, a heading.
    QImage red(40, 40, QImage::Format_RGB32);
    red.fill(Qt::red);
    const std::string picture = Path("pictures/red.png");
    ASSERT_TRUE(red.save(QString::fromStdString(picture)));
    const std::string title = "<img src=\"" + picture + "\" width=\"40\" height=\"40\">";
    const std::string description = "<h1>Big</h1><font color=\"#ff0000\">Body in red</font>";
    notices[0] = std::make_unique<BfAnnounceItem>("G-0", BfAnnounce::ParseAnnounceDate("20150302"), 0, title.c_str(),
                                                  description.c_str(), "", "", false);

    AnnounceMainDialog dialog(nullptr, statePath.c_str());
    dialog.List().Deliver(&notices);
    dialog.Open(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.mainWindow()));
    AnnounceItemView* row = dialog.listView()->rows()[0];
    SaveArtefact(dialog.mainWindow(), QStringLiteral("notices-markup-titles"));
    EXPECT_EQ(RedPixels(row->grab().toImage()), 0) << "the picture or the colour of the markup was shown";
    EXPECT_TRUE(row->titleLabel()->text().contains(QStringLiteral("<img src=")));
    // One line of the description's small font, not a heading's.
    QLabel* body = row->descriptionLabel();
    EXPECT_LE(body->heightForWidth(4000), 2 * QFontMetrics(body->font()).lineSpacing());

    dialog.mainWindow()->close();
}

TEST_F(NoticeWindowTest, TheBadgeShowsTheUnreadCountAndActsAsTheButton)
{
    QWidget toolbar;
    toolbar.resize(120, 56);
    auto* view = new ToolbarAnnounceView(&toolbar);
    view->move(40, 8);
    toolbar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&toolbar));
    ToolbarAnnounceCountButton* badge = view->itemsCount();

    const struct {
        int32_t unread, undeleted;
        QString text;
        bool picture, button;
    } table[] = {{3, 5, "3", true, true}, {12, 12, "9+", true, true}, {0, 4, "0", false, true},
                 {0, 0, "0", false, false}};
    for (const auto& row : table) {
        view->updateItemsCountInfo(row.unread, row.undeleted);
        SCOPED_TRACE(row.text.toStdString());
        EXPECT_EQ(badge->countMsg(), row.text);
        EXPECT_EQ(!badge->shownImage().isNull(), row.picture);
        EXPECT_EQ(view->mailIconBtn()->isEnabled(), row.button);
        if (!row.picture) continue;
        // Every pixel the count changed lies on the badge's red, none on its
        // rim or outside it: the text is not cut at the badge's edge.
        const QImage shown = badge->shownImage().toImage();
        const QImage empty = badge->baseImage().toImage();
        ASSERT_EQ(shown.size(), empty.size());
        int textPixels = 0;
        int outside = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                if (shown.pixel(x, y) == empty.pixel(x, y)) continue;
                ++textPixels;
                const QColor ground = empty.pixelColor(x, y);
                if (ground.alpha() < 255 || ground.green() > 120) ++outside;
            }
        EXPECT_GT(textPixels, 10);
        EXPECT_EQ(outside, 0);
        EXPECT_LE(badge->geometry().right(), view->width() - 1) << "the badge stays inside its item";
    }
    view->updateItemsCountInfo(12, 12);
    SaveArtefact(&toolbar, QStringLiteral("notices-badge-nine-plus"));
    view->updateItemsCountInfo(0, 0);

    std::vector<int> clicked;
    ToolbarButton::SetToolbarAction([&](ToolbarButton* sender) { clicked.push_back(KitTag(sender)); });
    // No count: a press on the badge does nothing.
    QTest::mouseClick(badge, Qt::LeftButton);
    EXPECT_TRUE(clicked.empty());

    AnnounceMainDialog dialog(nullptr, statePath.c_str());
    dialog.List().Deliver(&notices);
    EXPECT_TRUE(ToolbarAnnounceView::Validate(view, &dialog));
    EXPECT_EQ(badge->countMsg(), QStringLiteral("2"));
    SaveArtefact(&toolbar, QStringLiteral("notices-badge"));
    const QImage picture = badge->grab().toImage();
    EXPECT_GT(tavrin::uitest::ColourCount(picture), 2);

    // Pressing the notice button greys the count until it is released.
    QTest::mousePress(view->mailIconBtn(), Qt::LeftButton);
    EXPECT_EQ(badge->textColor(), QColor::fromRgbF(0.8f, 0.8f, 0.8f));
    QTest::mouseRelease(view->mailIconBtn(), Qt::LeftButton);
    EXPECT_EQ(badge->textColor(), QColor(Qt::white));
    // A click on the badge is a click on the notice button.
    QTest::mouseClick(badge, Qt::LeftButton);
    EXPECT_EQ(clicked, (std::vector<int>{501, 501}));
    ToolbarButton::SetToolbarAction({});
}

}  // namespace
