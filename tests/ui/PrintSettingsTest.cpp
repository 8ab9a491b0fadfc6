// Printing and the settings dialog, in the running application: pages
// printed to PDF files (checked with pdfinfo: page count, size and
// orientation), the print dialog's printers and remembered keys, and the
// settings tabs loading and writing the configuration (Cancel writes
// nothing, OK only what was touched, and nothing at all when a value cannot
// be stored).

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "browser/folder/BcFolderViewController.h"
#include "browser/items/BcThumbnailItem.h"
#include "framework/app/BfApplication.h"
#include "framework/app/BfPromptAnswer.h"
#include "framework/config/BfConfiguration.h"
#include "services/notices/BfServiceSettings.h"
#include "tests/support/JpegFixtureWriter.h"
#include "tests/ui/KitTestSupport.h"
#include "tests/ui/ShellTestSupport.h"
#include "ui/edit/print/PrintDialogController.h"
#include "ui/edit/print/PrintDialogPreviewView.h"
#include "ui/edit/settings/ColorManagementTab.h"
#include "ui/edit/settings/RegisteredApplicationTab.h"
#include "ui/edit/settings/SettingsDialogController.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/core/BmApplication.h"

using tavrin::uitest::RunTool;
using tavrin::uitest::SaveArtefact;
using tavrin::uitest::SpinUntil;

namespace {

// Both parts stay zero when pdfinfo prints no matching line, so a PDF that is absent or cannot be
// read fails the page and size checks instead of passing on leftover values.
struct PdfFacts {
    int pages = 0;
    double width = 0, height = 0;  // of the first page, in points
};

// What pdfinfo reads from the file.
PdfFacts ReadPdf(const QString& path)
{
    PdfFacts facts;
    // The facts come from pdfinfo's text output. A line such as "Pages: 2" gives 2, and "Page
    // size: 595.28 x 841.89 pts (A4)" gives the width and the height in that order.
    const QString out = RunTool("pdfinfo", {path});
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(out);
    if (pages.hasMatch()) facts.pages = pages.captured(1).toInt();
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(out);
    if (size.hasMatch()) {
        facts.width = size.captured(1).toDouble();
        facts.height = size.captured(2).toDouble();
    }
    return facts;
}

// Runs until the print's worker ended, as the progress window would.
class WaitingProgress : public IPrintProgress {
public:
    void Begin(int loopCount) override { loops = loopCount; }
    void PagePrinted(const QString& name) override { names.push_back(name); }
    void End() override { ended = true; }
    // The print reports from its worker, so the event loop has to keep turning here until End
    // arrives. Nothing resets the flag, so one object serves one print; a second RunModal would
    // find the print already ended.
    bool RunModal() override { return SpinUntil([this] { return ended; }); }

    int loops = 0;
    QStringList names;
    bool ended = false;
};

// Gives each test a launched application with fake services, plus helpers that write JPEG files,
// build thumbnail items and snapshot the configuration. Files land below the fixture's own Path,
// and a helper called twice with the same name overwrites the earlier file.
class PrintSettingsTest : public tavrin::uitest::ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        // A failed launch is fatal here, so googletest skips the test body; TearDown still runs.
        ASSERT_TRUE(application.Launch());
    }
    void TearDown() override
    {
        // The thumbnails are released while the application still runs, and the base fixture goes
        // last, the reverse of SetUp.
        items.clear();
        application.Shutdown();
        ShellFixture::TearDown();
    }

    // Writes an encoded JPEG into the pictures folder and returns its full path. The name is used
    // as given, whatever its extension, which lets a test make a JPEG that claims to be something
    // else.
    std::string Jpeg(const std::string& name, int width, int height)
    {
        vexo_quenor::fixture::JpegFixtureRecipe recipe;
        recipe.width = width;
        recipe.height = height;
        recipe.quality = 90;
        const std::vector<uint8_t> bytes = vexo_quenor::fixture::EncodeJpeg(recipe);
        const std::string path = Path("pictures/" + name);
        QFile file(QString::fromStdString(path));
        // EXPECT and not ASSERT, because googletest's ASSERT macros can only be used in functions
        // that return void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The local QFile flushes and closes as the function returns, so the bytes are on disk
        // before a caller uses the path.
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }
    // Makes count thumbnails named IMG_1000.JPG, IMG_1001.JPG and so on, each with a real file and
    // the same shooting facts. The returned list holds weak references only; the fixture's items
    // vector owns the thumbnails until TearDown, also when a test calls this more than once.
    BcItemRefList Items(int count, int width, int height)
    {
        BcItemRefList refs;
        for (int i = 0; i < count; ++i) {
            XpSharedPtr<BcThumbnailItem> item(new BcThumbnailItem(nullptr, nullptr, i));
            item->SetPath(Jpeg("IMG_" + std::to_string(1000 + i) + ".JPG", width, height).c_str());
            BcPropertyMap facts;
            facts["Date taken"] = "2026:12:15  09:30:00";  // as the loader keeps it
            facts["Model Name"] = "Vexo T-1";
            facts["Lens Name"] = "24-70mm";
            facts["Shutter Speed"] = "1/250";
            facts["Aperture"] = "F5.6";
            facts["Exposure bias"] = "+0.3";
            facts["ISO speed rating"] = "200";
            item->SetProperties(facts);
            // Ratings cycle through 0 to 5 and labels through 0 to 15, so sixteen items show every
            // rating at least twice and each label once.
            item->SetRating(i % 6, false, true, false);
            item->SetLabel(i % 16, true, false);
            // Without this strong reference the item would die at the end of the loop pass and the
            // weak one returned to the caller would already be empty.
            items.push_back(item);
            refs.push_back(XpWeakPtr<BcThumbnailItem>(item));
        }
        return refs;
    }
    // Only builds the path; the file exists once a print has written it.
    QString Pdf(const std::string& name) const { return QString::fromStdString(Path(name)); }
    // The configuration as "config.xml" would hold it now.
    QStringList ConfigLines(const std::string& name)
    {
        // Each snapshot goes to the file name the caller gives, and saving must return 0 for the
        // lines to mean anything.
        const std::string path = Path(name);
        EXPECT_EQ(BfGetApplication()->SaveConfiguration(path.c_str()), 0);
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // Empty lines are kept by the split, so the same index means the same line in two
        // snapshots of equal length.
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    }

    // Members are destroyed in reverse order, so the fakes are built before the application and
    // outlive it.
    KitFakeServices fakes;
    BmApplication application;
    // Owns the thumbnails that the weak lists handed to the dialogs refer to.
    std::vector<XpSharedPtr<BcThumbnailItem>> items;
};

TEST_F(PrintSettingsTest, OneImagePrintsToAPdfPageOrientedByItsShape)
{
    // A square picture counts as landscape: only one that is taller than wide turns the page
    // upright.
    const struct {
        const char* name;
        int width, height;
        bool landscape;
    } cases[] = {{"wide", 96, 64, true}, {"tall", 64, 96, false}, {"square", 64, 64, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PrintDialogController> dialog = PrintDialogController::_createWindow();
        ASSERT_TRUE(dialog);
        dialog->setDocFileName(QString::fromStdString(Jpeg(std::string(c.name) + ".jpg", c.width, c.height)));
        // Button 0 is portrait and button 1 landscape.
        EXPECT_TRUE(dialog->orientationButton(c.landscape ? 1 : 0)->isChecked());
        // Nothing remembered yet: fill the page, colour management off.
        EXPECT_TRUE(dialog->printTypeButton(1)->isChecked());
        EXPECT_FALSE(dialog->colorManagementCheck()->isChecked());
        // Only the wide case is shown and saved, since the square one would write to the same
        // artefact name.
        if (c.landscape && c.width != c.height) {
            dialog->window()->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->window()));
            SaveArtefact(dialog->window(), QStringLiteral("print-dialog-single"));
        }
        const QString pdf = Pdf(std::string(c.name) + ".pdf");
        // With a path set, onPrint writes straight to it and opens no file panel.
        dialog->setPdfPath(pdf);
        dialog->onPrint();
        EXPECT_EQ(dialog->printedPages(), 1);
        const PdfFacts facts = ReadPdf(pdf);
        EXPECT_EQ(facts.pages, 1);
        // A4 in the orientation the dialog chose.
        EXPECT_NEAR(std::max(facts.width, facts.height), 841.9, 1.0);
        // A4 is 210 x 297 mm, which is 595.3 x 841.9 points at 72 to the inch. Taking the larger
        // and the smaller side makes the size check independent of the orientation, which the next
        // line checks alone.
        EXPECT_NEAR(std::min(facts.width, facts.height), 595.3, 1.0);
        EXPECT_EQ(facts.width > facts.height, c.landscape);
    }
}

TEST_F(PrintSettingsTest, TheEditWindowsDocumentPrintsDevelopedAtFullQuality)
{
    int32_t status = -1;
    // Goes through an open document rather than a file name, the way the dialog is started for a
    // picture that is being edited.
    const XpSharedPtr<BfDocument> document =
        BfDocumentController::Get()->OpenDocument(Jpeg("edited.jpg", 64, 96).c_str(), &status);
    ASSERT_TRUE(document);
    std::unique_ptr<PrintDialogController> dialog = PrintDialogController::_createWindow();
    dialog->_initialize(document);
    // The document is 64 wide and 96 high, so the dialog must choose portrait by itself, and the
    // printed page must then be taller than wide.
    EXPECT_TRUE(dialog->orientationButton(0)->isChecked());
    const QString pdf = Pdf("edited.pdf");
    dialog->setPdfPath(pdf);
    dialog->onPrint();
    EXPECT_EQ(dialog->printedPages(), 1);
    const PdfFacts facts = ReadPdf(pdf);
    EXPECT_EQ(facts.pages, 1);
    EXPECT_LT(facts.width, facts.height);
    // The dialog goes before the document is closed, so that it cannot refer to a closed document.
    dialog.reset();
    BfDocumentController::Get()->CloseDocument(document);
}

TEST_F(PrintSettingsTest, SixteenFilesMakeTwoLandscapeIndexSheets)
{
    std::unique_ptr<PrintDialogController> dialog = PrintDialogController::_createWindow();
    ASSERT_TRUE(dialog);
    // An empty list is refused with false, and the same dialog can still be given a proper list
    // afterwards.
    EXPECT_FALSE(dialog->_initializeWithList({}));
    // A sheet holds 15 thumbnails, so 16 files is the smallest number that spills onto a second
    // sheet.
    ASSERT_TRUE(dialog->_initializeWithList(Items(16, 60, 40)));
    EXPECT_TRUE(dialog->orientationButton(1)->isChecked());
    EXPECT_EQ(dialog->previewView()->pageCount(), 2);
    dialog->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->window()));
    // Grabbing the view makes it paint, so by now the thumbnails of the sheet on screen have been
    // loaded.
    const QImage screen = dialog->previewView()->grab().toImage();
    // The screen loads only the first sheet's thumbnails.
    EXPECT_EQ(dialog->previewView()->indexEntryCount(), 15);
    // More than eight colours tells drawn thumbnails from a sheet with nothing but paper and text.
    EXPECT_GT(tavrin::uitest::ColourCount(screen), 8);
    SaveArtefact(dialog->window(), QStringLiteral("print-dialog-index-sheet"));

    const QString pdf = Pdf("index.pdf");
    dialog->setPdfPath(pdf);
    dialog->onPrint();
    // Printing needs the second sheet too, so the sixteenth entry is loaded only now.
    EXPECT_EQ(dialog->previewView()->indexEntryCount(), 16);
    const PdfFacts facts = ReadPdf(pdf);
    EXPECT_EQ(facts.pages, 2);
    EXPECT_GT(facts.width, facts.height);
    // The sheets themselves, for people to look at.
    RunTool("pdftoppm", {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("40"), pdf,
                         QStringLiteral(TAVRIN_BINARY_DIR "/artefacts/print-index-sheet")});
}

// The name the PDF file panel proposes: visible in a file manager, without
// ':' (which some file systems refuse), never just ".pdf".
TEST_F(PrintSettingsTest, DefaultPdfNames)
{
    // A fixed day keeps the expected names independent of the clock.
    const QDate day(2026, 12, 16);
    // The rules the cases pin down: a title wins, keeps its own extension and gets no date;
    // otherwise the last part of the folder's path is used with the day. A leading dot is dropped
    // and ':' becomes '-', so "/photos/.12:30 shoot" gives "12-30 shoot_2026-12-16.pdf". The root
    // folder has no name of its own, so "Tavrin" stands in, and with neither title nor folder the
    // name is "Tavrin.pdf" without a day.
    const struct {
        const char* what;
        QString title, folder;
        QString name;
    } cases[] = {
        {"one picture", "IMG_1000.JPG", "", "IMG_1000.JPG.pdf"},
        {"several pictures", "", "/photos/Holiday", "Holiday_2026-12-16.pdf"},
        {"a folder with a colon and a dot", "", "/photos/.12:30 shoot", "12-30 shoot_2026-12-16.pdf"},
        {"the root folder", "", "/", "Tavrin_2026-12-16.pdf"},
        {"a hidden title", ".IMG.JPG", "", "IMG.JPG.pdf"},
        {"no title", "", "", "Tavrin.pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrintDialogController::DefaultPdfName(c.title, c.folder, day), c.name) << c.what;
}

// Without a path given, the panel proposes the folder's name and the day
// for several pictures and for index sheets.
TEST_F(PrintSettingsTest, TheFilePanelProposesTheFoldersNameAndTheDay)
{
    // Items writes its files into the folder "pictures", which is where the first half of the name
    // comes from.
    const QString expected =
        QStringLiteral("pictures_%1.pdf").arg(QDate::currentDate().toString(Qt::ISODate));
    for (const bool index : {false, true}) {
        SCOPED_TRACE(index ? "index sheets" : "several pictures");
        std::unique_ptr<PrintDialogController> dialog = PrintDialogController::_createWindow();
        ASSERT_TRUE(dialog);
        if (index)
            ASSERT_TRUE(dialog->_initializeWithList(Items(2, 60, 40)));
        else
            dialog->PluralPrint(Items(2, 60, 40));
        // The entry is looked up by its text, because its position depends on how many printers
        // are listed before it; findText gives -1 when it is missing.
        const int pdf = dialog->printerCombo()->findText(PrintDialogController::PdfPrinterName());
        ASSERT_GE(pdf, 0);
        dialog->onSelectPrinter(pdf);
        fakes.files.Answer({});  // cancelled: nothing printed
        // The fake keeps its requests from one pass to the next, so the check is for one more than
        // before and not for a fixed number.
        const size_t before = fakes.files.requests.size();
        dialog->onPrint();
        // Fatal on purpose: back() on an empty list would be undefined.
        ASSERT_EQ(fakes.files.requests.size(), before + 1);
        EXPECT_EQ(fakes.files.requests.back().fileName, expected);
        EXPECT_EQ(dialog->printedPages(), 0);
    }
}

// "Print to PDF" opens its file panel in the folder the browser shows, and
// the PDF is titled as its file is named, for one picture, several pictures
// and index sheets alike.
TEST_F(PrintSettingsTest, PrintToPdfOpensInTheBrowsedFolderAndTitlesThePdfAsItIsNamed)
{
    // The test needs SetCurrentFolder of the concrete class; the cast gives null, and the test
    // stops, if another controller is installed.
    auto* folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController());
    ASSERT_NE(folders, nullptr);
    const QString browsed = QString::fromStdString(Path("browsed"));
    // The browsed folder is a different one from "pictures", where the files lie, so the directory
    // check below can tell the browser's folder from the folder of the pictures.
    ASSERT_TRUE(QDir().mkpath(browsed));
    folders->SetCurrentFolder(Path("browsed").c_str());
    const QString day = QDate::currentDate().toString(Qt::ISODate);
    enum Mode { kOne, kSeveral, kIndex };
    const struct {
        const char* what;
        Mode mode;
        QString name;
    } cases[] = {
        {"one picture", kOne, QStringLiteral("IMG_1000.JPG.pdf")},
        {"several pictures", kSeveral, QStringLiteral("pictures_%1.pdf").arg(day)},
        {"index sheets", kIndex, QStringLiteral("pictures_%1.pdf").arg(day)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<PrintDialogController> dialog = PrintDialogController::_createWindow();
        ASSERT_TRUE(dialog);
        WaitingProgress progress;
        dialog->setProgress(&progress);
        // Called in every mode, because the single picture case needs the file IMG_1000.JPG that
        // this writes, even though it does not use the list.
        const BcItemRefList pictures = Items(2, 60, 40);
        if (c.mode == kOne)
            dialog->setDocFileName(QString::fromStdString(Path("pictures/IMG_1000.JPG")));
        else if (c.mode == kSeveral)
            dialog->PluralPrint(pictures);
        else
            ASSERT_TRUE(dialog->_initializeWithList(pictures));
        const int pdfPrinter = dialog->printerCombo()->findText(PrintDialogController::PdfPrinterName());
        ASSERT_GE(pdfPrinter, 0);
        dialog->onSelectPrinter(pdfPrinter);
        // The user takes the proposed name in the proposed folder.
        const QString pdf = browsed + QLatin1Char('/') + c.name;
        // The answer is queued before onPrint, since the panel opens and is answered inside that
        // call.
        fakes.files.Answer({pdf});
        const size_t before = fakes.files.requests.size();
        dialog->onPrint();
        ASSERT_EQ(fakes.files.requests.size(), before + 1);
        EXPECT_EQ(fakes.files.requests.back().directory, browsed);
        EXPECT_EQ(fakes.files.requests.back().fileName, c.name);
        EXPECT_GT(dialog->printedPages(), 0);
        const QString info = RunTool("pdfinfo", {pdf});
        const QRegularExpressionMatch title = QRegularExpression(QStringLiteral("Title:\\s+(.*)\\n")).match(info);
        ASSERT_TRUE(title.hasMatch()) << info.toStdString();
        // Only the last extension comes off: "IMG_1000.JPG.pdf" must be titled "IMG_1000.JPG",
        // which completeBaseName gives, while baseName would cut it to "IMG_1000".
        EXPECT_EQ(title.captured(1).trimmed(), QFileInfo(c.name).completeBaseName());
    }
}

TEST_F(PrintSettingsTest, SeveralImagesPrintOnePageEachIntoOneJob)
{
    std::unique_ptr<PrintDialogController> dialog = PrintDialogController::_createWindow();
    ASSERT_TRUE(dialog);
    // Stands in for the progress window and records what the print reports to it, so the test can
    // compare the announced count and the order of the names.
    WaitingProgress progress;
    dialog->setProgress(&progress);
    dialog->PluralPrint(Items(3, 64, 48));
    const QString pdf = Pdf("several.pdf");
    dialog->setPdfPath(pdf);
    dialog->onPrint();
    // The count announced at the start, the names reported on the way and the pages in the file
    // must all agree on three, in the order of the list.
    EXPECT_EQ(progress.loops, 3);
    EXPECT_EQ(progress.names, (QStringList{"IMG_1000.JPG", "IMG_1001.JPG", "IMG_1002.JPG"}));
    EXPECT_EQ(dialog->printedPages(), 3);
    EXPECT_FALSE(dialog->aborted());
    EXPECT_EQ(ReadPdf(pdf).pages, 3);
    // No print panel, no file panel: the path was given.
    EXPECT_TRUE(fakes.files.requests.empty());
}

// The printed pages of a several-images print follow the print type the
// preview shows: a tall picture fitted whole leaves white bands beside it,
// one that fills the page covers it from edge to edge.
TEST_F(PrintSettingsTest, SeveralImagesPrintAsThePreviewShowsFittedOrFilling)
{
    // Makes two plain red pictures of 32 x 96. At 1:3 they are much narrower than an A4 page at
    // about 1:1.41, so fitting and filling give clearly different pages.
    const auto solidItems = [&] {
        BcItemRefList refs;
        for (int i = 0; i < 2; ++i) {
            vexo_quenor::fixture::JpegFixtureRecipe recipe;
            recipe.width = 32;
            recipe.height = 96;
            recipe.quality = 95;
            // Three bytes for each pixel, red, green and blue: 32 x 96 pixels make 9216 bytes.
            for (int p = 0; p < recipe.width * recipe.height; ++p) recipe.pixels.insert(recipe.pixels.end(), {200, 40, 40});
            const std::vector<uint8_t> bytes = vexo_quenor::fixture::EncodeJpeg(recipe);
            const std::string path = Path("pictures/TALL_" + std::to_string(i) + ".JPG");
            QFile file(QString::fromStdString(path));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
            XpSharedPtr<BcThumbnailItem> item(new BcThumbnailItem(nullptr, nullptr, i));
            item->SetPath(path.c_str());
            // Kept by the fixture for the same reason as in Items: the list has only weak
            // references.
            items.push_back(item);
            refs.push_back(XpWeakPtr<BcThumbnailItem>(item));
        }
        return refs;
    };
    const struct {
        const char* name;
        int row;  // 0 fit the whole picture, 1 fill the page
        bool bands;
    } cases[] = {{"fit", 0, true}, {"fill", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PrintDialogController> dialog = PrintDialogController::_createWindow();
        ASSERT_TRUE(dialog);
        WaitingProgress progress;
        dialog->setProgress(&progress);
        dialog->PluralPrint(solidItems());
        // Each pass clicks its own row, so neither relies on the default or on what an earlier
        // dialog left behind.
        dialog->printTypeButton(c.row)->click();
        // The preview's print type is true for fitting the whole picture and false for filling the
        // page.
        EXPECT_EQ(dialog->previewView()->printType(), c.row == 0);
        dialog->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->window()));
        SaveArtefact(dialog->window(), QStringLiteral("print-dialog-several-") + QLatin1String(c.name));

        const QString pdf = Pdf(std::string("several-") + c.name + ".pdf");
        dialog->setPdfPath(pdf);
        dialog->onPrint();
        EXPECT_EQ(dialog->printedPages(), 2);
        ASSERT_EQ(ReadPdf(pdf).pages, 2);
        // Each page drawn at 20 dots an inch, for the test and for people to look at.
        for (int page = 1; page <= 2; ++page) {
            // With -singlefile pdftoppm adds no page number and writes exactly this name plus
            // ".png", which is why the picture can be opened by name below. The page number is put
            // in here so that the second page does not overwrite the first.
            const QString picture = QStringLiteral(TAVRIN_BINARY_DIR "/artefacts/print-several-%1-page%2")
                                        .arg(QLatin1String(c.name))
                                        .arg(page);
            RunTool("pdftoppm", {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("20"),
                                 QStringLiteral("-f"), QString::number(page), QStringLiteral("-l"),
                                 QString::number(page), QStringLiteral("-singlefile"), pdf, picture});
            const QImage printed(picture + QStringLiteral(".png"));
            // Reading pixels from a null image would be meaningless, so a failed conversion ends
            // the test here.
            ASSERT_FALSE(printed.isNull()) << page;
            // A tall page: the picture's middle is red either way; a tenth of
            // the width in from each side lies in a band only when fitted.
            const int y = printed.height() / 2;
            // The limits leave room for what JPEG coding and scaling do to 200, 40, 40. White
            // paper fails on its green and blue, although its red is high.
            const auto red = [&](int x) {
                const QColor colour = printed.pixelColor(x, y);
                return colour.red() > 150 && colour.green() < 100 && colour.blue() < 100;
            };
            EXPECT_LT(printed.width(), printed.height());
            EXPECT_TRUE(red(printed.width() / 2)) << page;
            // Leaving margins aside, a fitted 1:3 picture as high as the page takes about 47
            // percent of its width, which leaves some 26 percent white on each side. At 20 dots an
            // inch the page is about 165 pixels wide, so x = 16 lies well inside the left band,
            // and the mirrored spot inside the right one.
            EXPECT_EQ(red(printed.width() / 10), !c.bands) << page;
            EXPECT_EQ(red(printed.width() * 9 / 10), !c.bands) << page;
        }
    }
}

TEST_F(PrintSettingsTest, ThePrinterListAlwaysOffersPdfAndTheDialogRemembersItsChoices)
{
    // The printers are set before the dialog is created, so its list is filled from them.
    fakes.printers.names = {QStringLiteral("Office"), QStringLiteral("Studio")};
    fakes.printers.defaultName = QStringLiteral("Studio");
    const std::string picture = Jpeg("p.jpg", 48, 32);
    {
        std::unique_ptr<PrintDialogController> dialog = PrintDialogController::_createWindow();
        dialog->setDocFileName(QString::fromStdString(picture));
        QComboBox* printers = dialog->printerCombo();
        // Two printers and the PDF entry, which comes last at index 2; the default printer is
        // selected, not the first one.
        ASSERT_EQ(printers->count(), 3);
        EXPECT_EQ(printers->itemText(2), PrintDialogController::PdfPrinterName());
        EXPECT_EQ(printers->currentText(), QStringLiteral("Studio"));
        dialog->printTypeButton(0)->click();
        dialog->colorManagementCheck()->click();
        EXPECT_EQ(dialog->colorSpaceForPrint(), 2);
        dialog->window()->resize(700, 480);
        // The dialog is cancelled and nothing is printed, yet the print type, colour management
        // and window size must be there in the next dialog.
        dialog->onCancel();
    }
    fakes.printers.names.clear();
    fakes.printers.defaultName.clear();
    std::unique_ptr<PrintDialogController> dialog = PrintDialogController::_createWindow();
    dialog->setDocFileName(QString::fromStdString(picture));
    // With no printer installed the PDF entry is all that is left, and it must become the selected
    // one although "Studio" was selected before.
    EXPECT_EQ(dialog->printerCombo()->count(), 1);
    EXPECT_EQ(dialog->printerCombo()->currentText(), PrintDialogController::PdfPrinterName());
    EXPECT_TRUE(dialog->printTypeButton(0)->isChecked());
    EXPECT_TRUE(dialog->colorManagementCheck()->isChecked());
    EXPECT_EQ(dialog->window()->geometry(), QRect(0, 0, 700, 480));
    // "Print to PDF" asks where; a cancelled file panel prints nothing.
    fakes.files.Answer({});
    dialog->onPrint();
    // An absolute count works here, because the first dialog was cancelled without printing and so
    // asked for no file.
    EXPECT_EQ(fakes.files.requests.size(), 1u);
    EXPECT_EQ(dialog->printedPages(), 0);
}

// ------------------------------------------------------------------ settings

TEST_F(PrintSettingsTest, CancelWritesNothingAndOkOnlyWhatWasTouched)
{
    // The reference for both halves of the test: after Cancel the whole configuration must equal
    // it, and after OK it may differ in one line.
    const QStringList before = ConfigLines("before.xml");
    {
        std::unique_ptr<SettingsDialogController> dialog = SettingsDialogController::_create();
        ASSERT_TRUE(dialog);
        DevelopmentTab* tab = dialog->developmentTab();
        tab->m_checkUseOldEngine->click();
        tab->m_checkSendStatistics->click();
        dialog->receiveCancel();
        // The end code is 0 when the dialog was not accepted and 1 after a successful OK.
        EXPECT_EQ(dialog->endCode(), 0);
    }
    EXPECT_EQ(ConfigLines("cancelled.xml"), before);
    // The statistics consent is read back through its own loader, as a second check beside the
    // configuration lines.
    EXPECT_FALSE(BfLoadServiceSettings().sendStatistics);

    std::unique_ptr<SettingsDialogController> dialog = SettingsDialogController::_create();
    DevelopmentTab* tab = dialog->developmentTab();
    // The development start always opens on row 1.
    EXPECT_TRUE(tab->m_radioDevInitMode->button(1)->isChecked());
    // Button 0 turns the memory cache off and button 1 turns it on. Reading the current value
    // first makes sure the click changes something, whatever the default is.
    const bool cache = BfGetConfiguration()->GetUseMemoryCache();
    tab->m_radioMemoryMode->button(cache ? 0 : 1)->click();
    dialog->tabView()->setCurrentIndex(2);
    dialog->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->window()));
    SaveArtefact(dialog->window(), QStringLiteral("settings-development-tab"));
    dialog->receiveOk();
    EXPECT_EQ(dialog->endCode(), 1);
    EXPECT_EQ(BfGetConfiguration()->GetUseMemoryCache(), !cache);
    EXPECT_FALSE(BfGetConfiguration()->GetGlobalMabikiMode());
    const QStringList after = ConfigLines("after.xml");
    // Equal length is needed before comparing by index; with a line added or lost, everything
    // after it would count as changed.
    ASSERT_EQ(after.size(), before.size());
    QStringList changed;
    // A key stands on the line above its value, so a changed value is reported by the line before
    // it. This expects the first line of the file to stay the same, as it has no line above it.
    for (int i = 0; i < after.size(); ++i)
        if (after[i] != before[i]) changed << before[i - 1].trimmed();
    // One value line changed: the one after the memory-cache key.
    EXPECT_EQ(changed, QStringList{QStringLiteral("<key>UseMemoryCache</key>")});
}

TEST_F(PrintSettingsTest, ConsentSettingsAndRememberedAnswers)
{
    // Remembered before the dialog opens, so that the reset button has an answer to clear.
    BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
    std::unique_ptr<SettingsDialogController> dialog = SettingsDialogController::_create();
    DevelopmentTab* tab = dialog->developmentTab();
    // Both off until the user turns them on.
    EXPECT_FALSE(tab->m_checkSendStatistics->isChecked());
    EXPECT_FALSE(tab->m_checkFetchNotices->isChecked());
    tab->m_checkFetchNotices->click();
    // The click only notes the wish: the answer is still remembered right after it and is
    // forgotten by OK, like any other change in the dialog.
    tab->m_buttonResetAnswers->click();
    EXPECT_TRUE(BfIsPromptAnswerRemembered("OpenJPEGFileAtFirst")) << "only on OK";
    dialog->receiveOk();
    EXPECT_FALSE(BfIsPromptAnswerRemembered("OpenJPEGFileAtFirst"));
    const BfServiceSettings services = BfLoadServiceSettings();
    EXPECT_TRUE(services.fetchNotices);
    EXPECT_FALSE(services.sendStatistics);
}

TEST_F(PrintSettingsTest, TheSavedSettingsFolderIsMadeInTheHomeFolder)
{
    // The folder is derived from HOME, so pointing it into the test's own folder keeps the real
    // home folder untouched.
    environment.Set("HOME", Path("home"));
    QString folder;
    EXPECT_EQ(BmGetParameterSettingsFolder(&folder), 0);
    EXPECT_EQ(folder, QString::fromStdString(Path("home/Tavrin/Settings")));
    // The call makes the folder with its parents and does not just name it.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // A file in the way: the folder cannot be made.
    environment.Set("HOME", Path("pictures/blocked"));
    // The temporary QFile creates an empty file and closes it at the end of the statement. No
    // folder can be made below a plain file, whatever the user's rights, so the failure does not
    // depend on who runs the test.
    QFile(QString::fromStdString(Path("pictures/blocked"))).open(QIODevice::WriteOnly);
    EXPECT_NE(BmGetParameterSettingsFolder(&folder), 0);
}

TEST_F(PrintSettingsTest, RegisteredApplicationsKeepTheirLimits)
{
    // Starts from an empty list, so the indexes and the limit of three below are counted from
    // zero.
    BfGetConfiguration()->ClearRegisteredApplications();
    const std::string editor = Path("bin/editor.sh");
    {
        QFile file(QString::fromStdString(editor));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n");
    }
    const std::string notes = Path("pictures/notes.txt");
    QFile(QString::fromStdString(notes)).open(QIODevice::WriteOnly);
    // The execute bits make the script count as a program; notes.txt does not get them and is
    // refused further down.
    chmod(editor.c_str(), 0755);

    std::unique_ptr<SettingsDialogController> dialog = SettingsDialogController::_create();
    RegisteredApplicationTab* tab = dialog->registeredApplicationTab();
    RegisterApplicationSettingsWindow* detail = tab->detailWindow();
    // Adds one application through the detail window, as a user would.
    const auto add = [&](const std::function<void()>& fill) {
        QTimer::singleShot(0, detail, fill);
        tab->receiveAdd();
    };
    add([&] {
        // The browse button names the program; the empty name takes its title.
        fakes.files.Answer({QString::fromStdString(editor)});
        detail->receiveBrowse();
        EXPECT_EQ(detail->m_textName->text(), QStringLiteral("editor"));
        // Seventy characters go in and the field keeps the first sixty, which is also the length
        // that reaches the stored application.
        detail->m_textName->setText(QString(70, QLatin1Char('n')));
        EXPECT_EQ(detail->m_textName->text().size(), 60);
        // TIFF: the bit depth instead of the quality.
        detail->m_popupType->setCurrentIndex(1);
        detail->receivePopupType();
        EXPECT_FALSE(detail->m_popupQuality->isEnabled());
        EXPECT_TRUE(detail->m_radioBitCount->button(1)->isEnabled());
        detail->m_radioBitCount->button(1)->click();
        detail->receiveOk();
    });
    ASSERT_EQ(tab->applications().size(), 1u);
    // The popup's row and the stored type are different numbers: row 1 is kept as type 3. Likewise
    // button 1 of the bit depth is kept as 16.
    EXPECT_EQ(tab->applications()[0].GetType(), 3);
    EXPECT_EQ(tab->applications()[0].GetBitCount(), 16);
    EXPECT_EQ(std::string(tab->applications()[0].GetName().GetBuffer()), std::string(60, 'n'));

    // A file that is not a program is refused, and Cancel adds nothing.
    add([&] {
        detail->m_textName->setText(QStringLiteral("Notes"));
        detail->m_textPath->setText(QString::fromStdString(notes));
        // Queued first, because receiveOk shows the alert and waits for its answer before
        // returning.
        fakes.alerts.Answer(0);
        detail->receiveOk();
        EXPECT_EQ(fakes.alerts.shown.size(), 1u);
        // The refused OK leaves the window open, so it has to be closed here for receiveAdd to
        // return.
        detail->close();
    });
    EXPECT_EQ(tab->applications().size(), 1u);
    for (const char* name : {"Second", "Third"})
        add([&] {
            detail->m_textName->setText(QString::fromLatin1(name));
            detail->m_textPath->setText(QString::fromStdString(editor));
            detail->receiveOk();
        });
    EXPECT_EQ(tab->applications().size(), 3u);
    // Three applications are the limit, and the Add button goes off when it is reached. The same
    // program may be registered more than once, since these entries share one path.
    EXPECT_FALSE(tab->m_buttonAdd->isEnabled());
    dialog->tabView()->setCurrentIndex(0);
    dialog->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->window()));
    SaveArtefact(dialog->window(), QStringLiteral("settings-applications-tab"));
    // Row 1 is "Second", so the long name and "Third" remain, and the freed place turns the Add
    // button on again.
    tab->m_tableApplications->selectRow(1);
    tab->receiveDelete();
    EXPECT_TRUE(tab->m_buttonAdd->isEnabled());

    // A folder that does not exist: OK refuses, and writes nothing at all,
    // not even the development tab's change.
    const bool simd = BfGetConfiguration()->GetUseSIMD();
    // click() does nothing on a disabled check box, so it is enabled first in case the tab has
    // turned it off.
    dialog->developmentTab()->m_checkUseSIMD->setEnabled(true);
    dialog->developmentTab()->m_checkUseSIMD->click();
    tab->m_textTargetFolder->setText(QString::fromStdString(Path("no-such-folder")));
    // The folder was set from code and not typed, so the tab is told that it was touched; an
    // untouched tab would have nothing to store.
    tab->_setModified(true);
    fakes.alerts.Answer(0);
    dialog->receiveOk();
    EXPECT_EQ(dialog->endCode(), 0);
    // The tab still holds two applications, but the configuration has none: the list is written by
    // a successful OK, not by Add or Delete.
    EXPECT_EQ(BfGetConfiguration()->GetRegisteredApplicationCount(), 0);
    EXPECT_EQ(BfGetConfiguration()->GetUseSIMD(), simd);

    // The dialog survived the refusal with all its changes, so correcting the folder and pressing
    // OK again must write both tabs at once.
    tab->m_textTargetFolder->setText(QString::fromStdString(Path("pictures")));
    dialog->receiveOk();
    EXPECT_EQ(dialog->endCode(), 1);
    BfConfiguration* configuration = BfGetConfiguration();
    ASSERT_EQ(configuration->GetRegisteredApplicationCount(), 2);
    // Deleting "Second" moved "Third" up to index 1, and the order of the table is the order
    // stored.
    EXPECT_STREQ(configuration->GetRegisteredApplication(1).GetName().GetBuffer(), "Third");
    EXPECT_EQ(std::string(configuration->GetExportDirPath().GetBuffer()), Path("pictures"));
    EXPECT_EQ(configuration->GetUseSIMD(), !simd);
}

TEST_F(PrintSettingsTest, ColourRowsMapToTheWorkingColourSpace)
{
    // The stored value and the row are not the same number: 0 is the last row, and 1 to 3 are rows
    // 0 to 2. A value without a row, such as 7, checks no button, for which QButtonGroup reports
    // -1.
    const struct {
        int32_t stored;
        int row;
    } cases[] = {{0, 3}, {1, 0}, {2, 1}, {3, 2}, {7, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        BfGetConfiguration()->SetWorkingColorSpace(c.stored);
        std::unique_ptr<SettingsDialogController> dialog = SettingsDialogController::_create();
        ColorManagementTab* tab = dialog->colorManagementTab();
        EXPECT_EQ(tab->m_radioWorkingColorSpace->checkedId(), c.row);
        // Untouched, it writes nothing.
        dialog->receiveOk();
        // This matters most for 7: no button is checked, and an OK that wrote the tab regardless
        // would lose the stored value.
        EXPECT_EQ(BfGetConfiguration()->GetWorkingColorSpace(), c.stored);
    }
    std::unique_ptr<SettingsDialogController> dialog = SettingsDialogController::_create();
    ColorManagementTab* tab = dialog->colorManagementTab();
    // The loop left 7 in the configuration, so no row is checked at first; choosing row 0 must
    // store 1.
    tab->m_radioWorkingColorSpace->button(0)->click();
    dialog->tabView()->setCurrentIndex(1);
    dialog->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog->window()));
    SaveArtefact(dialog->window(), QStringLiteral("settings-colour-tab"));
    // The tab was made current and the window shown first; otherwise every button would count as
    // invisible and the check would prove nothing.
    EXPECT_FALSE(tab->m_buttonModify->isVisible()) << "the monitor option is kept, not offered";
    dialog->receiveOk();
    EXPECT_EQ(BfGetConfiguration()->GetWorkingColorSpace(), 1);

    // The profile chooser: monitor profiles only, or every profile.
    const QString share = QStringLiteral(TAVRIN_BINARY_DIR "/share/tavrin/");
    std::vector<QString> paths;
    for (const char* name : {"Vexo_sRGB.icc", "Vexo_AdobeRGB_1998.icc", "WideGamutRGB.icc"})
        paths.push_back(share + QString::fromLatin1(name));
    // A valid JPEG under a profile's extension: it can be opened but is no ICC profile, so four
    // paths must give three rows.
    paths.push_back(QString::fromStdString(Jpeg("not-a-profile.icc", 8, 8)));
    SelectProfileWindow* chooser = tab->selectProfileWindow();
    // "mntr" is the ICC class code of display profiles, and the chooser starts with only those
    // listed.
    chooser->_initialize(QStringLiteral("mntr"), QString(), paths);
    const int monitors = chooser->m_tableProfiles->rowCount();
    // Clearing the box fills the table again with every profile that could be read. No row is
    // selected after that, so OK stays off until one is.
    chooser->m_checkShowOnlyMonitorProfile->setChecked(false);
    EXPECT_EQ(chooser->m_tableProfiles->rowCount(), 3) << "the unreadable file is skipped";
    EXPECT_LE(monitors, 3);
    EXPECT_FALSE(chooser->m_buttonOk->isEnabled());
    chooser->m_tableProfiles->selectRow(0);
    EXPECT_TRUE(chooser->m_buttonOk->isEnabled());
    EXPECT_FALSE(chooser->_profilePath().isEmpty());
    BmProfileData data;
    ASSERT_TRUE(BmReadProfileData(paths[0], &data));
    EXPECT_FALSE(data.name.isEmpty());
    // ICC class codes are four characters long, like the "mntr" given to the chooser above.
    EXPECT_EQ(data.type.size(), 4);
}

}  // namespace
