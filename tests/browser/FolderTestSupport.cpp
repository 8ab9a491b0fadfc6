/*
 * Support code for browser tests that need a running application, folders of pictures on disk and
 * a way to wait for work done elsewhere. The fixture points the home settings at its own
 * directory, creates the application and subscribes a recorder, which stores notifications under a
 * mutex so that a test can block until the right one arrives. Other helpers write, mark and read a
 * folder's TAVLabelInfo.xml directly, so a test can compare what is on disk with what the
 * application reports. The rest makes JPEG files with known names, dates, lengths and numbers, and
 * runs shell tools or this test program again as child processes.
 */
#include "tests/browser/FolderTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "browser/database/BcFolderFileList.h"
#include "browser/labels/BcLabelFile.h"
#include "browser/labels/BcLabelPairing.h"
#include "browser/labels/BcLabelStore.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "framework/config/BfConfiguration.h"
#include "framework/notify/BfNotificationManager.h"
#include "platform/data/XpIniElement.h"
#include "tests/support/ExifFixture.h"
#include "tests/support/JpegFixtureWriter.h"

// POSIX leaves it to the program to declare this one; RunAgain copies the child's environment from
// it.
extern char** environ;

namespace tavrin::browsertest {

XpSharedPtr<IBfConfiguration> ConfigurationParts::CreateConfiguration()
{
    return XpSharedPtr<IBfConfiguration>(new BfConfiguration());
}

// Turns a notification into a plain Arrival, so tests can inspect it later without holding on to
// the notification's objects. Data of a type not handled here, or no data, still gives an arrival,
// with its code alone.
void Recorder::OnNotification(XpSharedPtr<BfNotification> notification)
{
    Arrival arrival;
    arrival.code = notification->GetCode();
    const XpSharedPtr<BfObject> data = notification->GetData();
    if (arrival.code == bfNotificationFolderDatabaseReady) {
        // 23000 carries nothing: it stands for the folder whose complete list
        // is in place when it arrives (none while the list is still empty).
        const XpStringT<char> folder = BcFolderFileList::GetFolder();
        // With no list the text stays empty: WaitFor still counts such an arrival, but WaitForText
        // with the folder's name passes over it.
        if (BcFolderFileList::GetForFolder(folder, nullptr))
            arrival.text = folder.GetBuffer();
    } else if (auto* object = dynamic_cast<BfThumbnailNotificationObject*>(data.get())) {
        arrival.text = object->GetText().GetBuffer();
        arrival.hasPayload = true;
    } else if (auto* values = dynamic_cast<BfRateLabelNotificationObject*>(data.get())) {
        arrival.value = values->GetValue();
        arrival.isSet = values->GetIsSet();
        arrival.hasPayload = true;
    }
    // Taken only now, so the calls into the notification and the folder list above run without the
    // recorder's lock.
    std::lock_guard<std::mutex> lock(m_lock);
    m_arrivals.push_back(arrival);
    m_arrived.notify_all();
}

// Blocks until at least `count` arrivals with this code are stored, and returns all of them in
// order of arrival, which may be more than asked for. Arrivals from before the call count too,
// unless Clear removed them. There is no time limit: if the notification never comes, the call
// never returns.
std::vector<Arrival> Recorder::WaitFor(int32_t code, size_t count)
{
    std::unique_lock<std::mutex> lock(m_lock);
    std::vector<Arrival> found;
    m_arrived.wait(lock, [&] {
        // The predicate runs again at each wake-up and scans from the start, so what earlier
        // passes found has to go or it would be counted twice.
        found.clear();
        for (const Arrival& a : m_arrivals)
            if (a.code == code)
                found.push_back(a);
        return found.size() >= count;
    });
    return found;
}

// `match` runs while m_lock is held, so it must not call back into the recorder, whose mutex is
// not recursive. It is tried on the stored arrivals first, so a match that is already there
// returns at once.
void Recorder::WaitUntil(const std::function<bool(const Arrival&)>& match)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_arrived.wait(lock, [&] { return std::any_of(m_arrivals.begin(), m_arrivals.end(), match); });
}

void Recorder::WaitForText(int32_t code, const std::string& text)
{
    WaitUntil([&](const Arrival& a) { return a.code == code && a.text == text; });
}

// The same selection as WaitFor without the waiting: an empty result means that none has arrived
// so far.
std::vector<Arrival> Recorder::Of(int32_t code)
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<Arrival> found;
    for (const Arrival& a : m_arrivals)
        if (a.code == code)
            found.push_back(a);
    return found;
}

// Lets a test wait for the next notification of a kind it has already seen; without this, WaitFor
// would be satisfied by the old ones.
void Recorder::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_arrivals.clear();
}

// The environment is changed before the application is created, so that whatever the application
// reads from it while starting already points into the test's home. A test that wants its own
// parts must set applicationParts before this runs.
void ApplicationFixture::SetUp()
{
    ASSERT_FALSE(m_home.Path().empty());
    const std::string home = m_home.Path();
    const std::pair<const char*, std::string> settings[] = {
        {"HOME", home},
        {"XDG_CONFIG_HOME", home + "/config"},
        {"XDG_CACHE_HOME", home + "/cache"},
        {"XDG_DATA_HOME", home + "/data"},
    };
    for (const auto& [name, value] : settings) {
        const char* old = std::getenv(name);
        // The flag tells a variable that was unset from one that was set but empty; TearDown must
        // unset the first and restore the second.
        m_saved.push_back({name, old ? old : "", old != nullptr});
        setenv(name, value.c_str(), 1);
    }
    BfCreateApplication(applicationParts ? applicationParts : &m_parts);
    BfGetNotificationManager()->AddObserver(&recorder, bfNotificationTypeInternal);
    BfGetNotificationManager()->AddObserver(&recorder, bfNotificationTypeThumbnail);
}

// Undoes SetUp in reverse: the observer goes while the manager still exists, then the application,
// and the environment comes back last, so that shutdown still sees the test's home.
void ApplicationFixture::TearDown()
{
    // Also reached when SetUp stopped early or the test destroyed the application itself; then
    // there is nothing to detach from.
    if (BfIsApplicationCreated()) {
        BfGetNotificationManager()->RemoveObserverFromAll(&recorder);
        BfDestroyApplication();
    }
    for (const Saved& saved : m_saved) {
        if (saved.had)
            setenv(saved.name.c_str(), saved.value.c_str(), 1);
        else
            unsetenv(saved.name.c_str());
    }
}

namespace {

// The hook is a plain function pointer and carries no object, so the count lives at file scope,
// guarded by this mutex. It serves one LockWaitWatch at a time: a second would reset the count,
// and its end would remove the hook for both.
std::mutex g_lockWaitsLock;
std::condition_variable g_lockWaitsChanged;
int g_lockWaits = 0;

void NoteLockWait()
{
    std::lock_guard<std::mutex> lock(g_lockWaitsLock);
    ++g_lockWaits;
    g_lockWaitsChanged.notify_all();
}

}  // namespace

// The count is reset before the hook goes in, so no wait noted through this watch's hook can be
// lost to the reset.
LockWaitWatch::LockWaitWatch()
{
    {
        std::lock_guard<std::mutex> lock(g_lockWaitsLock);
        g_lockWaits = 0;
    }
    BcLabelStore::SetLockWaitHookForTesting(&NoteLockWait);
}

LockWaitWatch::~LockWaitWatch() { BcLabelStore::SetLockWaitHookForTesting(nullptr); }

// Counts from the construction of the watch, not from the previous call: after Await(1), the next
// wait is awaited with Await(2). Like the recorder's waits, it has no time limit.
void LockWaitWatch::Await(int count)
{
    std::unique_lock<std::mutex> lock(g_lockWaitsLock);
    g_lockWaitsChanged.wait(lock, [count] { return g_lockWaits >= count; });
}

// Zero-padded to four digits, so names sort in number order up to 9999: 7 gives img0007.jpg.
// Larger numbers just grow wider, and the buffer holds any int.
std::string PictureName(int i)
{
    char name[32];
    std::snprintf(name, sizeof name, "img%04d.jpg", i);
    return name;
}

// Returns the paths in number order. The three samples take turns, so picture 4 is a copy of the
// second one (4 % 3 = 1). copy_file throws when the target exists, so a folder can be filled this
// way only once.
std::vector<std::string> MakeJpegFolder(const std::string& folder, int count)
{
    static const char* const kSamples[] = {"Canon_40D.jpg", "Kodak_CX7530.jpg", "Olympus_C8080WZ.jpg"};
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        const std::string source = std::string(TAVRIN_SOURCE_DIR) + "/tests/data/imageio/" + kSamples[i % 3];
        const std::string target = folder + "/" + PictureName(i);
        std::filesystem::copy_file(source, target);  // copies: tests write into them
        paths.push_back(target);
    }
    return paths;
}

// Plays a second program that changes one label: it takes the lock file, loads the label file,
// replaces the entry and saves. Entries of other names are carried over as loaded. The entry is
// removed and built anew, so no value of the old one survives beside the new rate and colour.
void AnotherCopySets(const std::string& folder, const std::string& name, int rate, int color)
{
    const std::string lockPath = folder + "/.TAVLabelInfo.xml.lock";
    // flock needs no write access, so read-only will do. The lock belongs to this open of the
    // file, so it also conflicts with a lock taken through another descriptor in the same process;
    // close-on-exec keeps a child program from inheriting it and holding it longer.
    const int lock = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock, 0);
    // Blocks until any other holder lets go. Loading must come after this, or a change saved in
    // between would be overwritten by the older content.
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    const std::string path = folder + "/TAVLabelInfo.xml";
    XpIniDict* dict = XpIniDict::Create();
    if (std::filesystem::exists(path)) {
        EXPECT_EQ(dict->LoadSkippingMalformedNames(path.c_str()), 0);
    }
    (void)dict->RemoveEntry(name.c_str());
    EXPECT_EQ(dict->AddEntry(name.c_str(), kXpIniTypeDict, 0), 0);
    auto* entry = dynamic_cast<XpIniDict*>(dict->GetEntry(name.c_str()));
    EXPECT_EQ(entry->AddEntry("Rate", kXpIniTypeInt, rate), 0);
    EXPECT_EQ(entry->AddEntry("Color", kXpIniTypeInt, color), 0);
    // As this version writes it: with the file its picture has.
    const std::string picture = folder + "/" + name;
    bool failed = false;
    (void)bclabels::ApplySeen(entry, bclabels::SeenNow(picture.c_str(), bclabels::SeenFile()), &failed);
    EXPECT_FALSE(failed);
    // Saved while the lock is still held; it is released only by the close at the end.
    EXPECT_EQ(dict->Save(path.c_str()), 0);
    XpIniDict::Delete(dict);
    ::unlink(lockPath.c_str());
    ::close(lock);
}

namespace {

// The rating and colour an entry's dictionary holds.
LabelEntry EntryOf(const XpIniDict* values)
{
    // A value that is missing or does not read as an integer leaves the field at LabelEntry's
    // default.
    LabelEntry entry;
    int32_t value = 0;
    if (const XpIniElement* rate = values->GetEntry("Rate"); rate && rate->GetInt32(&value) == 0) entry.rate = value;
    if (const XpIniElement* color = values->GetEntry("Color"); color && color->GetInt32(&value) == 0)
        entry.color = value;
    return entry;
}

// The folder's label file, or none: a missing file reads as no entries.
std::unique_ptr<XpIniDict, void (*)(XpIniDict*)> LoadLabelFile(const std::string& folder)
{
    // The dictionary goes back through XpIniDict::Delete, which the deleter calls on every way
    // out. A null pointer, returned when there is no file, never reaches it.
    std::unique_ptr<XpIniDict, void (*)(XpIniDict*)> dict(nullptr, [](XpIniDict* d) { XpIniDict::Delete(d); });
    const std::string path = folder + "/TAVLabelInfo.xml";
    if (!std::filesystem::exists(path)) return dict;
    dict.reset(XpIniDict::Create());
    // A file that fails to load is reported against the test, but the dictionary is still returned
    // and the caller carries on with what it holds.
    EXPECT_EQ(dict->Load(path.c_str()), 0) << path;
    return dict;
}

} // namespace

std::map<std::string, LabelEntry> ReadLabelFile(const std::string& folder)
{
    std::map<std::string, LabelEntry> entries;
    const auto dict = LoadLabelFile(folder);
    for (const XpStringT<char>& key : dict ? dict->GetKeys() : std::vector<XpStringT<char>>()) {
        // This key holds the entries AwayLabels reads and is not a picture's name, so it must not
        // appear as one.
        if (key == XpStringT<char>(kAwayKey)) continue;
        const auto* values = dynamic_cast<const XpIniDict*>(dict->GetEntry(key));
        // An entry that is not a dictionary is still listed, with default values, so a test can
        // see that the name is there.
        entries[key.GetBuffer()] = values ? EntryOf(values) : LabelEntry();
    }
    return entries;
}

// Reads the entries nested under kAwayKey. The result is keyed by each entry's own "Name" value,
// not by its key in the file; entries without a readable name are left out, and of two with the
// same name the later one wins.
std::map<std::string, LabelEntry> AwayLabels(const std::string& folder)
{
    std::map<std::string, LabelEntry> entries;
    const auto dict = LoadLabelFile(folder);
    const auto* away = dict ? dynamic_cast<const XpIniDict*>(dict->GetEntry(kAwayKey)) : nullptr;
    for (const XpStringT<char>& key : away ? away->GetKeys() : std::vector<XpStringT<char>>()) {
        const auto* values = dynamic_cast<const XpIniDict*>(away->GetEntry(key));
        const XpIniElement* name = values ? values->GetEntry("Name") : nullptr;
        XpStringT<char> text;
        if (!name || name->GetString(&text) != 0) continue;
        entries[text.GetBuffer()] = EntryOf(values);
    }
    return entries;
}

namespace {

// A file's size and modification time in nanoseconds; -1, 0 for none.
std::pair<int64_t, int64_t> FileMarkOf(const std::string& path)
{
    struct stat st{};
    // lstat looks at the link itself, so a symbolic link counts as no file even when it leads to a
    // picture. The size -1 can't equal that of a real file.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {-1, 0};
    // Whole seconds and the remainder become one number: 5 s and 20 ns give 5000000020.
    return {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// The entry's mark, when it has one.
bool EntryMark(const XpIniDict* dict, const XpStringT<char>& key, std::pair<int64_t, int64_t>* mark)
{
    const auto* entry = dynamic_cast<const XpIniDict*>(dict->GetEntry(key));
    const auto* file = entry ? dynamic_cast<const XpIniDict*>(entry->GetEntry("File")) : nullptr;
    if (!file || !file->GetEntry("Size") || !file->GetEntry("Modified")) return false;
    return file->GetEntry("Size")->GetInt64(&mark->first) == 0 && file->GetEntry("Modified")->GetInt64(&mark->second) == 0;
}

}  // namespace

// The entries of ReadLabelFile that still belong to the file now under their name. An entry
// without a mark is kept, since there is nothing to compare; one whose mark differs in size or
// time is dropped, as is one marked for a real file that is gone.
std::map<std::string, LabelEntry> ShownLabels(const std::string& folder)
{
    std::map<std::string, LabelEntry> entries = ReadLabelFile(folder);
    const std::string path = folder + "/TAVLabelInfo.xml";
    // Also covers a missing label file, which would otherwise fail the load check below.
    if (entries.empty()) return entries;
    XpIniDict* dict = XpIniDict::Create();
    EXPECT_EQ(dict->Load(path.c_str()), 0) << path;
    for (const XpStringT<char>& key : dict->GetKeys()) {
        std::pair<int64_t, int64_t> mark;
        if (EntryMark(dict, key, &mark) && mark != FileMarkOf(folder + "/" + key.GetBuffer()))
            entries.erase(key.GetBuffer());
    }
    XpIniDict::Delete(dict);
    return entries;
}

// Lists names that carry a complete mark, whether or not it still fits the picture; ShownLabels
// does that comparison.
std::vector<std::string> MarkedNames(const std::string& folder)
{
    std::vector<std::string> names;
    const std::string path = folder + "/TAVLabelInfo.xml";
    if (!std::filesystem::exists(path)) return names;
    XpIniDict* dict = XpIniDict::Create();
    EXPECT_EQ(dict->Load(path.c_str()), 0) << path;
    for (const XpStringT<char>& key : dict->GetKeys()) {
        std::pair<int64_t, int64_t> mark;
        if (EntryMark(dict, key, &mark)) names.emplace_back(key.GetBuffer());
    }
    XpIniDict::Delete(dict);
    return names;
}

// Gives the entry `name` the mark of the file at `path`, which may be a different file from the
// picture of that name, so a test can make a mark that fits or one that doesn't. The entry must
// already exist. No lock is taken, so nothing else may be writing the label file meanwhile.
void MarkEntry(const std::string& folder, const std::string& name, const std::string& path)
{
    const std::string labels = folder + "/TAVLabelInfo.xml";
    XpIniDict* dict = XpIniDict::Create();
    ASSERT_EQ(dict->Load(labels.c_str()), 0) << labels;
    auto* entry = dynamic_cast<XpIniDict*>(dict->GetEntry(name.c_str()));
    ASSERT_NE(entry, nullptr) << name;
    // With no regular file at `path`, -1 and 0 are what gets stored.
    const auto [size, modified] = FileMarkOf(path);
    (void)entry->RemoveEntry("File");
    ASSERT_EQ(entry->AddEntry("File", kXpIniTypeDict, 0), 0);
    auto* file = dynamic_cast<XpIniDict*>(entry->GetEntry("File"));
    ASSERT_EQ(file->AddEntry("Size", kXpIniTypeInt, size), 0);
    ASSERT_EQ(file->AddEntry("Modified", kXpIniTypeInt, modified), 0);
    ASSERT_EQ(dict->Save(labels.c_str()), 0);
    XpIniDict::Delete(dict);
}

// GoogleTest prints values through this operator, so a failed comparison shows the numbers instead
// of raw bytes.
std::ostream& operator<<(std::ostream& out, const LabelEntry& entry)
{
    return out << "{Rate " << entry.rate << ", Color " << entry.color << "}";
}

// A file that can't be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    // The temporary stream is destroyed at the end of the statement, so the bytes are flushed and
    // the file closed before the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void SetModificationTime(const std::string& path, int64_t seconds)
{
    // The first element is the access time, the second the modification time. Both get whole
    // seconds, so the mark FileMarkOf computes afterwards ends in nine zeros.
    struct timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0) << path;
}

// Inside single quotes the shell takes every character literally except the quote itself, so each
// quote closes the string, adds an escaped one and opens it again: it's becomes 'it'\''s'. Empty
// text gives '', still one argument.
std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string Md5Sum(const std::string& text)
{
    int status = 0;
    // printf '%s' adds no newline, so the sum covers exactly the text. md5sum prints 32 hex
    // digits, then the input's name, hence the cut below.
    const std::string output = RunCommand("printf '%s' " + ShellQuote(text) + " | md5sum", &status);
    EXPECT_TRUE(status == 0 && output.size() > 32) << "md5sum: status " << status << ", output " << output;
    return output.substr(0, 32);
}

// Error messages are merged into the returned text and no status is handed back, so a caller sees
// a failed statement only by reading the result.
std::string Sqlite(const std::string& database, const std::string& statements)
{
    return RunCommand("printf '%s\\n' " + ShellQuote(statements) + " | sqlite3 -batch " + ShellQuote(database) + " 2>&1");
}

bool HaveTool(const char* name)
{
    int status = 0;
    RunCommand(std::string("command -v ") + name + " >/dev/null 2>&1", &status);
    return status == 0;
}

// An unset variable and an empty one both read as "".
std::string Setting(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Runs this test program's `test` again with the settings in its
// environment; its exit status as waitpid reports it (-1 when it did not start).
// The run's temporary folders go beside its log, inside this run's own, so
// that a run killed on purpose leaves nothing behind in the shared /tmp.
int RunAgain(const std::string& test, const std::map<std::string, std::string>& settings, const std::string& log)
{
    const std::string temporary = (std::filesystem::path(log).parent_path() / "tmp").string();
    std::error_code ignored;
    // Makes the log's own directory as well, which must exist before the child's output can be
    // opened there.
    std::filesystem::create_directories(temporary, ignored);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        // The parent's GoogleTest options, such as its filter, must not steer the child, and
        // TAVRIN_MOVE_ values reach it only through `settings`. Names given in `settings` are
        // dropped here and appended below, so none appears twice: with A=2 given, an inherited A=1
        // is left out.
        if (entry.rfind("GTEST_", 0) == 0 || entry.rfind("TAVRIN_MOVE_", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0 ||
            settings.count(entry.substr(0, entry.find('='))) != 0)
            continue;
        environment.push_back(entry);
    }
    environment.push_back("TMPDIR=" + temporary);
    for (const auto& [name, value] : settings) environment.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers lead into the strings of `environment`, which must not be changed or grown
    // from here until the spawn is done.
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Resolves to the running test binary itself, whatever the working directory or the name it
    // was started by.
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {program.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order added: standard output is opened on the log first, then
    // standard error is made a copy of it, so both end up in one file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const bool started = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    int status = -1;
    if (started) waitpid(pid, &status, 0);
    return status;
}

// Each picture's bytes: a small JPEG that tells when it was taken (a moment
// of its own, as a camera's pictures have), then its number, and a length of
// its own (an entry's mark tells files apart by size and time). Renumbered,
// a picture keeps its length (`length`, when given); edited, or a copy of
// another (`takenAs`), it keeps the moment that one was taken.
int64_t PictureTaken(int moment, int64_t shift)
{
    // A moment of its own an hour and a few seconds after the one before.
    return 1704067200 + int64_t(moment) * 3607 + shift;
}

// Builds the JPEG in two passes: it encodes once to learn the natural length, then adds padding
// segments and encodes again. Pixels and date depend on the moment, not on `id`, so two numbers
// with the same `takenAs`, version and shift differ only in the number and padding.
std::string PictureBytes(int id, size_t length, int takenAs, int version, int64_t shift)
{
    const int moment = takenAs >= 0 ? takenAs : id;
    imageio_fixture::ExifRecipe exif;
    exif.makerNote = imageio_fixture::MakerNote::kNone;
    exif.gps = false;
    exif.interop = false;
    exif.ifd1 = false;
    const time_t when = time_t(PictureTaken(moment, shift));
    struct tm parts{};
    // UTC, so the text is the same in every time zone. Moment 1 with no shift is 1704067200 +
    // 3607, written as 2024:01:01 01:00:07.
    gmtime_r(&when, &parts);
    char taken[32];
    std::snprintf(taken, sizeof taken, "%04d:%02d:%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    exif.dateTimeOriginal = taken;
    const std::vector<uint8_t> tiff = imageio_fixture::BuildExifTiff(exif);
    vexo_quenor::fixture::JpegFixtureRecipe jpeg;
    jpeg.width = jpeg.height = 16;
    jpeg.components = 1;
    jpeg.quality = 90;
    // The picture itself: a pattern of its moment's own, from its first
    // pixel on, as a camera's pictures differ (a copy has its original's,
    // an edit draws it anew).
    for (int y = 0; y < jpeg.height; ++y)
        for (int x = 0; x < jpeg.width; ++x)
            jpeg.pixels.push_back(
                uint8_t(moment * 37 + version * 101 + x * 13 + y * 7 + x * y * (moment % 7 + version + 1)));
    // Exif data in a JPEG's APP1 segment must begin with these six bytes, before the TIFF
    // structure.
    std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
    app1.insert(app1.end(), tiff.begin(), tiff.end());
    jpeg.segments.push_back({0xE1, app1});
    char head[32];
    std::snprintf(head, sizeof head, "picture %08d\n", id);
    const std::string tag = head;
    jpeg.segments.push_back({0xEF, std::vector<uint8_t>(tag.begin(), tag.end())});
    const size_t natural = vexo_quenor::fixture::EncodeJpeg(jpeg).size();
    // Padded in its tags to the length asked for, as pictures of one size are.
    size_t pad = std::max(natural, length != 0 ? length : natural + size_t(id) * 7) - natural;
    // A segment's length field has 16 bits and counts its own two bytes, so one segment can't hold
    // unlimited padding. Each costs 4 bytes beyond its payload, two for the marker and two for the
    // length, which is the 4 in the sums below.
    constexpr size_t kMostInSegment = 65000;
    while (pad > kMostInSegment + 4) {
        jpeg.segments.push_back({0xEE, std::vector<uint8_t>(kMostInSegment, '.')});
        pad -= kMostInSegment + 4;
    }
    // Number 3 with no length given needs 3 * 7 = 21 bytes: one segment with 17 dots. A `length`
    // below the natural size gives a pad of 0; nothing is cut.
    if (pad > 4) {
        jpeg.segments.push_back({0xEE, std::vector<uint8_t>(pad - 4, '.')});
        pad = 0;
    }
    // A rest of 4 bytes or fewer can't form a segment with content, so it goes behind the number's
    // text. Index 1 is that segment because it was pushed second, after the Exif one. A pad of
    // 130010 fills two full segments (2 * 65004) and leaves 2 dots for here.
    jpeg.segments[1].payload.insert(jpeg.segments[1].payload.end(), pad, '.');
    const std::vector<uint8_t> encoded = vexo_quenor::fixture::EncodeJpeg(jpeg);
    return std::string(encoded.begin(), encoded.end());
}

// Reads back the number PictureBytes wrote, or -1 when the bytes hold no such tag. Parsing stops
// at the newline after the digits, so padding dots don't matter: "picture 00000012" gives 12.
int PictureId(const std::string& bytes)
{
    const size_t at = bytes.rfind("picture ");
    if (at == std::string::npos) return -1;
    return std::atoi(bytes.c_str() + at + 8);
}

} // namespace tavrin::browsertest
