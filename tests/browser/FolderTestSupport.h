#pragma once
// Shared by the folder-database, folder-controller and label-store tests:
// a private home for the program's folders with the application running, an
// observer of the notifications these parts post, folders of JPEG files made
// from the repository's sample pictures, and the command-line tools the
// tests check the stored files with.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "framework/app/BfApplication.h"
#include "framework/app/BfApplicationParts.h"
#include "framework/notify/BfNotification.h"
#include "tests/support/FrameworkFakes.h"
#include "tests/support/JpegProbe.h"

namespace tavrin::browsertest {

// The application with a real configuration (the folder controller keeps
// the start mode there).
class ConfigurationParts final : public IBfApplicationParts {
public:
    XpSharedPtr<IBfConfiguration> CreateConfiguration() override;
};

// One notification as it arrived: its code, the text its payload carries
// (a folder path, a message; for 23000 the folder whose complete list was in
// place) and, for rating and label notifications, the payload's two values.
struct Arrival {
    int32_t code = 0;
    std::string text;
    int32_t value = 0;
    int32_t isSet = 0;
    bool hasPayload = false;
};

// Records notifications of the types it is registered for.
class Recorder final : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override;
    // Waits until `count` notifications with the code have arrived; their texts.
    std::vector<Arrival> WaitFor(int32_t code, size_t count = 1);
    // Waits until a notification that matches has arrived.
    void WaitUntil(const std::function<bool(const Arrival&)>& match);
    // Waits until a notification with the code and the text has arrived.
    void WaitForText(int32_t code, const std::string& text);
    std::vector<Arrival> Of(int32_t code);
    void Clear();

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::vector<Arrival> m_arrivals;
};

// Sets HOME and the XDG folders to a private temporary folder, starts the
// application and registers a recorder for internal and thumbnail
// notifications; undoes it all at the end.
class ApplicationFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Home() const { return m_home.Path(); }
    // The folder the per-folder databases are kept in.
    std::string DatabaseFolder() const { return m_home.Path() + "/cache/Tavrin/tavdb"; }

    Recorder recorder;
    // The parts the application is made with; a test that needs more than
    // the configuration points this at its own before SetUp.
    IBfApplicationParts* applicationParts = nullptr;

private:
    struct Saved {
        std::string name;
        std::string value;
        bool had;
    };
    std::vector<Saved> m_saved;
    fixture::TempFolder m_home;
    ConfigurationParts m_parts;
};

// Counts the label store's lock-file waits as they begin (its wait hook,
// for the watch's life), for a test to wait on.
class LockWaitWatch {
public:
    LockWaitWatch();
    ~LockWaitWatch();
    LockWaitWatch(const LockWaitWatch&) = delete;
    LockWaitWatch& operator=(const LockWaitWatch&) = delete;
    // Until `count` waits have begun since the watch was made.
    void Await(int count);
};

// "img0000.jpg", "img0001.jpg" ...: the name of the i-th picture of a made folder.
std::string PictureName(int i);
// Makes the folder (and its parents) and fills it with `count` JPEG files
// "img0000.jpg" ... copied from a few sample pictures; their full paths.
std::vector<std::string> MakeJpegFolder(const std::string& folder, int count);
// One entry of a folder's "TAVLabelInfo.xml": its "Rate" and "Color" as
// stored (-1 for a missing member).
struct LabelEntry {
    int rate = -1;
    int color = -1;
    bool operator==(const LabelEntry& other) const = default;
};
// Another copy of the program setting an entry: under the folder's lock
// file it reads the label file, sets the entry ("Color" as the file stores
// it) and replaces the file.
void AnotherCopySets(const std::string& folder, const std::string& name, int rate, int color);
// The folder's label file by file name; empty when there is none. A file
// that does not load fails the test that reads it.
std::map<std::string, LabelEntry> ReadLabelFile(const std::string& folder);
// Where the label file keeps the entries of pictures not under their names,
// bound to their files, and those entries by the name they had.
inline constexpr const char* kAwayKey = "Tavrin/Away";
std::map<std::string, LabelEntry> AwayLabels(const std::string& folder);
// The same as the program shows it: an entry that belongs to a file (its
// member "File", with that file's "Size" and "Modified" in nanoseconds)
// shows only while that file is under its name.
std::map<std::string, LabelEntry> ShownLabels(const std::string& folder);
// The names of the folder's label file whose entries belong to a file.
std::vector<std::string> MarkedNames(const std::string& folder);
// Gives the entry of `name` the mark of the file at `path`, as a move does
// to the entries it carries.
void MarkEntry(const std::string& folder, const std::string& name, const std::string& path);
std::ostream& operator<<(std::ostream& out, const LabelEntry& entry);

// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
// Sets the folder's modification time to `seconds` since the epoch.
void SetModificationTime(const std::string& path, int64_t seconds);
// A command line's output (standard error joined) and its exit status.
using imageio_probe::RunCommand;
// The text quoted for the shell.
std::string ShellQuote(const std::string& text);
// `md5sum` of the text's bytes: 32 hexadecimal digits.
std::string Md5Sum(const std::string& text);
// The sqlite3 tool's output for the statements (one per line) on the database.
std::string Sqlite(const std::string& database, const std::string& statements);
bool HaveTool(const char* name);

// A setting from the environment (empty when it is not set).
std::string Setting(const char* name);
// Runs this test program's `test` again with the settings in its
// environment; its exit status as waitpid reports it (-1 when it did not
// start). Its output goes to `log`, its temporary folders beside it.
int RunAgain(const std::string& test, const std::map<std::string, std::string>& settings, const std::string& log);

// A picture's bytes as tests make them: a small JPEG that tells when it was
// taken (a moment of its own per number), whose pixels are a pattern of that
// moment's own (its image data differs from every other picture's, as a
// camera's pictures do), with "picture NNNNNNNN" and its number in its tags,
// padded in its tags to `length` (0: a length of its own; pictures of one
// length are of one size). `takenAs` (>= 0): taken when that picture was,
// with its image, as a copy is. `version`: an edit that drew the picture
// anew (other image data, the same moment). `shift`: seconds a camera's
// clock was corrected by (the moment its tags tell moves; its image stays).
std::string PictureBytes(int id, size_t length = 0, int takenAs = -1, int version = 0, int64_t shift = 0);
// When such a picture says it was taken (seconds since 1970): that of the
// picture number `moment`, its camera's clock corrected by `shift`.
int64_t PictureTaken(int moment, int64_t shift = 0);
// The number PictureBytes wrote into the bytes; -1 for other bytes.
int PictureId(const std::string& bytes);

} // namespace tavrin::browsertest
