#pragma once
// What the application's tests share: a process environment of their own
// (settings, data, caches, the private temporary folder and a PATH without
// image editors, all in a temporary folder), a stand-in for the edit
// window's document that records what the application asks of it, and small
// JPEG files to open.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <QtCore/QStandardPaths>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <functional>
#include <string>
#include <vector>

#include "browser/folder/BcFolderViewController.h"
#include "framework/app/BfApplication.h"
#include "document/controller/BfDocumentController.h"
#include "document/manager/BfDocumentManager.h"
#include "framework/app/BfPromptAnswer.h"
#include "platform/data/XpRegistry.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/JpegFixtureWriter.h"
#include "ui/kit/KitClock.h"
#include "ui/kit/KitFakeServices.h"
#include "ui/kit/KitMainThread.h"
#include "ui/core/BmApplication.h"
#include "ui/shell/BmEditDocument.h"
#include "ui/shell/BmWindowController.h"
#include "ui/core/BmDocument.h"
#include "ui/core/BmDocumentController.h"
#include "ui/browser/LightboxViewController.h"
#include "ui/browser/ThumbnailView.h"
#include "tests/ui/KitTestSupport.h"

namespace tavrin::uitest {

// Runs a tool from /usr/bin (the tests' PATH holds only their own folder)
// and returns what it printed. posix_spawn, not QProcess: a forked copy of
// this many-threaded process must do nothing but run the tool.
inline QString RunTool(const char* name, const QStringList& arguments)
{
    const QString tool = QStandardPaths::findExecutable(QString::fromLatin1(name),
                                                        {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")});
    EXPECT_FALSE(tool.isEmpty()) << name;
    std::vector<std::string> words{tool.toStdString()};
    for (const QString& argument : arguments) words.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) return QString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while (spawned && (got = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(got));
    close(out[0]);
    int status = 0;
    if (spawned) waitpid(pid, &status, 0);
    EXPECT_TRUE(spawned && WIFEXITED(status) && WEXITSTATUS(status) == 0) << name;
    return QString::fromStdString(text);
}

// Sets environment variables for its lifetime and puts the old values back.
class EnvironmentGuard {
public:
    EnvironmentGuard() = default;
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;
    ~EnvironmentGuard()
    {
        for (const auto& [name, old] : m_old) {
            if (old.second)
                setenv(name.c_str(), old.first.c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    void Set(const std::string& name, const std::string& value)
    {
        Remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }

    void Unset(const std::string& name)
    {
        Remember(name);
        unsetenv(name.c_str());
    }

private:
    void Remember(const std::string& name)
    {
        if (!m_old.count(name)) {
            const char* old = std::getenv(name.c_str());
            m_old[name] = {old ? old : "", old != nullptr};
        }
    }

    std::map<std::string, std::pair<std::string, bool>> m_old;
};

// Every test gets folders of its own for what the application reads and
// writes, so tests never see each other's settings, and a PATH whose only
// folder ("bin") holds what a test puts there.
class ShellFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        for (const char* name : {"config", "data", "cache", "runtime", "bin", "pictures"})
            ASSERT_TRUE(QDir(folder.path()).mkpath(QString::fromLatin1(name)));
        chmod(Path("runtime").c_str(), 0700);
        environment.Set("XDG_CONFIG_HOME", Path("config"));
        environment.Set("XDG_DATA_HOME", Path("data"));
        environment.Set("XDG_CACHE_HOME", Path("cache"));
        environment.Set("XDG_RUNTIME_DIR", Path("runtime"));
        environment.Set("PATH", Path("bin"));
        XpSetPreferencesFolder(Path("config/Tavrin").c_str());
        m_violations = KitMainThreadViolations();
    }

    void TearDown() override
    {
        EXPECT_EQ(KitMainThreadViolations(), m_violations);
        XpSetPreferencesFolder("");
    }

    std::string Path(const std::string& name) const { return folder.path().toStdString() + "/" + name; }

    // A small JPEG picture in the pictures folder, with the EXIF block of
    // `exif` when given; its path. A gradient whose first pixel tells the
    // name: every picture's image data is its own, as a camera's pictures
    // are, while all look alike.
    std::string Picture(const std::string& name, const imageio_fixture::ExifRecipe* exif = nullptr) const
    {
        vexo_quenor::fixture::JpegFixtureRecipe recipe;
        recipe.width = 48;
        recipe.height = 32;
        recipe.quality = 90;
        const size_t rowBytes = size_t(recipe.width) * size_t(recipe.components);
        for (int y = 0; y < recipe.height; ++y)
            for (size_t i = 0; i < rowBytes; ++i) recipe.pixels.push_back(uint8_t(y * 8 + i * 2));
        const size_t own = std::hash<std::string>()(name);
        for (size_t i = 0; i < 4; ++i) recipe.pixels[i] = uint8_t(own >> (8 * i));
        if (exif) {
            std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
            const std::vector<uint8_t> tiff = imageio_fixture::BuildExifTiff(*exif);
            app1.insert(app1.end(), tiff.begin(), tiff.end());
            recipe.segments.push_back({0xE1, app1});
        }
        const std::vector<uint8_t> bytes = vexo_quenor::fixture::EncodeJpeg(recipe);
        const std::string path = Path("pictures/" + name);
        QFile file(QString::fromStdString(path));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        return path;
    }

    QTemporaryDir folder;
    EnvironmentGuard environment;

private:
    int m_violations = 0;
};

// The edit window's document as the application sees it: reads open the
// file through the framework (with the replace flag clear, only a tab is
// added), emptying closes the shown picture, and saving answers as scripted.
class TestDocument : public BmDocument {
public:
    bool ReadFromFileLocal(const QString& path, const QString&) override
    {
        reads.push_back(path);
        int32_t status = -1;
        const XpSharedPtr<BfDocument> opened =
            BfDocumentController::Get()->OpenDocument(path.toUtf8().constData(), &status);
        if (opened) m_pDocument = opened;
        if (status == 0 && BfDocumentManager::Get()->FindSummary(path.toUtf8().constData())) ++tabs;
        return opened.get() != nullptr;
    }

    void EmptyDocument() override
    {
        ++emptied;
        if (!m_pDocument) return;
        const XpStringT<char> path = m_pDocument->GetDocumentPath();
        BfDocumentController::Get()->CloseDocument(m_pDocument);
        m_pDocument.reset();
        BfDocumentManager* manager = BfDocumentManager::Get();
        manager->RemoveSummary(manager->FindSummary(path));
        --tabs;
    }

    bool WriteWithBackupToFileLocal(const XpStringT<char>& path, const QString&, int) override
    {
        saves.push_back(path.GetBuffer());
        if (saveSucceeds && m_pDocument) m_pDocument->GetSummary()->SetEdited(false);
        return saveSucceeds;
    }

    bool ValidateCommandUI(QObject*, int, bool*, bool*) override { return false; }
    int GetTabCount() const override { return tabs; }
    void ChangeSelectionByIndex(int index, bool readFile) override
    {
        selected.push_back(index);
        EXPECT_TRUE(readFile);
    }
    void DeleteTabForPath(const XpStringT<char>& path, unsigned) override
    {
        deletedTabs.push_back(path.GetBuffer());
        --tabs;
    }

    bool saveSucceeds = true;
    int tabs = 0;
    int emptied = 0;
    QStringList reads;
    std::vector<std::string> saves;
    std::vector<int> selected;
    std::vector<std::string> deletedTabs;
};

// Makes the document the controller's current one in place of the edit
// window's own, so that the application's requests reach it.
inline void UseTestDocument(BmDocumentController* controller, BmDocument* document)
{
    while (BmDocument* current = controller->CurrentDoc()) controller->RemoveDocument(current);
    controller->AddDocument(document);
}

// The whole application with its main window, on the kit's test clock and
// with recording desktop services.
class ApplicationFixture : public ShellFixture {
protected:
    void SetUp() override
    {
        ShellFixture::SetUp();
        KitSetClock(&clock);
    }

    void TearDown() override
    {
        application.reset();
        KitSetClock(nullptr);
        ShellFixture::TearDown();
    }

    // Starts the application (files given as on the command line) and finds
    // its edit document, window controller and main window.
    void LaunchApplication(const QStringList& files = {})
    {
        // The one-time notice about JPEG files was answered before (files
        // given here open during the launch).
        BfRememberPromptAnswer("OpenJPEGFileAtFirst", true);
        application = std::make_unique<BmApplication>();
        ASSERT_TRUE(application->Launch(files));
        document = dynamic_cast<BmEditDocument*>(application->DocumentController()->CurrentDoc());
        ASSERT_NE(document, nullptr);
        controller = document->GetWindowController();
        ASSERT_NE(controller, nullptr);
        window = application->MainWindow();
    }

    LightboxViewController* Container() const
    {
        return dynamic_cast<LightboxViewController*>(controller->GetLightboxView());
    }

    // Shows the pictures folder in the browser and waits until it lists
    // `count` items; null when the browser or its items do not come.
    CBcThumbnailBrowser* BrowsePictures(int32_t count)
    {
        auto* folders = dynamic_cast<BcFolderViewController*>(BfGetFolderViewController());
        LightboxViewController* container = Container();
        if (!folders || !container) return nullptr;
        folders->SetCurrentFolder(Path("pictures").c_str());
        CBcThumbnailBrowser* browser = container->getThumbnailView()->getThumbnailView()->browserController();
        return browser && SpinUntil([&] { return browser->GetItemCount() == count; }) ? browser : nullptr;
    }

    KitTestClock clock;  // outlives the application's timers
    KitFakeServices fakes;
    std::unique_ptr<BmApplication> application;
    BmEditDocument* document = nullptr;
    BmWindowController* controller = nullptr;
    QMainWindow* window = nullptr;
};

}  // namespace tavrin::uitest
