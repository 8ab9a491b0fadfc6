/*
 * Takes path texts apart, joins them, and works out where the user's and the program's folders
 * lie. The text functions look only at characters, and the directory, title and resource lookups
 * all rest on XpSplitPath. Folder lookups start from environment variables, fall back on the user
 * database, the user's "user-dirs.dirs" or fixed names, and run through std::string helpers in
 * which an empty string means "not known". That empty value must be passed on unchanged, since
 * adding a name to it would give a path at the root. XpNormalizeUserFolderPath keeps a table built
 * once, so it does not see later changes of the environment.
 */
#include "platform/files/XpPath.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/files/XpFileUtil.h"
#include "platform/files/XpRegularFile.h"
#include "platform/files/XpTempFolder.h"

// ---------------------------------------------------------------------------
// Path texts

XpStringT<char> XpGetFileExtension(const XpStringT<char>& path)
{
    const long slash = path.ReverseFind('/');
    const long dot = path.ReverseFind('.');
    // A dot before the last slash belongs to a folder name: in "/a.b/c" the dot is at 2 and the
    // slash at 4, so there is no extension. Otherwise the dot is part of the result: "a/b.txt"
    // gives ".txt".
    if (dot == -1 || dot < slash)
        return XpStringT<char>("");
    return path.Right(path.Length() - dot);
}

XpStringT<char> XpGetFileName(const XpStringT<char>& path)
{
    // Trailing slashes are skipped first, then the start moves back to the slash before the name:
    // "/a/b//" ends at 4, starts at 3 and gives "b". A path of slashes only gives an empty name.
    long end = path.Length();
    while (end > 0 && path.GetBuffer()[end - 1] == '/')
        --end;
    long start = end;
    while (start > 0 && path.GetBuffer()[start - 1] != '/')
        --start;
    if (start == 0 && end == path.Length())
        return path;
    return path.Mid(start, end - start);
}

// Cuts a path so that folder, title and extension, put together again, give the path less one
// trailing slash: "/a/b.c/" gives "/a/", "b" and ".c". The folder keeps its slash and the
// extension its dot. Each output may be null when the caller does not want it.
void XpSplitPath(const XpStringT<char>& path, XpStringT<char>* folder, XpStringT<char>* title,
                 XpStringT<char>* extension)
{
    XpStringT<char> work(path);
    // The length test keeps "/" whole, so the root still comes out as the folder "/" with an empty
    // title.
    if (work.Length() >= 2 && work.GetBuffer()[work.Length() - 1] == '/')
        work = work.Left(work.Length() - 1);
    const long s = work.ReverseFind('/');
    const long d = work.ReverseFind('.');
    const bool hasExtension = d != -1 && (s == -1 || d > s);
    // Without a slash s is -1, so the title starts at 0. For ".profile" the title also ends at 0:
    // it is empty and the whole name counts as extension.
    const long titleStart = s + 1;
    const long titleEnd = hasExtension ? d : work.Length();
    if (folder)
        *folder = s == -1 ? XpStringT<char>("") : work.Left(s + 1);
    if (title)
        *title = titleStart >= work.Length() ? XpStringT<char>("") : work.Mid(titleStart, titleEnd - titleStart);
    if (extension)
        *extension = hasExtension ? work.Right(work.Length() - d) : XpStringT<char>("");
}

XpStringT<char> XpGetDirectoryPath(const XpStringT<char>& path)
{
    XpStringT<char> folder;
    XpSplitPath(path, &folder, nullptr, nullptr);
    return folder;
}

XpStringT<char> XpGetFileTitle(const XpStringT<char>& path)
{
    XpStringT<char> title;
    XpSplitPath(path, nullptr, &title, nullptr);
    return title;
}

// Puts exactly one slash between the parts when either side or both bring one: "/a/" and "/b" give
// "/a/b". An empty folder adds no slash, and the name still loses its leading one.
XpStringT<char> XpJoinPath(const XpStringT<char>& folder, const XpStringT<char>& name)
{
    XpStringT<char> result(folder);
    if (!folder.IsEmpty() && folder.GetBuffer()[folder.Length() - 1] != '/')
        result.Append("/");
    result.Append(name.GetBuffer()[0] == '/' ? name.GetBuffer() + 1 : name.GetBuffer());
    return result;
}

bool XpIsBareName(const XpStringT<char>& path) { return path.Find('/') == -1; }

// Only the last component counts, and trailing slashes do not matter: "/a/.b/" is hidden, "/.a/b"
// is not.
bool XpIsHiddenPath(const XpStringT<char>& path) { return XpGetFileName(path).GetBuffer()[0] == '.'; }

XpStringT<char> XpGetPathSeparator() { return XpStringT<char>("/"); }

XpStringT<char> XpGetFinderPathSeparator() { return XpStringT<char>(":"); }

// Drops one slash at most; "/" becomes empty, which callers must expect.
void XpRemoveTrailingSeparator(XpStringT<char>& path)
{
    if (!path.IsEmpty() && path.GetBuffer()[path.Length() - 1] == '/')
        path = path.Left(path.Length() - 1);
}

void XpAddTrailingSeparator(XpStringT<char>& path)
{
    if (path.IsEmpty() || path.GetBuffer()[path.Length() - 1] != '/')
        path.Append("/");
}

// Both characters are exchanged in a single pass, so "a:b/c" becomes "a/b:c" and a second call
// restores the text. Two separate replacements would merge them.
XpStringT<char> XpSwapPathSeparators(const XpStringT<char>& path)
{
    XpStringT<char> result(path.GetBuffer());
    for (char* p = result.GetBuffer(); *p; ++p) {
        if (*p == '/')
            *p = ':';
        else if (*p == ':')
            *p = '/';
    }
    return result;
}

// ---------------------------------------------------------------------------
// Special folders

namespace {

// Unset, empty and relative values all fail here, so no folder taken from the environment depends
// on the working directory.
bool isAbsolute(const char* value) { return value && value[0] == '/'; }

std::string withoutTrailingSlash(std::string path)
{
    // The size test keeps the root as "/" instead of emptying it.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (isAbsolute(home))
        return withoutTrailingSlash(home);
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // The call can succeed without an entry, hence the test of found. pw_dir points into buffer,
    // so it is copied into a string before the buffer goes.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && isAbsolute(found->pw_dir))
        return withoutTrailingSlash(found->pw_dir);
    return std::string();
}

std::string configHome(const std::string& home)
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (isAbsolute(config))
        return withoutTrailingSlash(config);
    return home.empty() ? std::string() : home + "/.config";
}

std::string cacheHome(const std::string& home)
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (isAbsolute(cache))
        return withoutTrailingSlash(cache);
    return home.empty() ? std::string() : home + "/.cache";
}

// The user's "user-dirs.dirs" holds a few lines; anything larger, or what
// is no regular file (a FIFO, a link to a device), is passed over unread.
constexpr off_t kUserDirsFileCap = 64 * 1024;

// The text of the user's "user-dirs.dirs"; empty when it is missing or
// passed over.
std::string userDirsText(const std::string& config)
{
    const int fd = XpOpenRegularFile((config + "/user-dirs.dirs").c_str());
    if (fd < 0)
        return std::string();
    std::string text;
    struct stat st;
    // The size is checked before anything is read, and the count of bytes is checked again after
    // the loop, since the file can change in between.
    if (fstat(fd, &st) == 0 && st.st_size <= kUserDirsFileCap) {
        // One byte beyond the cap tells a file that grew meanwhile.
        text.resize(static_cast<size_t>(kUserDirsFileCap) + 1);
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = read(fd, &text[done], text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // Exactly 65536 bytes are kept; 65537 mean the file is over the cap, and the text is
        // dropped whole rather than parsed in part.
        text.resize(done > static_cast<size_t>(kUserDirsFileCap) ? 0 : done);
    }
    close(fd);
    return text;
}

// One entry of the user's "user-dirs.dirs" (lines such as
// XDG_PICTURES_DIR="$HOME/Pictures"); empty when it is missing, disabled
// (the home folder itself) or not a plain "$HOME/..." or absolute value.
std::string xdgUserDir(const char* key, const std::string& home)
{
    const std::string config = configHome(home);
    if (config.empty())
        return std::string();
    const std::string text = userDirsText(config);
    std::string result;
    const size_t keyLength = std::strlen(key);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // The size is tested before the two characters after the key are indexed. With the 16
        // characters of XDG_PICTURES_DIR, '=' must be at 16 and the quote at 17, so the value
        // starts at 18. Indented lines and comments fail the comparison.
        if (line.compare(0, keyLength, key) != 0 || line.size() < keyLength + 2 || line[keyLength] != '=' ||
            line[keyLength + 1] != '"')
            continue;
        const size_t quote = line.find('"', keyLength + 2);
        if (quote == std::string::npos)
            continue;
        std::string value = line.substr(keyLength + 2, quote - (keyLength + 2));
        // Escapes are not decoded, so a value holding a backslash is passed over.
        if (value.find('\\') != std::string::npos)
            continue;
        // substr(5) keeps the slash: "$HOME/Pictures" becomes the home folder followed by
        // "/Pictures".
        if (value.compare(0, 6, "$HOME/") == 0)
            value = home + value.substr(5);
        else if (value.empty() || value[0] != '/')
            continue;
        value = withoutTrailingSlash(value);
        // A later usable line replaces an earlier one, and one naming the home folder clears it.
        // Trailing slashes are gone by now, so "$HOME/" compares equal to home too.
        result = value == home ? std::string() : value;
    }
    return result;
}

std::string userFolder(const char* key, const char* fallbackName)
{
    const std::string home = homeFolder();
    if (home.empty())
        return std::string();
    std::string folder = xdgUserDir(key, home);
    return folder.empty() ? home + "/" + fallbackName : folder;
}

std::string programFolder()
{
    std::vector<char> buffer(4096);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink cuts a long target without an error, so a result that fills the 4095 bytes is taken
    // as a failure. It adds no terminator either; the string is built from the length.
    if (n <= 0 || static_cast<size_t>(n) >= buffer.size() - 1)
        return std::string();
    std::string exe(buffer.data(), static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : exe.substr(0, slash);
}

// The source tree of a build that is not installed: this file lies at
// <tree>/platform/files/XpPath.cpp.
std::string sourceTreeResources()
{
    static const char kSuffix[] = "platform/files/XpPath.cpp";
    const std::string file = __FILE__;
    // The compiler may have been given a relative path; then __FILE__ does not lead to the tree
    // and no folder is offered.
    if (file.empty() || file[0] != '/' || file.size() < sizeof kSuffix - 1 ||
        file.compare(file.size() - (sizeof kSuffix - 1), sizeof kSuffix - 1, kSuffix) != 0)
        return std::string();
    return file.substr(0, file.size() - (sizeof kSuffix - 1)) + "resources";
}

// The order is the priority: the configured folder, the one installed beside the program, then the
// source tree. Callers take the first that fits, and nothing here checks that a folder exists.
std::vector<std::string> resourceFolders()
{
    std::vector<std::string> folders;
    const char* configured = std::getenv("TAVRIN_RESOURCES");
    if (isAbsolute(configured))
        folders.push_back(withoutTrailingSlash(configured));
    const std::string program = programFolder();
    if (!program.empty())
        folders.push_back(withoutTrailingSlash(program + "/../share/tavrin"));
    const std::string tree = sourceTreeResources();
    if (!tree.empty())
        folders.push_back(tree);
    return folders;
}

bool isFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) { return XpIsRegularFile(path.c_str()); }

// Without create the path is returned whether or not it exists. With create, an empty result means
// the folder is unknown or could not be made.
XpStringT<char> created(const std::string& folder, bool create)
{
    if (folder.empty())
        return XpStringT<char>("");
    XpStringT<char> path(folder.c_str());
    // Another thread may make the folder at the same moment: what counts is
    // that it exists afterwards.
    if (create && !XpDirectoryExists(path) && XpCreateDirectories(path) != 0 && !XpDirectoryExists(path))
        return XpStringT<char>("");
    return path;
}

} // namespace

XpStringT<char> XpGetSpecialFolder(int id, bool create)
{
    switch (id) {
    case kXpFolderTemporary:
        return XpGetPrivateTempFolder();  // made on demand, private to the user
    case kXpFolderPictures:
        return created(userFolder("XDG_PICTURES_DIR", "Pictures"), create);
    case kXpFolderMovies:
        return created(userFolder("XDG_VIDEOS_DIR", "Movies"), create);
    case kXpFolderMusic:
        return created(userFolder("XDG_MUSIC_DIR", "Music"), create);
    case kXpFolderDesktop:
        return created(userFolder("XDG_DESKTOP_DIR", "Desktop"), create);
    case kXpFolderPreferences: {
        const std::string config = configHome(homeFolder());
        return created(config.empty() ? config : config + "/Tavrin", create);
    }
    case kXpFolderCache: {
        const std::string cache = cacheHome(homeFolder());
        return created(cache.empty() ? cache : cache + "/Tavrin", create);
    }
    // The create flag has no effect here: only a folder that already exists is returned.
    case kXpFolderResources: {
        for (const std::string& folder : resourceFolders())
            if (isFolder(folder))
                return XpStringT<char>(folder.c_str());
        return XpStringT<char>("");
    }
    case kXpFolderApplication:
        return XpStringT<char>(programFolder().c_str());
    // The home folder has no case of its own, so kXpFolderHome and unknown ids both end here.
    default:
        return created(homeFolder(), create);
    }
}

XpStringT<char> XpGetResourcePath(const XpStringT<char>& name)
{
    XpStringT<char> title;
    XpStringT<char> extension;
    // Folders in the name are dropped, so "icons/a.png" is looked up as "a.png". ".." splits into
    // "." and "." and is joined again below, where it is refused.
    XpSplitPath(name, nullptr, &title, &extension);
    const std::string file = std::string(title.GetBuffer()) + extension.GetBuffer();
    if (file.empty() || file == "." || file == "..")
        return XpStringT<char>("");
    // The search goes file by file: one that the first folder lacks can still come from a later
    // one.
    for (const std::string& folder : resourceFolders()) {
        const std::string path = folder + "/" + file;
        if (isFile(path))
            return XpStringT<char>(path.c_str());
    }
    return XpStringT<char>("");
}

// No colon form is built: a path that exists comes back unchanged, any other as an empty text. The
// opposite direction does not check for existence.
XpStringT<char> XpPosixPathToHfsPath(const XpStringT<char>& path)
{
    if (XpFileExists(path) || XpDirectoryExists(path))
        return path;
    return XpStringT<char>("");
}

XpStringT<char> XpHfsPathToPosixPath(const XpStringT<char>& path) { return path; }

XpStringT<char> XpGetFinderFileName(const XpStringT<char>& path)
{
    if (XpPosixPathToHfsPath(path).IsEmpty())
        return XpStringT<char>("");
    return XpGetFileName(path);
}

XpStringT<char> XpNormalizeUserFolderPath(const XpStringT<char>& path)
{
    struct Entry {
        XpStringT<char> prefix;
        XpStringT<char> replacement;
    };
    static std::vector<Entry>* table = nullptr;
    static std::once_flag once;
    // Threads that arrive during the first call wait until the table is complete. It is never
    // freed, and create is false, so building it makes no folders.
    std::call_once(once, [] {
        table = new std::vector<Entry>;
        for (int id : {kXpFolderPictures, kXpFolderMovies, kXpFolderMusic, kXpFolderHome, kXpFolderDesktop}) {
            Entry entry;
            entry.replacement = XpGetSpecialFolder(id, false);
            entry.prefix = entry.replacement;
            XpRemoveTrailingSeparator(entry.prefix);
            table->push_back(entry);
        }
    });
    for (const Entry& entry : *table) {
        const long n = entry.prefix.Length();
        // An empty prefix stands for an unknown folder or for "/" without its slash; it would
        // match every path, so it is skipped.
        if (n == 0 || path.Length() < n || std::strncmp(path.GetBuffer(), entry.prefix.GetBuffer(), static_cast<size_t>(n)) != 0)
            continue;
        // The match must end at a component boundary: "/home/u" fits "/home/u/x" but not
        // "/home/u2". The path has at least n characters, so index n is at most its terminator.
        const char next = path.GetBuffer()[n];
        if (next != 0 && next != '/')
            continue;
        return entry.replacement + (path.GetBuffer() + n);
    }
    return path;
}
