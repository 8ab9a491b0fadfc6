// The edit window's floating panels and what reaches them from the running
// application: the information palette's rows for a real raw and JPEG
// picture and its close box, the navigator panel and its three statuses, the
// parameter pool from the Palette menu and its file across a restart, the
// tone-curve editor's own cursors, and the white-balance palette after steps
// that change many values at once.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QAction>
#include <QtTest/QTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QToolButton>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "document/controller/BfDocumentController.h"
#include "document/controller/BfDocumentControllerApply.h"
#include "document/parameters/BfDevelopmentParameters.h"
#include "document/pixmap/BfPixmap.h"
#include "document/versions/BfVersionStack.h"
#include "document/view/BfDevelopmentCodes.h"
#include "document/view/BfViewDevelopment.h"
#include "document/view/BfViewInformation.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/config/BfConfiguration.h"
#include "framework/strings/BfMessages.h"
#include "platform/data/XpIniElement.h"
#include "platform/data/XpSetAside.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/edit/BmEditPanelView.h"
#include "ui/edit/BmPaletteStackRules.h"
#include "ui/core/ToolbarButton.h"
#include "ui/edit/ToolbarItemViews.h"
#include "ui/edit/palettes/DevDisplayPalettes.h"
#include "ui/edit/palettes/DevToneCurvePalette.h"
#include "ui/edit/palettes/DevWhiteBalancePalette.h"
#include "ui/edit/palettes/NavigatorPalette.h"
#include "ui/edit/versions/BmVersionPanelView.h"
#include "ui/edit/versions/DevParameterPoolPalettePanel.h"
#include "ui/core/ParameterPoolStore.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitTags.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmDocumentController.h"
#include "ui/shell/BmEditDocument.h"
#include "ui/core/BmMenus.h"
#include "ui/core/BmView.h"
#include "ui/core/ImageViewRules.h"
#include "ui/shell/BmWindowController.h"

using tavrin::uitest::SaveArtefact;
using tavrin::uitest::SpinUntil;

namespace {

template <typename T>
T* FindChild(QObject* root)
{
    if (!root) return nullptr;
    for (QObject* child : root->findChildren<QObject*>())
        if (auto* found = dynamic_cast<T*>(child)) return found;
    return nullptr;
}

QString Text(const char* key) { return QString::fromUtf8(BfGetString(key).GetBuffer()); }

// The application with its edit window, a picture shown in it.
class EditPanels : public tavrin::uitest::ApplicationFixture {
protected:
    void SetUp() override
    {
        ApplicationFixture::SetUp();
        environment.Set("HOME", Path("home"));
    }

    void Launch(const QStringList& files = {})
    {
        LaunchApplication(files);
        if (HasFatalFailure()) return;
        stack = FindChild<BmEditPanelView>(window);
        ASSERT_NE(stack, nullptr);
    }
    // Opens the file in the edit window and waits until its development
    // palettes have its parameters.
    void Show(const std::string& path)
    {
        ASSERT_TRUE(application->DoOpenFiles({QString::fromStdString(path)}));
        clock.Advance(1000);
        ASSERT_TRUE(SpinUntil([&] {
            const XpSharedPtr<BfDocument> shown = document->GetBfDocument();
            return shown && shown->GetDocumentPath().GetBuffer() == path && stack->ViewDevelopment() &&
                   stack->ViewDevelopment()->GetDocument().get() == shown.get() &&
                   stack->ViewDevelopment()->HasParameters();
        }));
    }
    std::string Kpx(const std::string& name)
    {
        const std::string path = Path("pictures/" + name);
        std::string why;
        EXPECT_TRUE(vexo_quenor::fixture::WriteKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(96, 64), path, &why))
            << why;
        return path;
    }
    // A version of its own for the shown raw picture, so that its palettes
    // take edits (the as-shot version keeps them off).
    void AddVersion()
    {
        auto* versions = FindChild<DevVersionPaletteView>(window);
        ASSERT_NE(versions, nullptr);
        versions->OnButtonVersionAdd();
        auto* wb = Palette<DevWhiteBalancePaletteView>("whiteBalance");
        ASSERT_TRUE(SpinUntil([&] { return wb->m_radioAsShot->isEnabled(); }));
    }
    bool Perform(const char* action, int tag) { return application->Commands().Perform(KitCommand{action, tag, nullptr}); }
    BmInformationPanel* Information() const { return dynamic_cast<BmInformationPanel*>(stack->InformationPanel()); }
    // The toolbar's information button shows the palette as on.
    bool InformationButtonOn() const
    {
        for (QObject* child : window->findChildren<QObject*>())
            if (auto* view = dynamic_cast<ToolbarPaletteButtonView*>(child); view && KitTag(view->button()) == 704)
                return view->button()->isBordered();
        ADD_FAILURE() << "no information button";
        return false;
    }
    template <typename P>
    P* Palette(const char* prefix) const
    {
        return dynamic_cast<P*>(stack->Palette(BmPaletteRowOf(prefix)));
    }

    BmEditPanelView* stack = nullptr;
};

// ------------------------------------------------------------ information

TEST_F(EditPanels, TheInformationPaletteListsTheShownPicturesRowsAndItsCloseBoxResetsTheButton)
{
    Launch();
    Show(Kpx("photo.kpx"));
    BmInformationPanel* panel = Information();
    ASSERT_NE(panel, nullptr);
    EXPECT_FALSE(InformationButtonOn());
    ASSERT_TRUE(Perform("receivePalette", 704));
    EXPECT_TRUE(controller->InformationStatus());
    EXPECT_TRUE(InformationButtonOn());

    QTableWidget* table = panel->m_InformationView;
    const auto rowsShown = [&] {
        const std::vector<BfInformationRow> rows = panel->m_InformationView->FrameworkView()->GetTagDataPairs();
        return !rows.empty() && table->rowCount() == int(rows.size());
    };
    ASSERT_TRUE(SpinUntil(rowsShown));
    // The first row names the file.
    EXPECT_EQ(table->item(0, 0)->text(), Text("InformationPanel/0"));
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("photo.kpx"));
    SaveArtefact(panel, QStringLiteral("information-palette-kpx"));

    // A JPEG picture: its own rows.
    Show(Picture("street.jpg"));
    ASSERT_TRUE(SpinUntil([&] { return rowsShown() && table->item(0, 1)->text() == QStringLiteral("street.jpg"); }));
    SaveArtefact(panel, QStringLiteral("information-palette-jpeg"));

    // The close box hides the palette and the toolbar button follows.
    ASSERT_TRUE(panel->close());
    EXPECT_FALSE(panel->isVisible());
    EXPECT_FALSE(controller->InformationStatus());
    EXPECT_FALSE(InformationButtonOn());
}

TEST_F(EditPanels, TheInformationPalettesNameColumnShowsEveryNameWholeWhenFirstShown)
{
    Launch();
    BmInformationPanel* panel = Information();
    ASSERT_NE(panel, nullptr);
    QTableWidget* table = panel->m_InformationView;
    // The rows arrive while the palette is still hidden.
    Show(Kpx("photo.kpx"));
    ASSERT_TRUE(SpinUntil([&] { return table->rowCount() > 8; }));
    ASSERT_FALSE(panel->isVisible());
    ASSERT_TRUE(Perform("receivePalette", 704));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    QCoreApplication::processEvents();
    int longest = 0;
    QString longestName;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QString name = table->item(row, 0)->text();
        const int width = table->fontMetrics().horizontalAdvance(name);
        if (width > longest) std::tie(longest, longestName) = std::tie(width, name);
    }
    SCOPED_TRACE(longestName.toStdString());
    // Room for the cell's margins beside the text.
    EXPECT_GE(table->columnWidth(0), longest + 6) << "the longest name is cut";
    EXPECT_GE(table->viewport()->width() - table->columnWidth(0), 160) << "the values keep room";
    SaveArtefact(panel, QStringLiteral("information-palette-first-shown"));
}

// -------------------------------------------------------------- navigator

TEST(NavigatorPanelTest, ShowsOnlyWhileAllThreeStatusesHold)
{
    QWidget pane;
    pane.resize(400, 300);
    auto* panel = new BmNavigatorPanel(&pane);
    pane.show();
    struct Step {
        int which;  // 0 document, 1 zoom, 2 show
        bool value;
        bool shown;
    };
    const Step steps[] = {
        {0, true, false}, {1, true, false}, {2, true, true},   // the last status turns it on
        {2, true, true},                                       // repeating changes nothing
        {1, false, false}, {1, true, true}, {0, false, false}, // any NO hides it
        {0, true, true},  {2, false, false},
    };
    for (const Step& step : steps) {
        if (step.which == 0) panel->SetDocumentStatus(step.value);
        if (step.which == 1) panel->SetZoomStatus(step.value);
        if (step.which == 2) panel->SetShowStatus(step.value);
        EXPECT_EQ(panel->CurrentShowStatus(), step.shown) << step.which << " " << step.value;
        EXPECT_EQ(panel->isVisible(), step.shown) << step.which << " " << step.value;
    }
}

TEST_F(EditPanels, TheNavigatorPanelHoldsTheNavigatorPaletteAndFollowsTheMenuAtOnce)
{
    Launch();
    Show(Kpx("photo.kpx"));
    BmNavigatorPanel* panel = FindChild<BmNavigatorPanel>(window);
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel->navigator(), nullptr);
    EXPECT_NE(panel->navigator()->m_NavView->ViewNavigator(), nullptr) << "the navigator is set up";
    // The small picture is wholly visible: no panel.
    EXPECT_FALSE(panel->CurrentShowStatus());
    // As the navigator reports a picture zoomed beyond the window.
    panel->SetDocumentStatus(true);
    panel->SetZoomStatus(true);
    ASSERT_TRUE(controller->NavigationStatus());
    EXPECT_TRUE(panel->CurrentShowStatus());
    ASSERT_TRUE(Perform("receivePalette", 702));
    EXPECT_FALSE(controller->NavigationStatus());
    EXPECT_FALSE(panel->isVisible()) << "the menu hides the navigator without waiting for a resize";
    ASSERT_TRUE(Perform("receivePalette", 702));
    EXPECT_TRUE(panel->isVisible());
}

// --------------------------------------------------------- parameter pool

TEST_F(EditPanels, ThePaletteMenuShowsTheParameterPoolWhichOutlivesARestart)
{
    Launch();
    Show(Kpx("photo.kpx"));
    // The Palette menu carries the item.
    QAction* item = nullptr;
    for (QAction* menu : window->menuBar()->actions())
        if (menu->menu())
            for (QAction* action : menu->menu()->actions())
                if (action->text() == Text("Strings/PaletteTitle/ParameterPool")) item = action;
    ASSERT_NE(item, nullptr);
    item->trigger();
    DevParameterPoolPalettePanel* pool = controller->ParameterPool();
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(pool->isVisible());
    SaveArtefact(pool, QStringLiteral("parameter-pool-palette"));

    BfViewDevelopment* view = stack->ViewDevelopment();
    view->SetExposure(240);
    view->ApplyDevelopment();
    for (const QString& name : {QStringLiteral("Evening look"), QStringLiteral("Morning")}) {
        KitPostToMainThread([pool, name] {
            pool->m_saveWindow->m_editName->setText(name);
            QTest::mouseClick(pool->m_saveWindow->m_buttonOk, Qt::LeftButton);
        });
        pool->ReceiveSave();
    }
    ASSERT_EQ(pool->m_tableParameters->rowCount(), 2);
    const XpStringT<char> file = BmParameterPoolFilePath(false);
    ASSERT_TRUE(QFileInfo::exists(QString::fromUtf8(file.GetBuffer())));
    // Delete writes the file again.
    pool->m_tableParameters->selectRow(1);
    QTest::mouseClick(pool->m_buttonDelete, Qt::LeftButton);
    ASSERT_EQ(pool->m_tableParameters->rowCount(), 1);

    // A new run reads what the last one left.
    application.reset();
    Launch();
    ASSERT_EQ(BfGetConfiguration()->GetParameterPoolCount(), 1);
    Show(Kpx("other.kpx"));
    ASSERT_TRUE(Perform("receiveParameterPool", kBmTagParameterPool));
    pool = controller->ParameterPool();
    ASSERT_EQ(pool->m_tableParameters->rowCount(), 1);
    EXPECT_EQ(pool->m_tableParameters->item(0, 0)->text(), QStringLiteral("Evening look"));
    // And its set still applies.
    pool->m_tableParameters->selectRow(0);
    QTest::mouseClick(pool->m_buttonApply, Qt::LeftButton);
    EXPECT_TRUE(SpinUntil([&] { return stack->ViewDevelopment()->GetExposure() == 240; }));
}

TEST(ParameterPoolStoreTest, AMissingFileAddsNothingAndBrokenEntriesAreSkipped)
{
    QTemporaryDir folder;
    BfConfiguration configuration;
    const XpStringT<char> path((folder.path() + QStringLiteral("/ParameterPool.xml")).toUtf8().constData());
    EXPECT_EQ(BmLoadParameterPool(&configuration, path), 0);
    EXPECT_FALSE(BmSaveParameterPool(configuration, XpStringT<char>("")));

    // Two sets written, then the second spoilt by hand and a third counted
    // that is not there.
    for (const char* name : {"One", "Two"}) {
        BfDevelopmentParameters set;
        set.SetName(XpStringT<char>(name));
        std::shared_ptr<XpIniDict> entry(XpIniDict::Create(), [](XpIniDict* dict) { XpIniDict::Delete(dict); });
        ASSERT_EQ(set.Save(entry.get()), 0);
        configuration.AddParameterPoolEntry(entry);
    }
    ASSERT_TRUE(BmSaveParameterPool(configuration, path));
    BfConfiguration again;
    ASSERT_EQ(BmLoadParameterPool(&again, path), 2);

    XpIniDict* file = XpIniDict::Create();
    ASSERT_EQ(file->Load(path.GetBuffer()), 0);
    ASSERT_EQ(file->Remove("ParameterPool_1"), 0);
    ASSERT_EQ(file->Add("ParameterPool_1", kXpIniTypeString, 0), 0);
    ASSERT_EQ(file->Get("ParameterPoolCount")->SetInt(3), 0);
    ASSERT_EQ(file->Save(path.GetBuffer()), 0);
    XpIniDict::Delete(file);
    BfConfiguration spoilt;
    EXPECT_EQ(BmLoadParameterPool(&spoilt, path), 1);
    ASSERT_EQ(spoilt.GetParameterPoolCount(), 1);
    BfDevelopmentParameters first;
    ASSERT_EQ(first.Load(const_cast<XpIniDict*>(spoilt.GetParameterPoolEntry(0).get())), 0);
    EXPECT_STREQ(first.GetName().GetBuffer(), "One");
}

// A pool file that no longer loads holds sets the pool does not have: it is
// found at start, when the pool is read, and the user told at once, with
// the file. What has bytes goes aside with them (a FIFO is renamed, never
// read) and the next save writes a sound file in its place; a folder or an
// unreadable file stays as it is, and saving fails without a second word.
TEST(ParameterPoolStoreTest, AFileThatDoesNotLoadIsToldWhenThePoolIsRead)
{
    QTemporaryDir folder;
    const QString file = folder.path() + QStringLiteral("/ParameterPool.xml");
    const XpStringT<char> path(file.toUtf8().constData());
    const QByteArray damaged = "<?xml version=\"1.0\"?><plist><dict><key>ParameterPool_0</key><dict>";
    const auto write = [&](const QByteArray& bytes) {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    };
    const struct {
        const char* name;
        std::function<void()> make;
        bool setAside;
    } cases[] = {
        {"cut short", [&] { write(damaged); }, true},
        {"garbled", [&] { write(QByteArray("\0\xff not a property list", 22)); }, true},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path.GetBuffer(), 0600), 0); }, true},
        {"a link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", path.GetBuffer()), 0); }, true},
        {"a folder", [&] { ASSERT_TRUE(QDir().mkdir(file)); }, false},
        {"unreadable", [&] {
             write(damaged);
             ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::Permissions()));
         }, false},
    };
    std::vector<XpSettingsFileNotice> told;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "unreadable" && geteuid() == 0) continue;  // the superuser reads it
        for (const auto& old : std::filesystem::directory_iterator(folder.path().toStdString()))
            std::filesystem::remove_all(old.path());
        c.make();
        told.clear();
        // A listener of its own: each file is told once while one listens.
        XpSetSettingsFileListener([&](const XpSettingsFileNotice& notice) { told.push_back(notice); });
        BfConfiguration configuration;
        EXPECT_EQ(BmLoadParameterPool(&configuration, path), 0);
        ASSERT_EQ(told.size(), 1u);
        EXPECT_STREQ(told[0].path.GetBuffer(), path.GetBuffer());
        const QStringList kept = QDir(folder.path()).entryList({QStringLiteral("ParameterPool.xml.damaged-*")},
                                                                QDir::AllEntries | QDir::System);
        if (c.setAside) {
            EXPECT_EQ(told[0].kind, XpSettingsFileNotice::kSetAside);
            ASSERT_EQ(kept.size(), 1);
            EXPECT_EQ(QString::fromUtf8(told[0].other.GetBuffer()), folder.path() + QLatin1Char('/') + kept.front());
            if (std::string(c.name) == "cut short") {
                QFile keptFile(folder.path() + QLatin1Char('/') + kept.front());
                ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
                EXPECT_EQ(keptFile.readAll(), damaged);
            }
        } else {
            EXPECT_EQ(told[0].kind, XpSettingsFileNotice::kUnusable);
            EXPECT_TRUE(kept.isEmpty());
        }
        EXPECT_EQ(BmSaveParameterPool(configuration, path), c.setAside);
        EXPECT_EQ(told.size(), 1u) << "told once";
        XpIniDict* written = XpIniDict::Create();
        EXPECT_EQ(written->Load(path.GetBuffer()) == 0, c.setAside) << "a sound pool file took its place";
        XpIniDict::Delete(written);
        QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        XpSetSettingsFileListener({});
    }
}

// ------------------------------------------------------------- cursors

TEST_F(EditPanels, TheToneCurveAndGrayPickingShowOurOwnCursors)
{
    Launch();
    Show(Kpx("photo.kpx"));
    AddVersion();
    auto* palette = stack->Palette(BmPaletteRowOf("toneCurve"));
    ASSERT_NE(palette, nullptr);
    ToneCurveView* curve = FindChild<ToneCurveView>(palette);
    ASSERT_NE(curve, nullptr);
    if (BmWidgetView* frame = stack->Frame(BmPaletteRowOf("toneCurve")); frame && frame->isClose()) frame->closePanel(nullptr);
    ASSERT_TRUE(SpinUntil([&] { return curve->isVisible() && curve->isEnabled(); }))
        << curve->isVisible() << curve->isEnabled() << curve->isVisibleTo(palette) << palette->isVisible()
        << palette->isEnabled();
    const auto same = [](const QCursor& shown, int index) {
        return shown.shape() == Qt::BitmapCursor &&
               shown.pixmap().toImage() == BmCursorShape(index).pixmap().toImage() &&
               shown.hotSpot() == BmCursorShape(index).hotSpot();
    };
    // A press on the curve takes hold of a point: the closed hand; letting
    // go leaves the open hand over it.
    const QPoint middle(curve->width() / 2, curve->height() / 2);
    QTest::mousePress(curve, Qt::LeftButton, {}, middle);
    EXPECT_EQ(curve->Editor().CursorIndex(), DevToneCurveEditor::kClosedHand);
    EXPECT_TRUE(same(curve->cursor(), kBmCursorHandClose));
    QTest::mouseRelease(curve, Qt::LeftButton, {}, middle);
    EXPECT_EQ(curve->Editor().CursorIndex(), DevToneCurveEditor::kOpenHand);
    EXPECT_TRUE(same(curve->cursor(), kBmCursorHandOpen));
    SaveArtefact(curve->cursor().pixmap(), QStringLiteral("tone-curve-cursor"));

    // Gray picking: the image view takes the pipette, and the area cross.
    BmView* image = nullptr;
    for (QObject* child : window->findChildren<QObject*>())
        if (auto* view = dynamic_cast<BmView*>(child); view && view->isVisible()) image = view;
    ASSERT_NE(image, nullptr);
    // The opening develop ends first: its start fits the picture to the
    // window, and a zoom change ends any picking (on a busy machine it could
    // come after the clicks below).
    ASSERT_TRUE(SpinUntil([&] {
        const XpSharedPtr<BfPixmap> shown = image->MainImage();
        return shown && shown->GetTileArray()->IsAllRendered() && image->IsRenderComplete();
    }));
    // The gray point mode opens the picking buttons.
    auto* wb = Palette<DevWhiteBalancePaletteView>("whiteBalance");
    wb->m_radioGrayPoint->click();
    ASSERT_TRUE(wb->m_buttonGrayPoint->isEnabled() && wb->m_buttonGrayArea->isEnabled());
    wb->m_buttonGrayPoint->click();
    EXPECT_TRUE(SpinUntil([&] { return same(image->cursor(), kBmCursorColorPickup); }));
    wb->m_buttonGrayArea->click();
    EXPECT_TRUE(SpinUntil([&] { return same(image->cursor(), kBmCursorAreaSelect); }));
    SaveArtefact(image->cursor().pixmap(), QStringLiteral("gray-picking-cursor"));
    wb->m_buttonGrayArea->click();
    EXPECT_TRUE(SpinUntil([&] { return same(image->cursor(), kBmCursorHandOpen); }));
}

}  // namespace

// ---------------------------------------------------------- white balance

namespace {

// What the white-balance palette should show for the document's stored set.
struct WhiteBalanceShown {
    bool asShot = false, temperature = false;
    QString kelvin;
};

}  // namespace

TEST_F(EditPanels, TheWhiteBalancePaletteFollowsStepsThatChangeEverythingAtOnce)
{
    Launch();
    Show(Kpx("source.kpx"));
    AddVersion();
    auto* wb = Palette<DevWhiteBalancePaletteView>("whiteBalance");
    ASSERT_NE(wb, nullptr);
    BfViewDevelopment* view = stack->ViewDevelopment();
    const auto stored = [&] {
        const XpSharedPtr<BfDocument> shown = document->GetBfDocument();
        shown->LockRead();
        const BfDevelopmentParameters parameters = shown->GetImage(0)->GetDevelopmentParameters();
        shown->UnlockRead();
        return *parameters.GetUserParameter();
    };
    // The radio of a stored mode: 1 camera, 2 colour temperature, 3 gray
    // point, the rest presets.
    const auto radioOf = [](int32_t mode) { return mode >= 1 && mode <= 3 ? mode - 1 : 3; };
    const auto shows = [&](int32_t mode, int32_t kelvin) {
        return wb->m_radioAsShot->isChecked() == (mode == 0) && wb->m_radioColorTemp->isChecked() == (mode == 1) &&
               wb->FindTextField(kBfDevColorTemperature)->text() == QStringLiteral("%1K").arg(kelvin);
    };
    // The palette agrees with the document's own set, whatever the view's copy says.
    const auto agrees = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_TRUE(SpinUntil(
            [&] {
                const vexo_quenor::QnUserParameter set = stored();
                const int32_t mode = radioOf(set.WhiteBalanceMode);
                return view->GetWhiteBalanceModeIndex() == mode && view->GetColorTemperature() == set.ColorTemperature &&
                       shows(mode, set.ColorTemperature);
            },
            10000))
            << wb->FindTextField(kBfDevColorTemperature)->text().toStdString() << " stored "
            << stored().ColorTemperature << " stored mode " << stored().WhiteBalanceMode << " view's radio "
            << view->GetWhiteBalanceModeIndex() << " shown as shot " << wb->m_radioAsShot->isChecked();
    };
    agrees("opened");
    const int32_t ownMode = view->GetWhiteBalanceModeIndex();
    const int32_t ownKelvin = stored().ColorTemperature;
    const int32_t before = document->GetBfDocument()->GetCommandHistory()->GetUndoCount();

    // 6000 K by colour temperature, then copied.
    wb->m_radioColorTemp->click();
    view->ApplyDevelopment();
    view->SetColorTemperature(6000);
    view->ApplyDevelopment();
    agrees("6000 K");

    ASSERT_EQ(view->GetWhiteBalanceModeIndex(), 1);
    ASSERT_TRUE(Perform("receiveEditCopy", 0));
    // Back to as shot: one step.
    wb->m_radioAsShot->click();
    view->ApplyDevelopment();
    agrees("as shot again");

    EXPECT_EQ(view->GetWhiteBalanceModeIndex(), 0);

    // Pasted: the whole set in one step.
    ASSERT_TRUE(Perform("receiveEditPaste", 0));
    agrees("pasted");
    EXPECT_EQ(view->GetWhiteBalanceModeIndex(), 1);
    // Undone and redone in several steps at once: back to the picture's own
    // white balance, then forward to the camera setting with 6000 K kept from
    // the temperature chosen before (shown, with the row off: the last
    // temperature is kept for when the user picks it again).
    const int32_t steps = document->GetBfDocument()->GetCommandHistory()->GetUndoCount() - before;
    ASSERT_GE(steps, 3);
    ASSERT_EQ(BfDocumentController::Get()->MultiUndo(document->GetBfDocument(), steps), 0);
    agrees("all undone");
    EXPECT_EQ(view->GetWhiteBalanceModeIndex(), ownMode);
    EXPECT_EQ(stored().ColorTemperature, ownKelvin);
    ASSERT_EQ(BfDocumentController::Get()->MultiRedo(document->GetBfDocument(), steps - 1), 0);
    agrees("redone up to the camera setting");
    EXPECT_EQ(view->GetWhiteBalanceModeIndex(), 0);
    // The row's state follows the values on the palette's next update.
    EXPECT_TRUE(SpinUntil([&] { return !wb->FindSlider(kBfDevColorTemperature)->isEnabled(); }));
    ASSERT_EQ(BfDocumentController::Get()->MultiRedo(document->GetBfDocument(), 1), 0);
    agrees("pasted again");
    EXPECT_EQ(view->GetWhiteBalanceModeIndex(), 1);

    // The as-shot version and back: each switch brings its version's set.
    auto* versions = FindChild<DevVersionPaletteView>(window);
    ASSERT_NE(versions, nullptr);
    ASSERT_GE(versions->NumberOfRows(), 2);
    const int own = versions->m_versionList->currentRow();
    versions->m_versionList->selectRow(0);
    agrees("as-shot version");
    versions->m_versionList->selectRow(own);
    agrees("own version again");
    EXPECT_EQ(view->GetWhiteBalanceModeIndex(), 1);

    // Another picture takes the pasted set.
    Show(Kpx("target.kpx"));
    agrees("other picture");
    AddVersion();
    ASSERT_TRUE(Perform("receiveEditPaste", 0));
    agrees("pasted into the other picture");
    SaveArtefact(wb, QStringLiteral("white-balance-after-paste"));
}
