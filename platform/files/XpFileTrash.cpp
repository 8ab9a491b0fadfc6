// Deleting files, at once or into the user's Trash (the freedesktop.org
// layout: the item under "files", its origin and date under "info").
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/files/XpFileParts.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

using namespace xpfiles;

namespace {

// Slashes stay, so the result still reads as a path. A space (0x20) gives the high digit 2 and the
// low digit 0, hence "%20".
std::string percentEncode(const std::string& path)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because bytes from 0x80 up would otherwise be negative, which neither std::isalnum
    // nor the index into kHex allows.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The user's Trash, with its "files" and "info" folders made on demand.
std::string trashFolder()
{
    std::string dataHome;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && xdg[0] == '/') {
        dataHome = xdg;
    } else {
        const XpStringT<char> home = XpGetSpecialFolder(kXpFolderHome, false);
        if (home.IsEmpty())
            return std::string();
        dataHome = std::string(home.GetBuffer()) + "/.local/share";
    }
    // A trailing slash would make XpCreateDirectories fail: for "/a/" its loop makes "/a", and the
    // final call then reports "/a/" as existing. A lone "/" is kept.
    while (dataHome.size() > 1 && dataHome.back() == '/')
        dataHome.pop_back();
    const XpStringT<char> data(dataHome.c_str());
    if (!XpDirectoryExists(data) && XpCreateDirectories(data) != 0)
        return std::string();
    const std::string trash = dataHome + "/Trash";
    for (const std::string& folder : {trash, trash + "/files", trash + "/info"}) {
        // EEXIST passes here because the lstat below decides: what stands there must be a real
        // folder, not a link to one, and belong to the effective user.
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            return std::string();
        struct stat st;
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
            return std::string();
    }
    return trash;
}

} // namespace

int32_t XpDeleteFile(const XpStringT<char>& path, bool toTrash)
{
    return toTrash ? XpMoveToTrash(path) : XpUnlinkFile(path);
}

int32_t XpMoveToTrash(const XpStringT<char>& path)
{
    const std::string trash = trashFolder();
    if (trash.empty() || path.IsEmpty())
        return kXpFileErrDeleteFailed;
    std::string source = native(XpGetNativePath(path));
    // With a trailing slash, lstat would follow a link to a folder instead of seeing the link
    // itself.
    while (source.size() > 1 && source.back() == '/')
        source.pop_back();
    if (!exists(source))
        return kXpFileErrDeleteFailed;
    // The information file needs an absolute path to put the item back. Reading source[0] is fine,
    // since exists has already refused an empty path.
    if (source[0] != '/') {
        char* cwd = getcwd(nullptr, 0);
        if (!cwd)
            return kXpFileErrDeleteFailed;
        source = std::string(cwd) + "/" + source;
        std::free(cwd);
    }

    const XpStringT<char> itemName = XpGetFileName(XpStringT<char>(source.c_str()));
    if (itemName.IsEmpty() || itemName == "." || itemName == "..")
        return kXpFileErrDeleteFailed;
    XpStringT<char> title;
    XpStringT<char> extension;
    XpSplitPath(itemName, nullptr, &title, &extension);

    // A name is free when neither the item nor its information file exists
    // in the Trash; the information file is made exclusively to claim it.
    std::string name = itemName.GetBuffer();
    auto taken = [&](const std::string& candidate) {
        return exists(trash + "/files/" + candidate) || exists(trash + "/info/" + candidate + ".trashinfo");
    };
    // With "a.jpg" taken, the next candidates are "a(1).jpg", "a(2).jpg" and so on. If even number
    // 99999 is taken the loop still ends, and the exclusive open below fails when that name has an
    // information file.
    for (int counter = 1; taken(name) && counter <= 99999; ++counter) {
        XpStringT<char> next;
        next.Format("%s(%d)%s", title.GetBuffer(), counter, extension.GetBuffer());
        name = next.GetBuffer();
    }

    // Written and flushed before the item moves, so that no item enters the Trash without a record
    // of where it came from.
    const std::string infoPath = trash + "/info/" + name + ".trashinfo";
    const int fd = open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return kXpFileErrDeleteFailed;
    char date[32];
    const time_t now = time(nullptr);
    struct tm local;
    // The Trash layout asks for local time without a zone offset.
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string info = "[Trash Info]\nPath=" + percentEncode(source) + "\nDeletionDate=" + date + "\n";
    bool ok = writeAll(fd, info.data(), info.size()) && fsync(fd) == 0;
    // close stands first so that the descriptor is closed even when writing or flushing has
    // failed.
    ok = close(fd) == 0 && ok;
    if (!ok) {
        unlink(infoPath.c_str());
        return kXpFileErrDeleteFailed;
    }
    // Only fills moveItem's parameter: a source that changed meanwhile is reported as
    // kXpFileErrDeleteFailed like the other failures.
    bool changed = false;
    switch (moveItem(source, trash + "/files/" + name, &changed)) {
    case MoveResult::Moved:
        return kXpFileOK;
    case MoveResult::PartlyMoved:
        // The Trash holds a complete copy: it keeps its information file,
        // so that it can be found and put back. What stayed behind is
        // reported as a failure.
        return kXpFileErrDeleteFailed;
    case MoveResult::Failed:
        break;
    }
    // Nothing was moved, so the information file would describe an item that is not in the Trash.
    // Removing it also frees the claimed name.
    unlink(infoPath.c_str());
    return kXpFileErrDeleteFailed;
}

// Stops at the first item that fails and returns its status; earlier items stay deleted and later
// ones are not touched. An empty list succeeds.
int32_t XpDeleteFiles(const std::vector<XpStringT<char>>& paths, bool toTrash)
{
    for (const XpStringT<char>& path : paths) {
        const int32_t status = XpDeleteFile(path, toTrash);
        if (status != 0)
            return status;
    }
    return kXpFileOK;
}
