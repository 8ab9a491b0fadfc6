// Saving the edit window's picture: Save in place and beside a QM2 source,
// Save As and Export through the save panel and its accessory view, the
// choices remembered in "ExportParameter.xml", failed writes, and the notice
// to the sibling browser's pipe.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <future>

#include "document/controller/BfDocumentController.h"
#include "document/document/BfRotateCommands.h"
#include "document/manager/BfDocumentManager.h"
#include "document/view/BfViewDevelopment.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "output/writer/BfDocumentWriterImpl.h"
#include "platform/files/XpPath.h"
#include "tests/support/KpxFixtureBuilder.h"
#include "tests/support/ReadOnlyPath.h"
#include "tests/support/TiffPictureWriter.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/edit/BmTabSlipView.h"
#include "ui/edit/BmTabView.h"
#include "ui/core/ToolbarButton.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"
#include "ui/kit/KitTags.h"
#include "ui/core/ApplicationController.h"
#include "ui/core/BmApplication.h"
#include "ui/core/BmDocumentController.h"
#include "ui/shell/BmDocumentSave.h"
#include "ui/shell/BmEditDocument.h"
#include "ui/core/BmMessageDialog.h"
#include "ui/core/BmTabStrip.h"
#include "ui/shell/BmToolbars.h"
#include "ui/shell/BmWindowController.h"
#include "ui/shell/SavePanelView.h"

using tavrin::uitest::RunTool;
using tavrin::uitest::SpinUntil;

namespace {

QByteArray Read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

ino_t Inode(const QString& path)
{
    struct stat status{};
    return stat(path.toUtf8().constData(), &status) == 0 ? status.st_ino : 0;
}

// The reading end of the sibling browser's pipe, as that program holds it.
class PipeReader {
public:
    PipeReader()
    {
        const XpStringT<char> path = BmSaveNoticePipePath();
        (void)XpGetSpecialFolder(kXpFolderTemporary, true);
        EXPECT_EQ(mkfifo(path.GetBuffer(), 0600), 0);
        m_fd = open(path.GetBuffer(), O_RDONLY | O_NONBLOCK);
        EXPECT_GE(m_fd, 0);
    }
    ~PipeReader()
    {
        if (m_fd >= 0) close(m_fd);
        unlink(BmSaveNoticePipePath().GetBuffer());
    }
    // What was written so far (the notices arrive before the save returns).
    QByteArray Take()
    {
        QByteArray bytes;
        char buffer[1024];
        ssize_t got = 0;
        while ((got = read(m_fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, got);
        return bytes;
    }

private:
    int m_fd = -1;
};

// The notice for a path: "/" and the blank percent-encoded, the query, the
// terminating zero.
QByteArray Notice(const QString& path)
{
    QByteArray encoded = path.toUtf8();
    encoded.replace("/", "%2F").replace(" ", "%20");
    return encoded + "?Command=2&Version=-1" + QByteArray(1, '\0');
}

class SaveExportTest : public tavrin::uitest::ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        KitSetClock(&clock);
        application = std::make_unique<BmApplication>();
        ASSERT_TRUE(application->Launch({}));
        // The one-time notices about JPEG and TIFF files were answered before.
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        BfRememberPromptAnswer("OpenTIFFFileAtFirst", true);
        document = dynamic_cast<BmEditDocument*>(application->DocumentController()->CurrentDoc());
        ASSERT_NE(document, nullptr);
        controller = document->GetWindowController();
        ASSERT_NE(controller, nullptr);
    }

    void TearDown() override
    {
        application.reset();
        KitSetClock(nullptr);
        ShellFixture::TearDown();
    }

    QString Pictures(const QString& name) const { return QString::fromStdString(Path("pictures/")) + name; }

    QString Write(const QString& name, const std::vector<uint8_t>& bytes)
    {
        const QString path = Pictures(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }

    QString Raw(const QString& name)
    {
        vexo_quenor::fixture::KpxFixture built;
        std::string why;
        EXPECT_TRUE(vexo_quenor::fixture::BuildKpxFixture(vexo_quenor::fixture::ReferenceKpxRecipe(64, 48), built, &why))
            << why;
        return Write(name, built.bytes);
    }

    // A small uncompressed RGB TIFF picture.
    QString Tiff(const QString& name, uint16_t bits = 8)
    {
        vexo_quenor::fixture::TiffPictureRecipe recipe;
        recipe.width = 40;
        recipe.height = 30;
        recipe.bitsPerSample = bits;
        recipe.compression = 1;
        recipe.photometric = 2;
        recipe.planarConfiguration = 1;
        return Write(name, vexo_quenor::fixture::MakeTiffPicture(recipe));
    }

    // The shown picture is developed for display, as the image view asks.
    void Develop()
    {
        const XpSharedPtr<BfDocument> shown = document->GetBfDocument();
        bfPixmapRequest request;
        request.colorCode = BfDocumentController::GetDisplayColorCode(shown);
        BfDocumentController::Get()->RequestDisplayPixmap(shown, request, false);
        ASSERT_TRUE(SpinUntil([&] { return shown->IsImageAvailable(); }));
    }

    // Opens the file in the edit mode, waits for its picture and edits it.
    void OpenEdited(const QString& path)
    {
        ASSERT_TRUE(document->ReadFromFileLocal(path, {}))
            << (fakes.alerts.shown.empty() ? std::string() : (fakes.alerts.shown.back().message + fakes.alerts.shown.back().informative).toStdString());
        controller->ChangeViewMode(3, false);
        ASSERT_EQ(BfGetViewMode(), 3);
        Develop();
        BfExecuteCommand(XpSharedPtr<BfCommand>(new BfCommandRotateRight90(document->GetBfDocument())));
        ASSERT_TRUE(SpinUntil([&] { return document->IsChangeMarked(); }));
    }

    QString Shown() const
    {
        const XpSharedPtr<BfDocument> shown = document->GetBfDocument();
        return shown ? QString::fromUtf8(shown->GetDocumentPath().GetBuffer()) : QString();
    }

    QStringList Tabs() const
    {
        QStringList paths;
        const auto* strip = static_cast<BmTabView*>(controller->GetTabView());
        for (int i = 0; i < strip->GetTabCount(); ++i) paths.push_back(strip->GetTabByIndex(i)->getOrgPath());
        return paths;
    }

    bool Perform(const char* action, int tag)
    {
        return application->Commands().Perform(KitCommand{action, tag, nullptr});
    }

    // Closing the shown picture asks to save it while it holds edits; the
    // question is answered No.
    bool CloseAsksToSave()
    {
        const size_t before = fakes.alerts.shown.size();
        fakes.alerts.Answer(1);
        application->Delegate()->ReceiveClose();
        return fakes.alerts.shown.size() == before + 1 && Shown().isEmpty();
    }

    // The "ExportParameters" entry of the remembered choices, read by Python.
    QString StoredChoices()
    {
        const QString file = QString::fromUtf8(SavePanelView::ParameterFilePath().GetBuffer());
        return RunTool("python3", {"-c",
                                   "import plistlib,sys; p=plistlib.load(open(sys.argv[1],'rb'))['ExportParameters'];"
                                   "print(p['Type'], p['ColorSpace'], p['BitCount'], p['Quality'])",
                                   file})
            .trimmed();
    }

    KitTestClock clock;
    KitFakeServices fakes;
    std::unique_ptr<BmApplication> application;
    BmEditDocument* document = nullptr;
    BmWindowController* controller = nullptr;
};

// What a JPEG or TIFF file holds, as djpeg and tiffinfo read it.
QString JpegSize(const QString& path)
{
    const QStringList header = RunTool("djpeg", {"-pnm", path}).section(QLatin1Char('\n'), 1, 1).split(' ');
    return header.size() == 2 ? header[0] + QLatin1Char('x') + header[1] : QString();
}

int TiffBits(const QString& path)
{
    const QString info = RunTool("tiffinfo", {path});
    const int at = static_cast<int>(info.indexOf(QStringLiteral("Bits/Sample: ")));
    return at < 0 ? 0 : info.mid(at + 13).section(QLatin1Char('\n'), 0, 0).toInt();
}

TEST_F(SaveExportTest, SaveWritesThePictureInPlaceAndTellsThePipe)
{
    const QString picture = QString::fromStdString(Picture("my picture.jpg"));
    OpenEdited(picture);
    const QByteArray before = Read(picture);
    const ino_t inode = Inode(picture);
    PipeReader reader;

    fakes.alerts.Answer(0);  // Replace the original
    ASSERT_TRUE(Perform("saveDocument", 206));
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    const QByteArray after = Read(picture);
    EXPECT_TRUE(after.startsWith("\xFF\xD8"));
    EXPECT_NE(after, before);
    EXPECT_NE(Inode(picture), inode) << "replaced, not written over";
    EXPECT_EQ(QDir(QString::fromStdString(Path("pictures"))).entryList(QDir::Files).size(), 1) << "no temporary file";
    EXPECT_EQ(Shown(), picture);
    EXPECT_FALSE(document->IsDocumentEdited());
    EXPECT_FALSE(document->IsChangeMarked());
    EXPECT_EQ(reader.Take(), Notice(picture));
}

TEST_F(SaveExportTest, ATiffSourceKeepsItsBitDepthWhenSavedInPlace)
{
    for (const uint16_t bits : {uint16_t(8), uint16_t(16)}) {
        const QString picture = Tiff(QStringLiteral("depth%1.tif").arg(bits), bits);
        OpenEdited(picture);
        const size_t asked = fakes.alerts.shown.size();
        fakes.alerts.Answer(0);  // Replace the original
        ASSERT_TRUE(Perform("saveDocument", 206));
        EXPECT_EQ(fakes.alerts.shown.size(), asked + 1) << "a TIFF original is not replaced without a question";
        EXPECT_EQ(TiffBits(picture), bits);
        EXPECT_FALSE(document->IsDocumentEdited());
    }
}

// Save on a JPEG or TIFF writes the edit over the camera's original for
// good, so it asks first. Cancel (or closing the question) leaves all as it
// was; Save As... keeps the original; Replace writes over it, and with the
// box ticked it is not asked again until the settings dialog forgets the
// remembered answers. Closing the picture with Yes asks the same.
TEST_F(SaveExportTest, SavingAJpegAsksBeforeItReplacesTheOriginal)
{
    const QString picture = QString::fromStdString(Picture("camera.jpg"));
    OpenEdited(picture);
    const QByteArray original = Read(picture);
    PipeReader reader;

    for (const int button : {2, -1}) {  // Cancel, closed without a button
        fakes.alerts.Answer(button);
        ASSERT_TRUE(Perform("saveDocument", 206));
        ASSERT_FALSE(fakes.alerts.shown.empty());
        const KitAlert& asked = fakes.alerts.shown.back();
        EXPECT_EQ(asked.message, QStringLiteral("Replace the original?"));
        EXPECT_EQ(asked.buttons, (QStringList{"Replace", "Save As…", "Cancel"}));
        EXPECT_EQ(asked.checkText, QStringLiteral("Do not show this message again"));
        EXPECT_TRUE(asked.informative.contains(QStringLiteral("“camera.jpg”"))) << asked.informative.toStdString();
        EXPECT_EQ(Read(picture), original);
        EXPECT_TRUE(document->IsDocumentEdited());
    }
    EXPECT_EQ(fakes.alerts.shown.size(), 2u);
    EXPECT_TRUE(reader.Take().isEmpty());

    // Save As...: the edit goes to a new file and the original stays.
    fakes.alerts.Answer(1);
    fakes.files.Answer({Pictures("camera edited.jpg")});
    ASSERT_TRUE(Perform("saveDocument", 206));
    EXPECT_EQ(fakes.files.requests.size(), 1u);
    EXPECT_EQ(Read(picture), original);
    EXPECT_TRUE(Read(Pictures("camera edited.jpg")).startsWith("\xFF\xD8"));
    EXPECT_EQ(Shown(), Pictures("camera edited.jpg"));
    EXPECT_FALSE(document->IsDocumentEdited());
    EXPECT_EQ(reader.Take(), Notice(Pictures("camera edited.jpg")));

    // Replace with the box ticked: written over, and not asked the next time.
    OpenEdited(picture);
    fakes.alerts.Answer(0, true);
    const size_t askedBefore = fakes.alerts.shown.size();
    ASSERT_TRUE(Perform("saveDocument", 206));
    EXPECT_EQ(fakes.alerts.shown.size(), askedBefore + 1);
    const QByteArray replaced = Read(picture);
    EXPECT_NE(replaced, original);
    EXPECT_FALSE(document->IsDocumentEdited());
    BfExecuteCommand(XpSharedPtr<BfCommand>(new BfCommandRotateRight90(document->GetBfDocument())));
    ASSERT_TRUE(SpinUntil([&] { return document->IsChangeMarked(); }));
    ASSERT_TRUE(Perform("saveDocument", 206));
    EXPECT_EQ(fakes.alerts.shown.size(), askedBefore + 1) << "remembered";
    EXPECT_NE(Read(picture), replaced);

    // The settings dialog forgets it: closing with Yes asks again, and
    // Cancel there keeps the picture open and edited.
    BmResetRememberedAnswers();
    BfExecuteCommand(XpSharedPtr<BfCommand>(new BfCommandRotateRight90(document->GetBfDocument())));
    ASSERT_TRUE(SpinUntil([&] { return document->IsChangeMarked(); }));
    const QByteArray beforeClose = Read(picture);
    fakes.alerts.Answer(0);  // Yes, save the changes
    fakes.alerts.Answer(2);  // Cancel the replacing
    application->Delegate()->ReceiveClose();
    ASSERT_EQ(fakes.alerts.shown.size(), askedBefore + 3);
    EXPECT_EQ(fakes.alerts.shown.back().message, QStringLiteral("Replace the original?"));
    EXPECT_EQ(Read(picture), beforeClose);
    EXPECT_EQ(Shown(), picture);
    EXPECT_TRUE(document->IsDocumentEdited());
}

// A KPX keeps its raw data and takes the edit as a version: no question.
TEST_F(SaveExportTest, SavingAKpxAsksNothing)
{
    const QString source = Raw("raw.KPX");
    OpenEdited(source);
    const QByteArray before = Read(source);
    ASSERT_TRUE(Perform("saveDocument", 206));
    EXPECT_TRUE(fakes.alerts.shown.empty());
    EXPECT_NE(Read(source), before);
    EXPECT_FALSE(document->IsDocumentEdited());
}

// A picture opened and not edited, or whose edits were all undone, has nothing to save: the
// toolbar's Save is off, and so are File > Save and its key, and none of them, nor closing the
// picture, asks "Replace the original?" or writes anything (a KPX file takes no new version).
// Once edited, the same key saves it.
TEST_F(SaveExportTest, APictureWithoutEditsIsSavedByNoWay)
{
    QMainWindow* window = controller->Window();
    for (const QString& picture : {QString::fromStdString(Picture("as shot.jpg")), Raw("as shot.KPX")}) {
        SCOPED_TRACE(picture.toStdString());
        ASSERT_TRUE(document->ReadFromFileLocal(picture, {}));
        controller->ChangeViewMode(3, false);
        Develop();
        const QByteArray before = Read(picture);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        for (const bool undone : {false, true}) {
            SCOPED_TRACE(undone ? "edited, then undone" : "opened");
            if (undone) {
                BfExecuteCommand(XpSharedPtr<BfCommand>(new BfCommandRotateRight90(document->GetBfDocument())));
                ASSERT_TRUE(SpinUntil([&] { return controller->Toolbars()->ValidateTag(206); }));
                ASSERT_TRUE(Perform("receiveEditUndo", 301));
            }
            EXPECT_FALSE(controller->Toolbars()->ValidateTag(206));
            QAction* save = application->MenuBar()->FindAction(206);
            ASSERT_NE(save, nullptr);
            application->MenuBar()->ValidateAll();
            EXPECT_FALSE(save->isEnabled());
            EXPECT_FALSE(Perform("saveDocument", 206));
            QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
            document->SaveDocument();
            EXPECT_TRUE(fakes.alerts.shown.empty());
            EXPECT_EQ(Read(picture), before);
        }
        application->Delegate()->ReceiveCloseAllDocuments();
        EXPECT_TRUE(fakes.alerts.shown.empty());
        EXPECT_TRUE(Shown().isEmpty());
        EXPECT_EQ(Read(picture), before);
    }

    // Edited, the key saves it (the JPEG once Replace is chosen).
    const QString edited = QString::fromStdString(Picture("edited.jpg"));
    OpenEdited(edited);
    const QByteArray original = Read(edited);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    fakes.alerts.Answer(0);
    QTest::keyClick(window, Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].message, QStringLiteral("Replace the original?"));
    EXPECT_NE(Read(edited), original);
    EXPECT_FALSE(controller->Toolbars()->ValidateTag(206)) << "saved: nothing more to save";
}

TEST_F(SaveExportTest, AQm2SourceIsSavedBesideItAsANewKpxFile)
{
    const QString source = Raw("raw.QM2");
    const QString kpx = Pictures("raw.KPX");
    const QByteArray original = Read(source);
    // A file of the new name is there already.
    Write("raw.KPX", {'o', 'l', 'd'});
    chmod(source.toUtf8().constData(), 0640);
    OpenEdited(source);

    // Yes to the conversion, No to replacing "raw.KPX": nothing is written.
    fakes.alerts.Answer(0);
    fakes.alerts.Answer(1);
    ASSERT_TRUE(Perform("saveDocument", 206));
    ASSERT_EQ(fakes.alerts.shown.size(), 2u);
    EXPECT_TRUE(fakes.alerts.shown[0].informative.contains(QStringLiteral("KPX1.0/KPX2.0")));
    EXPECT_TRUE(fakes.alerts.shown[1].informative.contains(QStringLiteral("raw.KPX")));
    EXPECT_EQ(Read(kpx), QByteArray("old"));
    EXPECT_EQ(Shown(), source);
    EXPECT_TRUE(document->IsDocumentEdited());

    QFile::remove(kpx);
    fakes.alerts.Answer(0);
    ASSERT_TRUE(Perform("saveDocument", 206));
    ASSERT_TRUE(QFileInfo::exists(kpx));
    EXPECT_EQ(Read(source), original) << "the QM2 file stays as it was";
    EXPECT_EQ(Shown(), kpx);
    EXPECT_EQ(document->FileUrl(), kpx);
    EXPECT_EQ(Tabs(), QStringList{kpx});
    EXPECT_FALSE(document->IsDocumentEdited());
    EXPECT_EQ(QFileInfo(kpx).permissions(), QFileInfo(source).permissions()) << "the original's attributes";
}

TEST_F(SaveExportTest, SaveAsOfARawPictureRedirectsItAndItsExportDoesNot)
{
    const QString source = Raw("raw.KPX");
    OpenEdited(source);

    // Save As offers the KPX type alone, without size.
    bool onlyKpx = false;
    fakes.files.whileShown = [&](const KitFileRequest& request) {
        auto* view = static_cast<SavePanelView*>(request.accessory);
        onlyKpx = view->TypePopup()->count() == 1 && view->DocumentType() == 1 && !view->QualityPopup()->isEnabled() &&
                  !view->ColorSpacePopup()->isEnabled() && !view->Bit16()->isEnabled() &&
                  !view->ImageAreaPopup()->isEnabled() && view->WidthField()->isHidden();
    };
    fakes.files.Answer({Pictures("copy")});
    ASSERT_TRUE(Perform("saveDocumentAs", 207));
    EXPECT_TRUE(onlyKpx);
    const QString copy = Pictures("copy.KPX");
    ASSERT_TRUE(QFileInfo::exists(copy));
    EXPECT_EQ(Shown(), copy);
    EXPECT_EQ(Tabs(), QStringList{copy});
    EXPECT_FALSE(document->IsDocumentEdited());

    // Export offers JPEG and TIFF with their size; the document stays.
    bool jpegAndTiff = false;
    fakes.files.whileShown = [&](const KitFileRequest& request) {
        auto* view = static_cast<SavePanelView*>(request.accessory);
        jpegAndTiff = view->TypePopup()->count() == 2 && view->DocumentType() == 2 && !view->WidthField()->isHidden();
    };
    fakes.files.Answer({Pictures("out.jpg")});
    Develop();
    ASSERT_TRUE(Perform("clickMenuItem", 208));
    EXPECT_TRUE(jpegAndTiff);
    // Stored unturned; the turn is its orientation tag.
    EXPECT_EQ(JpegSize(Pictures("out.jpg")), QStringLiteral("64x48"));
    EXPECT_EQ(Shown(), copy);
}

// A typed extension of a type the panel offers chooses that type and the
// name stays as typed; any other name gets the chosen type's extension.
TEST_F(SaveExportTest, ATypedExtensionChoosesTheFileTypeAndIsNeverDoubled)
{
    OpenEdited(Raw("shown.KPX"));
    XpSharedPtr<BfDocument> shown = document->GetBfDocument();
    SavePanelView* view = document->SaveAccessoryView();
    const auto choose = [&](int type) {
        const int index = view->TypePopup()->findData(type);
        ASSERT_GE(index, 0);
        view->TypePopup()->setCurrentIndex(index);
        Q_EMIT view->TypePopup()->activated(index);
    };
    const struct {
        unsigned operation;  // 1 Save As (a raw picture: KPX only), 2 Export (JPEG or TIFF)
        int selected;        // the type chosen in the panel's list
        const char* typed;
        const char* written;
        int type;  // the type written
    } cases[] = {
        {2, 3, "a.jpg", "a.jpg", 2},          {2, 3, "b.JPEG", "b.JPEG", 2},       {2, 3, "c.jpe", "c.jpe", 2},
        {2, 3, "d.JfIf", "d.JfIf", 2},        {2, 2, "e.tif", "e.tif", 3},         {2, 2, "f.TIFF", "f.TIFF", 3},
        {2, 3, "g.tif", "g.tif", 3},          {2, 3, "h.png", "h.png.tif", 3},     {2, 2, "i", "i.jpg", 2},
        {2, 2, "j.kpx", "j.kpx.jpg", 2},      {2, 2, "k.jpg.x", "k.jpg.x.jpg", 2}, {2, 2, "l.jpg.d/m", "l.jpg.d/m.jpg", 2},
        {1, 1, "n.jpg", "n.jpg.KPX", 1},      {1, 1, "o.kpx", "o.kpx", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        view->Initialize(&shown, 1, c.operation);
        choose(c.selected);
        EXPECT_EQ(view->TakeChosenName(Pictures(QString::fromLatin1(c.typed))),
                  Pictures(QString::fromLatin1(c.written)));
        EXPECT_EQ(view->DocumentType(), c.type);
    }

    // Save As of a JPEG with TIFF still chosen from the last save: the typed
    // ".jpg" writes a JPEG of that name, the document follows it, and JPEG
    // is the type remembered.
    view->Initialize(&shown, 1, 2);
    choose(3);
    view->StoreParameter();
    const QString jpeg = QString::fromStdString(Picture("o2.jpg"));
    OpenEdited(jpeg);
    int offered = 0;
    fakes.files.whileShown = [&](const KitFileRequest& request) {
        offered = static_cast<SavePanelView*>(request.accessory)->DocumentType();
    };
    fakes.files.Answer({Pictures(QStringLiteral("o2-copy.jpg"))});
    ASSERT_TRUE(Perform("saveDocumentAs", 207));
    EXPECT_EQ(offered, 3);
    EXPECT_TRUE(Read(Pictures(QStringLiteral("o2-copy.jpg"))).startsWith("\xFF\xD8"));
    EXPECT_FALSE(QFileInfo::exists(Pictures(QStringLiteral("o2-copy.jpg.tif"))));
    EXPECT_EQ(Shown(), Pictures(QStringLiteral("o2-copy.jpg")));
    EXPECT_EQ(StoredChoices().section(QLatin1Char(' '), 0, 0), QStringLiteral("2"));
}

// Save As proposes the picture's own name with its extension spelled as the
// file spells it when the type stays: on a disk that tells letter case
// apart, "NAME.KPX" beside "NAME.kpx" is another file. Another type gets
// that type's extension.
TEST_F(SaveExportTest, SaveAsProposesTheOriginalsOwnSpellingOfItsExtension)
{
    const struct {
        QString source;
        const char* action;
        int tag;
        const char* proposed;
    } cases[] = {
        {Raw("lower.kpx"), "saveDocumentAs", 207, "lower.kpx"},
        {Raw("Mixed.Kpx"), "saveDocumentAs", 207, "Mixed.Kpx"},
        {Raw("UPPER.KPX"), "saveDocumentAs", 207, "UPPER.KPX"},
        {Raw("other.kpx"), "clickMenuItem", 208, "other.jpg"},  // an export: JPEG
        {QString::fromStdString(Picture("still.JPEG")), "saveDocumentAs", 207, "still.JPEG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.proposed);
        OpenEdited(c.source);
        QString proposed;
        fakes.files.whileShown = [&](const KitFileRequest& request) { proposed = request.fileName; };
        fakes.files.Answer({});
        (void)Perform(c.action, c.tag);
        EXPECT_EQ(proposed, QString::fromLatin1(c.proposed));
        EXPECT_EQ(Shown(), c.source) << "cancelled";
    }
}

// The real panel respells a name's extension to its filter's first pattern:
// it shows and returns the picture's own name and extension as the file
// spells them, for KPX, JPEG and TIFF pictures (TIFF chosen in the panel),
// and its filter lists either case.
TEST_F(SaveExportTest, TheRealPanelKeepsThePicturesOwnSpelling)
{
    const struct {
        QString source;
        bool chooseTiff;
        const char* shown;
        const char* filter;
    } cases[] = {
        {Raw("VX_0002.kpx"), false, "VX_0002.kpx", "KPX (*.kpx *.KPX)"},
        {Raw("VX_0003.KPX"), false, "VX_0003.KPX", "KPX (*.KPX *.kpx)"},
        {QString::fromStdString(Picture("shot.jpg")), false, "shot.jpg", "JPEG (*.jpg *.JPG)"},
        {QString::fromStdString(Picture("SHOT.JPG")), false, "SHOT.JPG", "JPEG (*.JPG *.jpg)"},
        {Tiff("scan.tif"), true, "scan.tif", "TIFF (*.tif *.TIF)"},
        {Tiff("SCAN.TIF"), true, "SCAN.TIF", "TIFF (*.TIF *.tif)"},
    };
    KitSetFileDialogs(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        OpenEdited(c.source);
        QString shown, filter;
        QStringList returned;
        std::function<void()> look = [&] {
            auto* panel = qobject_cast<QFileDialog*>(KitModalWindow());
            if (!panel) {
                KitPostToMainThread(look);
                return;
            }
            if (c.chooseTiff)
                for (QWidget* child : panel->findChildren<QWidget*>())
                    if (auto* view = dynamic_cast<SavePanelView*>(child)) {
                        view->TypePopup()->setCurrentIndex(1);
                        Q_EMIT view->TypePopup()->activated(1);
                    }
            if (const auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) shown = name->text();
            filter = panel->selectedNameFilter();
            returned = panel->selectedFiles();
            panel->reject();
        };
        KitPostToMainThread(look);
        ASSERT_TRUE(Perform("saveDocumentAs", 207));
        EXPECT_EQ(shown.toStdString(), c.shown);
        EXPECT_EQ(returned.join(QLatin1Char('|')).toStdString(), Pictures(QString::fromLatin1(c.shown)).toStdString());
        EXPECT_EQ(filter.toStdString(), c.filter);
    }
    KitSetFileDialogs(&fakes.files);
}

// A name typed with a dot in it is not the name written: the type's extension
// is added ("party.v2" is written as "party.v2.jpg"). The real panel settles
// that name before it looks for a file there, and asks about the file it will
// write, once and in the program's words: No keeps the panel open and every
// file as it was, Yes writes that file and no other. A bare name takes the
// picture's own spelling of the extension.
TEST_F(SaveExportTest, TheRealPanelAsksAboutTheFileItWillWrite)
{
    const struct {
        QString source;
        int tag;              // 207 Save As, 208 Export
        const char* typed;
        const char* there;    // a picture in the folder before (null: none)
        int answer;           // to the question: 0 Yes, 1 No
        const char* asked;    // the file the question names (null: nothing asked)
        const char* written;  // the file written (null: none)
    } cases[] = {
        {QString::fromStdString(Picture("a.jpg")), 207, "party.v2", "party.v2.jpg", 1, "party.v2.jpg", nullptr},
        {QString::fromStdString(Picture("b.jpg")), 207, "party.v3", "party.v3.jpg", 0, "party.v3.jpg", "party.v3.jpg"},
        {QString::fromStdString(Picture("d.jpg")), 207, "photo.png", "photo.png", -1, nullptr, "photo.png.jpg"},
        {QString::fromStdString(Picture("e.jpg")), 207, "older.jpg", "older.jpg", 0, "older.jpg", "older.jpg"},
        {Raw("f.kpx"), 208, "party.v4", "party.v4.jpg", 1, "party.v4.jpg", nullptr},
        {Raw("g.kpx"), 207, "roll", nullptr, -1, nullptr, "roll.kpx"},
        {QString::fromStdString(Picture("H.JPG")), 207, "card", nullptr, -1, nullptr, "card.JPG"},
    };
    KitSetFileDialogs(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        OpenEdited(c.source);
        const QByteArray thereBefore = c.there ? Read(QString::fromStdString(Picture(c.there))) : QByteArray();
        const auto files = [&] {
            QStringList names = QDir(Pictures(QString())).entryList(QDir::Files | QDir::Hidden);
            names.sort();
            return names;
        };
        const QStringList before = files();
        const size_t alertsBefore = fakes.alerts.shown.size();
        if (c.answer >= 0) fakes.alerts.Answer(c.answer);
        bool stayedOpen = false;
        std::function<void()> type = [&] {
            auto* panel = qobject_cast<QFileDialog*>(KitModalWindow());
            if (!panel) {
                KitPostToMainThread(type);
                return;
            }
            // Typing into the name field takes the list's selection (the
            // proposed name) away.
            if (auto* list = panel->findChild<QAbstractItemView*>(QStringLiteral("listView"))) list->clearSelection();
            panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(QString::fromLatin1(c.typed));
            panel->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Save)->click();
            stayedOpen = panel->isVisible();
            if (stayedOpen) panel->reject();
        };
        KitPostToMainThread(type);
        (void)Perform(c.tag == 207 ? "saveDocumentAs" : "clickMenuItem", c.tag);

        QStringList asked;
        for (size_t i = alertsBefore; i < fakes.alerts.shown.size(); ++i)
            asked << fakes.alerts.shown[i].informative;
        EXPECT_EQ(asked.join(QLatin1Char('|')).toStdString(),
                  c.asked ? "The file \u201C" + std::string(c.asked) + "\u201D already exists. Do you want to replace it?"
                          : std::string());
        EXPECT_EQ(stayedOpen, c.written == nullptr);
        QStringList expected = before;
        if (c.written && !expected.contains(QString::fromLatin1(c.written))) expected << QString::fromLatin1(c.written);
        expected.sort();
        EXPECT_EQ(files().join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString())
            << "only the file asked about is written";
        if (c.there && (!c.written || std::strcmp(c.there, c.written) != 0)) {
            EXPECT_EQ(Read(Pictures(QString::fromLatin1(c.there))), thereBefore) << c.there;
        }
        if (c.written) {
            const QByteArray written = Read(Pictures(QString::fromLatin1(c.written)));
            EXPECT_NE(written, thereBefore);
            EXPECT_TRUE(written.startsWith(c.tag == 207 && c.source.endsWith(QStringLiteral(".kpx"))
                                               ? QByteArray("II")
                                               : QByteArray("\xFF\xD8")))
                << written.left(4).toHex().toStdString();
            EXPECT_EQ(Shown().toStdString(),
                      (c.tag == 207 ? Pictures(QString::fromLatin1(c.written)) : c.source).toStdString());
        } else {
            EXPECT_EQ(Shown().toStdString(), c.source.toStdString());
        }
    }
    KitSetFileDialogs(&fakes.files);
}

TEST_F(SaveExportTest, ExportIsOffUntilThePictureIsOnTheScreenAndThenItsKeyActs)
{
    const QString picture = Raw("settling.KPX");
    ASSERT_TRUE(document->ReadFromFileLocal(picture, {}));
    controller->ChangeViewMode(3, false);
    QMainWindow* window = controller->Window();
    ToolbarButton* exportButton = nullptr;
    for (QWidget* child : window->findChildren<QWidget*>())
        if (auto* button = dynamic_cast<ToolbarButton*>(child); button && KitTag(button) == 208) exportButton = button;
    ASSERT_NE(exportButton, nullptr);

    // The picture not on the screen yet (its first develop still running):
    // an export would do nothing, so the command and its button are off.
    const XpSharedPtr<BfDocument> shown = document->GetBfDocument();
    (void)shown->StopAllDevelopments();
    shown->SetImageAvailable(false);
    controller->Toolbars()->ValidateVisibleItems();
    EXPECT_FALSE(application->Commands().Validate(KitCommand{"clickMenuItem", 208, nullptr}).enabled);
    EXPECT_FALSE(exportButton->isEnabled());
    tavrin::uitest::SaveArtefact(window, QStringLiteral("export-off-while-developing"));

    // Once it is there the button comes on, and Ctrl+E typed where the
    // keyboard's focus is opens the save panel.
    Develop();
    ASSERT_TRUE(SpinUntil([&] { return exportButton->isEnabled(); }));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QWidget* focus = QApplication::focusWidget();
    const size_t panels = fakes.files.requests.size();
    QTest::keyClick(focus && focus->window() == window ? focus : window, Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(fakes.files.requests.size(), panels + 1);
}

// Edit > Crop and Straighten... and its toolbar button follow one rule:
// off for a picture under 200 pixels a side.
TEST_F(SaveExportTest, CropAndStraightenInTheMenuFollowsTheToolbarsRule)
{
    QMainWindow* window = controller->Window();
    const struct {
        const char* name;
        int width, height;
        bool on;
    } cases[] = {{"small.jpg", 150, 120, false}, {"narrow.jpg", 199, 400, false}, {"enough.jpg", 200, 200, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vexo_quenor::fixture::JpegFixtureRecipe recipe;
        recipe.width = c.width;
        recipe.height = c.height;
        recipe.quality = 90;
        const QString picture = Write(QString::fromLatin1(c.name), vexo_quenor::fixture::EncodeJpeg(recipe));
        ASSERT_TRUE(document->ReadFromFileLocal(picture, {}));
        controller->ChangeViewMode(3, false);
        Develop();
        controller->Toolbars()->ValidateVisibleItems();
        ToolbarButton* crop = nullptr;
        for (QWidget* child : window->findChildren<QWidget*>())
            if (auto* button = dynamic_cast<ToolbarButton*>(child); button && KitTag(button) == 323) crop = button;
        ASSERT_NE(crop, nullptr);
        EXPECT_EQ(crop->isEnabled(), c.on);
        EXPECT_EQ(application->Commands().Validate(KitCommand{"receiveEditCropAndInc", 323, nullptr}).enabled, c.on);
    }
}

TEST_F(SaveExportTest, ExportRemembersTheChoicesAndWritesTheTypedSize)
{
    // Export is a raw picture's command.
    const QString picture = Raw("shown.KPX");  // 64 x 48
    OpenEdited(picture);

    // TIFF, 16 bits, Adobe RGB.
    fakes.files.whileShown = [](const KitFileRequest& request) {
        auto* view = static_cast<SavePanelView*>(request.accessory);
        view->TypePopup()->setCurrentIndex(1);
        Q_EMIT view->TypePopup()->activated(1);
        view->Bit16()->click();
        view->ColorSpacePopup()->setCurrentIndex(1);
        Q_EMIT view->ColorSpacePopup()->activated(1);
    };
    fakes.files.Answer({Pictures("deep")});
    ASSERT_TRUE(Perform("clickMenuItem", 208));
    ASSERT_TRUE(QFileInfo::exists(Pictures("deep.tif")));
    EXPECT_EQ(TiffBits(Pictures("deep.tif")), 16);
    EXPECT_EQ(StoredChoices(), QStringLiteral("3 2 16 2"));

    // The next showing starts from them, but with the picture's own colour
    // space; JPEG at the lowest quality and a typed width.
    struct Offered {
        int type = 0, space = 0, bits = 0;
    } shown;
    QStringList typed;
    fakes.files.whileShown = [&](const KitFileRequest& request) {
        auto* view = static_cast<SavePanelView*>(request.accessory);
        shown = {view->DocumentType(), view->ColorSpace(), view->BitCount()};
        view->TypePopup()->setCurrentIndex(0);
        Q_EMIT view->TypePopup()->activated(0);
        view->QualityPopup()->setCurrentIndex(0);
        Q_EMIT view->QualityPopup()->activated(0);
        QLineEdit* width = view->WidthField();
        for (const char* keys : {"12a3", "99999", "24"}) {
            width->clear();
            QTest::keyClicks(width, QString::fromLatin1(keys));
            typed.push_back(width->text() + QLatin1Char('x') + view->HeightField()->text());
        }
    };
    fakes.files.Answer({Pictures("small.jpg")});
    ASSERT_TRUE(Perform("clickMenuItem", 208));
    EXPECT_EQ(shown.type, 3);
    EXPECT_EQ(shown.space, 1);
    EXPECT_EQ(shown.bits, 16);
    // Digits only, 10000 at most, the height in proportion (rotated: 48 x 64).
    EXPECT_EQ(typed, (QStringList{"123x164", "10000x13333", "24x32"}));
    // Stored unturned: 32 x 24 with the turn in its orientation tag.
    EXPECT_EQ(JpegSize(Pictures("small.jpg")), QStringLiteral("32x24"));
    EXPECT_EQ(StoredChoices(), QStringLiteral("2 1 16 0"));
    EXPECT_EQ(Shown(), picture) << "an export leaves the document on its file";
}

TEST_F(SaveExportTest, TheImageAreaOffersWhatThePictureHasAndATrimmedPictureIsExportedTrimmed)
{
    const auto areas = [](const SavePanelView* view) {
        QStringList items;
        for (int i = 0; i < view->ImageAreaPopup()->count(); ++i) items.push_back(view->ImageAreaPopup()->itemText(i));
        return items;
    };
    struct Offered {
        QStringList areas;
        bool sizeEditable = true;
        QString size;
    } offered;
    fakes.files.whileShown = [&](const KitFileRequest& request) {
        auto* view = static_cast<SavePanelView*>(request.accessory);
        offered = {areas(view), view->WidthField()->isEnabled(),
                   view->WidthField()->text() + QLatin1Char('x') + view->HeightField()->text()};
    };

    // A JPEG picture has no aspect class: the whole picture only.
    const QString jpeg = QString::fromStdString(Picture("plain.jpg"));
    OpenEdited(jpeg);
    fakes.files.Answer({Pictures("plain-copy.jpg")});
    ASSERT_TRUE(Perform("saveDocumentAs", 207));
    EXPECT_EQ(offered.areas, QStringList{QStringLiteral("Whole picture")});

    // A raw picture carries an aspect class (3:2 here), which offers the
    // 16:9 entry, and its recorded area (the development area widened by
    // one, as the raw reader keeps it) differs from the picture's, which
    // offers the trimmed area. Untrimmed, the size fields show the whole
    // picture at its shown size (turned) and the file holds all of it.
    const QString picture = Raw("shown.KPX");  // 64 x 48
    OpenEdited(picture);
    fakes.files.Answer({Pictures("whole.jpg")});
    ASSERT_TRUE(Perform("clickMenuItem", 208));
    EXPECT_EQ(offered.areas, (QStringList{QStringLiteral("Whole picture"), QStringLiteral("Trimmed area"),
                                          QStringLiteral("16:9 area")}));
    EXPECT_TRUE(offered.sizeEditable);
    EXPECT_EQ(offered.size, QStringLiteral("48x64"));
    EXPECT_EQ(JpegSize(Pictures("whole.jpg")), QStringLiteral("64x48"));

    // Trimmed to 30 x 40 of the shown (turned) picture: the size fields show
    // the trimmed size and cannot be edited, and the file holds the trimmed
    // picture (stored unturned).
    BfViewDevelopment* development = application->GetBfViewDevelopment();
    ASSERT_NE(development, nullptr);
    ASSERT_EQ(development->GetDocument<BfDocument>().get(), document->GetBfDocument().get());
    _tagTrimmingInclinationStatus trim;
    trim.trimming = true;
    trim.rect = XpRectTemplate<long>(6, 10, 36, 50);
    development->SetTrimAndInclination(trim);
    ASSERT_TRUE(SpinUntil([&] { return development->GetTrimAndInclination().trimming; }));
    Develop();
    fakes.files.Answer({Pictures("trimmed.jpg")});
    ASSERT_TRUE(Perform("clickMenuItem", 208));
    EXPECT_FALSE(offered.sizeEditable);
    EXPECT_EQ(offered.size, QStringLiteral("30x40"));
    EXPECT_EQ(JpegSize(Pictures("trimmed.jpg")), QStringLiteral("40x30"));

    // TIFF as well.
    fakes.files.whileShown = [](const KitFileRequest& request) {
        auto* view = static_cast<SavePanelView*>(request.accessory);
        view->TypePopup()->setCurrentIndex(1);
        Q_EMIT view->TypePopup()->activated(1);
    };
    fakes.files.Answer({Pictures("trimmed.tif")});
    ASSERT_TRUE(Perform("clickMenuItem", 208));
    const QString info = RunTool("tiffinfo", {Pictures("trimmed.tif")});
    EXPECT_TRUE(info.contains(QStringLiteral("Image Width: 40 Image Length: 30"))) << info.toStdString();
}

TEST_F(SaveExportTest, SavingOverAPictureOpenInAnotherTabIsRefused)
{
    const QString a = QString::fromStdString(Picture("a.jpg"));
    const QString b = QString::fromStdString(Picture("b.jpg"));
    ASSERT_TRUE(document->ReadFromFileLocal(a, {}));
    OpenEdited(b);
    const QByteArray before = Read(a);
    fakes.files.Answer({a});
    fakes.alerts.Answer(0);
    ASSERT_TRUE(Perform("saveDocumentAs", 207));
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_TRUE(fakes.alerts.shown[0].informative.contains(QStringLiteral("a.jpg")));
    EXPECT_EQ(Read(a), before);
    EXPECT_EQ(Tabs(), (QStringList{a, b}));
    EXPECT_EQ(Shown(), b);
}

// A writer that fails is a failed save: no redirect, no notice, the files
// as they were, and closing still asks to save.
TEST_F(SaveExportTest, AWriteIntoAReadOnlyFolderFails)
{
    const QString picture = QString::fromStdString(Picture("shown.jpg"));
    OpenEdited(picture);
    const QByteArray before = Read(picture);
    const std::string locked = Path("pictures/locked");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(locked)));
    PipeReader reader;
    {
        tavrin::fixture::ReadOnlyPath readOnly(locked);
        ASSERT_TRUE(readOnly.Ok());
        fakes.files.Answer({QString::fromStdString(locked + "/copy.jpg")});
        ASSERT_TRUE(Perform("saveDocumentAs", 207));
        // The folder stays locked until the failure is told: a writer that
        // finished after the lock was lifted would succeed instead.
        ASSERT_TRUE(SpinUntil([&] { return !fakes.alerts.shown.empty(); }));
    }
    // The message says that saving failed, where and why.
    const QString told = fakes.alerts.shown.back().message;
    EXPECT_TRUE(told.startsWith(QStringLiteral("“copy.jpg” could not be saved in the folder “%1”: ")
                                    .arg(QString::fromStdString(locked))))
        << told.toStdString();
    EXPECT_TRUE(told.endsWith(QStringLiteral("the folder is locked.")) ||
                told.endsWith(QStringLiteral("you do not have permission to write in the folder.")))
        << told.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(locked + "/copy.jpg")));
    EXPECT_TRUE(QDir(QString::fromStdString(locked)).isEmpty());
    EXPECT_EQ(Shown(), picture);
    EXPECT_EQ(Read(picture), before);
    EXPECT_TRUE(document->IsDocumentEdited());
    EXPECT_TRUE(reader.Take().isEmpty());
    EXPECT_TRUE(CloseAsksToSave());
}

TEST_F(SaveExportTest, AWriteThatRunsOutOfRoomFails)
{
    const QString picture = QString::fromStdString(Picture("shown.jpg"));
    OpenEdited(picture);
    const QByteArray before = Read(picture);
    PipeReader reader;
    // A file system that is full after a few bytes: writes beyond the limit
    // fail with EFBIG instead of raising SIGXFSZ.
    struct rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    tight.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    fakes.alerts.Answer(0);  // Replace the original
    const bool performed = Perform("saveDocument", 206);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(performed);

    EXPECT_EQ(Read(picture), before);
    EXPECT_EQ(QDir(QString::fromStdString(Path("pictures"))).entryList(QDir::Files).size(), 1) << "no temporary file";
    EXPECT_TRUE(document->IsDocumentEdited());
    EXPECT_TRUE(reader.Take().isEmpty());
    // The failure comes as a prompt of its own, which may reach the screen
    // only after the progress window has gone. A save that takes longer than
    // the usage counts wait before they are written (a busy machine) finds the
    // disk full for them too, which is told in a message about their file.
    const auto aboutTheSave = [&] {
        std::vector<KitAlert> alerts;
        for (const KitAlert& alert : fakes.alerts.shown)
            if (!alert.message.contains(QLatin1String("TAVStatisticsInfo"))) alerts.push_back(alert);
        return alerts;
    };
    ASSERT_TRUE(SpinUntil([&] { return aboutTheSave().size() >= 2; }));
    ASSERT_EQ(aboutTheSave().size(), 2u);
    EXPECT_EQ(aboutTheSave()[1].message,
              QStringLiteral("“shown.jpg” could not be saved in the folder “%1”: there is not enough room left on the disk.")
                  .arg(QString::fromStdString(Path("pictures"))));
    EXPECT_TRUE(CloseAsksToSave());
}

// A picture locked against changes: saving over it fails and says so,
// before "Replace the original?" is asked.
TEST_F(SaveExportTest, SavingOverALockedFileSaysWhy)
{
    const QString picture = QString::fromStdString(Picture("locked.jpg"));
    OpenEdited(picture);
    const QByteArray before = Read(picture);
    {
        tavrin::fixture::ReadOnlyPath readOnly(picture.toStdString());
        ASSERT_TRUE(readOnly.Ok());
        ASSERT_TRUE(Perform("saveDocument", 206));
    }
    EXPECT_EQ(Read(picture), before);
    EXPECT_TRUE(document->IsDocumentEdited());
    ASSERT_TRUE(SpinUntil([&] { return !fakes.alerts.shown.empty(); }));
    QTest::qWait(20);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    const QString told = fakes.alerts.shown[0].message;
    const QString where = QStringLiteral("“locked.jpg” could not be saved in the folder “%1”: ").arg(QString::fromStdString(Path("pictures")));
    EXPECT_TRUE(told == where + QStringLiteral("the file is locked.") ||
                told == where + QStringLiteral("you do not have permission to change the file."))
        << told.toStdString();
}

// A save that cannot succeed says so in its own words (file, folder,
// cause) and asks nothing first: the picture's folder gone (a card taken
// out), its file gone, its folder read-only, and Save As into a folder that
// went away while the panel was up.
TEST_F(SaveExportTest, ASaveThatCannotSucceedSaysWhereAndWhyBeforeAskingAnything)
{
    const QString where = QString::fromStdString(Path("pictures"));
    const QString inPlace = QStringLiteral("\u201C%1\u201D could not be saved in the folder \u201C%2\u201D: %3");

    // The folder gone: moved away under the open picture.
    const QString card = where + QStringLiteral("/card");
    ASSERT_TRUE(QDir().mkpath(card));
    const QString onCard = card + QStringLiteral("/DSC_0001.jpg");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(Picture("card source.jpg")), onCard));
    OpenEdited(onCard);
    ASSERT_TRUE(QDir().rename(card, where + QStringLiteral("/card-elsewhere")));
    ASSERT_TRUE(Perform("saveDocument", 206));
    ASSERT_TRUE(SpinUntil([&] { return !fakes.alerts.shown.empty(); }));
    QTest::qWait(20);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].message,
              inPlace.arg(QStringLiteral("DSC_0001.jpg"), card, QStringLiteral("the folder does not exist.")));
    EXPECT_TRUE(document->IsDocumentEdited());
    EXPECT_FALSE(QFileInfo::exists(card));

    // The file gone, its folder still there.
    fakes.alerts.shown.clear();
    const QString gone = QString::fromStdString(Picture("gone.jpg"));
    OpenEdited(gone);
    ASSERT_TRUE(QFile::remove(gone));
    ASSERT_TRUE(Perform("saveDocument", 206));
    ASSERT_TRUE(SpinUntil([&] { return !fakes.alerts.shown.empty(); }));
    QTest::qWait(20);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].message.toStdString(),
              inPlace.arg(QStringLiteral("gone.jpg"), where, QStringLiteral("its file \u201Cgone.jpg\u201D no longer exists."))
                  .toStdString());
    EXPECT_FALSE(QFileInfo::exists(gone));

    // A folder that may not be written in: told before "Replace the original?".
    fakes.alerts.shown.clear();
    const QString lockedFolder = where + QStringLiteral("/locked");
    ASSERT_TRUE(QDir().mkpath(lockedFolder));
    const QString inLocked = lockedFolder + QStringLiteral("/shown.jpg");
    ASSERT_TRUE(QFile::copy(QString::fromStdString(Picture("locked source.jpg")), inLocked));
    OpenEdited(inLocked);
    const QByteArray before = Read(inLocked);
    {
        tavrin::fixture::ReadOnlyPath readOnly(lockedFolder.toStdString());
        ASSERT_TRUE(readOnly.Ok());
        ASSERT_TRUE(Perform("saveDocument", 206));
    }
    ASSERT_TRUE(SpinUntil([&] { return !fakes.alerts.shown.empty(); }));
    QTest::qWait(20);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    const QString told = fakes.alerts.shown[0].message;
    EXPECT_TRUE(told == inPlace.arg(QStringLiteral("shown.jpg"), lockedFolder, QStringLiteral("the folder is locked.")) ||
                told == inPlace.arg(QStringLiteral("shown.jpg"), lockedFolder,
                                    QStringLiteral("you do not have permission to write in the folder.")))
        << told.toStdString();
    EXPECT_EQ(Read(inLocked), before);
    EXPECT_TRUE(document->IsDocumentEdited());

    // Save As into a folder that is not there: told, nothing made.
    fakes.alerts.shown.clear();
    const QString missing = where + QStringLiteral("/unplugged");
    fakes.files.Answer({missing + QStringLiteral("/copy.jpg")});
    ASSERT_TRUE(Perform("saveDocumentAs", 207));
    ASSERT_TRUE(SpinUntil([&] { return !fakes.alerts.shown.empty(); }));
    QTest::qWait(20);
    ASSERT_EQ(fakes.alerts.shown.size(), 1u);
    EXPECT_EQ(fakes.alerts.shown[0].informative,
              inPlace.arg(QStringLiteral("copy.jpg"), missing, QStringLiteral("the folder does not exist.")));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_EQ(Shown(), inLocked);
}

// The writer's first progress waits until the user has pressed Abort.
std::promise<void>* g_abortPressed = nullptr;
std::atomic<bool> g_abortArmed{false};

void PressAbortOnce(long)
{
    if (!g_abortArmed.exchange(false)) return;
    KitPostToMainThread([] {
        QWidget* dialog = KitModalWindow();
        auto* abort = dialog ? dialog->findChild<QPushButton*>(QStringLiteral("Abort")) : nullptr;
        EXPECT_NE(abort, nullptr);
        if (abort) abort->click();
        g_abortPressed->set_value();
    });
    g_abortPressed->get_future().wait();
}

TEST_F(SaveExportTest, AnAbortedSaveAsKeepsTheDocumentAndSendsNoNotice)
{
    const QString picture = QString::fromStdString(Picture("shown.jpg"));
    OpenEdited(picture);
    PipeReader reader;
    std::promise<void> pressed;
    g_abortPressed = &pressed;
    g_abortArmed = true;
    BfDocumentWriterTesting::SetProgressHook(PressAbortOnce);
    fakes.files.Answer({Pictures("copy.jpg")});
    const bool performed = Perform("saveDocumentAs", 207);
    BfDocumentWriterTesting::SetProgressHook(nullptr);
    g_abortPressed = nullptr;
    ASSERT_TRUE(performed);
    EXPECT_FALSE(g_abortArmed.load()) << "the writer reported progress";
    EXPECT_TRUE(document->IsSaveAborted());
    EXPECT_EQ(Shown(), picture);
    EXPECT_TRUE(document->IsDocumentEdited());
    EXPECT_TRUE(reader.Take().isEmpty());
}

TEST_F(SaveExportTest, TheNoticeGoesOnlyToAPipeThatAReaderHolds)
{
    const XpStringT<char> pipe = BmSaveNoticePipePath();
    const QString pipePath = QString::fromUtf8(pipe.GetBuffer());
    const XpStringT<char> saved("/p/a b.KPX");
    EXPECT_EQ(QByteArray(BmSaveNoticeText(saved).GetBuffer()), QByteArray("%2Fp%2Fa%20b.KPX?Command=2&Version=-1"));

    // Nothing there: nothing sent, nothing made.
    EXPECT_FALSE(BmSendSaveNotice(saved));
    EXPECT_FALSE(QFileInfo::exists(pipePath));

    // A regular file planted at the pipe's path is not written.
    {
        QFile planted(pipePath);
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write("planted");
    }
    EXPECT_FALSE(BmSendSaveNotice(saved));
    EXPECT_EQ(Read(pipePath), QByteArray("planted"));
    QFile::remove(pipePath);

    // Nor is the file a link planted there points to.
    const QString target = QString::fromStdString(Path("target"));
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("target");
    }
    ASSERT_EQ(symlink(target.toUtf8().constData(), pipe.GetBuffer()), 0);
    EXPECT_FALSE(BmSendSaveNotice(saved));
    EXPECT_EQ(Read(target), QByteArray("target"));
    EXPECT_TRUE(QFileInfo(pipePath).isSymLink());
    QFile::remove(pipePath);

    PipeReader reader;
    EXPECT_TRUE(BmSendSaveNotice(saved));
    EXPECT_EQ(reader.Take(), Notice(QStringLiteral("/p/a b.KPX")));
}

TEST_F(SaveExportTest, TheSavePanelShowsItsAccessoryView)
{
    const QString picture = Raw("shown.KPX");
    OpenEdited(picture);
    // The real panel, looked at and cancelled once it is up.
    KitSetFileDialogs(nullptr);
    QString title, filter;
    std::function<void()> look = [&] {
        auto* panel = qobject_cast<QFileDialog*>(KitModalWindow());
        if (!panel) {
            KitPostToMainThread(look);
            return;
        }
        SavePanelView* view = nullptr;
        for (QWidget* child : panel->findChildren<QWidget*>())
            if (!view) view = dynamic_cast<SavePanelView*>(child);
        if (view) {
            // TIFF chosen in the panel: the panel follows.
            view->TypePopup()->setCurrentIndex(1);
            Q_EMIT view->TypePopup()->activated(1);
        }
        title = panel->windowTitle();
        filter = panel->selectedNameFilter();
        panel->resize(900, 620);
        tavrin::uitest::SaveArtefact(panel, QStringLiteral("save-panel-with-accessory"));
        panel->reject();
    };
    KitPostToMainThread(look);
    ASSERT_TRUE(Perform("clickMenuItem", 208));
    KitSetFileDialogs(&fakes.files);
    EXPECT_EQ(title, QStringLiteral("Develop and Save")) << "a raw picture's export";
    EXPECT_EQ(filter, QStringLiteral("TIFF (*.tif *.TIF)"));
    EXPECT_EQ(QDir(QString::fromStdString(Path("pictures"))).entryList(QDir::Files).size(), 1) << "cancelled";
}

}  // namespace
