// The desktop services: the real alert run as a modal window, the fakes that
// tests script, and the refusals that come before any service.

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "tests/ui/KitTestSupport.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitMainThread.h"
#include "ui/kit/KitModal.h"

namespace {

// The first test runs the real alert and clicks one of its buttons from a callback posted
// beforehand. The others create a KitFakeServices, after which the same Kit functions reach the
// fakes: these hand out scripted answers one call at a time and record what they were asked. An
// empty record therefore shows that a request was refused before any service saw it.
TEST(KitServicesTest, TheRealAlertReturnsThePressedButton)
{
    KitAlert alert;
    alert.kind = KitAlert::Warning;
    alert.message = QStringLiteral("Do you want to save the changes you made to this picture?");
    alert.buttons = {QStringLiteral("Save"), QStringLiteral("Don't Save"), QStringLiteral("Cancel")};
    QStringList shownTitles;
    // KitRunAlert blocks until a button is pressed, so the click has to be queued first; it then
    // runs while the box is the modal window.
    KitPostToMainThread([&] {
        auto* box = qobject_cast<QMessageBox*>(KitModalWindow());
        ASSERT_NE(box, nullptr);
        tavrin::uitest::SaveArtefact(box, QStringLiteral("kit-alert-three-buttons"));
        for (QAbstractButton* button : box->buttons()) shownTitles.push_back(button->text());
        EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Save"));
        for (QAbstractButton* button : box->buttons())
            if (button->text() == QStringLiteral("Don't Save")) QTest::mouseClick(button, Qt::LeftButton);
    });
    // The result is the position in alert.buttons: Save is 0, Don't Save 1, Cancel 2.
    EXPECT_EQ(KitRunAlert(alert), 1);
    // Sorted so that the check does not depend on the order in which the message box lists its
    // buttons.
    shownTitles.sort();
    EXPECT_EQ(shownTitles, (QStringList{QStringLiteral("Cancel"), QStringLiteral("Don't Save"),
                                        QStringLiteral("Save")}));
    EXPECT_FALSE(KitIsModalUp());
}

TEST(KitServicesTest, FakesAnswerAsScriptedAndRecordWhatWasAsked)
{
    KitFakeServices fakes;
    fakes.alerts.Answer(2);
    KitAlert alert;
    alert.buttons = {QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Cancel")};
    EXPECT_EQ(KitRunAlert(alert), 2);
    // Unscripted: closed without a button.
    EXPECT_EQ(KitRunAlert(alert), -1);
    // The unscripted call is recorded as well.
    EXPECT_EQ(fakes.alerts.shown.size(), 2u);

    fakes.files.Answer({QStringLiteral("/tmp/a.jpg")});
    KitFileRequest request;
    request.mode = KitFileRequest::SaveFile;
    request.fileName = QStringLiteral("a.jpg");
    EXPECT_EQ(KitRunFileDialog(request), QStringList{QStringLiteral("/tmp/a.jpg")});
    // The single answer was used up by the call before, so this one gets an empty list.
    EXPECT_TRUE(KitRunFileDialog(request).isEmpty());
    ASSERT_EQ(fakes.files.requests.size(), 2u);
    EXPECT_EQ(fakes.files.requests[0].fileName, QStringLiteral("a.jpg"));

    fakes.printers.names = {QStringLiteral("Office")};
    EXPECT_EQ(KitPrinterNames(), QStringList{QStringLiteral("Office")});
    ASSERT_EQ(KitScreens().size(), 1u);
    EXPECT_EQ(KitScreens().front().geometry, QRect(0, 0, 1920, 1080));
}

TEST(KitServicesTest, OnlyWebAddressesAndExistingFilesAreOpened)
{
    KitFakeServices fakes;
    // Other schemes, an http address without a host, text that is no address, and a bare path.
    const char* refused[] = {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/x",
                             "http://",            "mailto:a@example.org", "not a url",
                             "/usr/bin/xterm"};
    for (const char* url : refused) EXPECT_FALSE(KitOpenUrl(QUrl(QString::fromUtf8(url)))) << url;
    EXPECT_TRUE(fakes.desktop.urls.empty());
    EXPECT_TRUE(KitOpenUrl(QUrl(QStringLiteral("https://example.org/pp/tav/en_us.txt"))));
    // QUrl turns the scheme into lower case, so capitals do not get an address refused.
    EXPECT_TRUE(KitOpenUrl(QUrl(QStringLiteral("HTTP://example.org/"))));
    EXPECT_EQ(fakes.desktop.urls.size(), 2u);

    QTemporaryDir folder;
    const QString help = folder.filePath(QStringLiteral("Help.html"));
    QFile file(help);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file stays empty; existing as a file is enough for it to be opened.
    file.close();
    // The folder exists, but it is not a file.
    EXPECT_FALSE(KitOpenFile(folder.path()));
    EXPECT_FALSE(KitOpenFile(folder.filePath(QStringLiteral("missing.html"))));
    EXPECT_FALSE(KitOpenFile(QString()));
    EXPECT_TRUE(KitOpenFile(help));
    // Holds only the accepted path, so the three refusals never reached the desktop service.
    EXPECT_EQ(fakes.desktop.files, QStringList{help});
}

}  // namespace
