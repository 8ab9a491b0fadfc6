#include "platform/files/XpDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/files/XpFile.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

namespace {

// Trees deeper than this are not walked: a guard against runaway recursion
// (bind mounts can make a tree endless even though links are never
// followed), far beyond any real folder structure.
constexpr int kMaxDepth = 256;

// The names in a folder, "." and ".." left out, in byte order so that every
// walk of the same tree gives the same sequence. With noFollow a link in the
// place of the folder is refused (a folder replaced by a link after it was
// examined is never entered).
bool listFolder(const std::string& folder, bool noFollow, std::vector<std::string>& names)
{
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0));
    if (fd < 0)
        return false;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return false;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    // A folder read while it changes may name an entry twice.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// XpAbstractDir

int64_t XpAbstractDir::GetSize() const
{
    // The size is found by a search of this object, as Count does.
    return const_cast<XpAbstractDir*>(this)->SizeOfTree(0);
}

int64_t XpAbstractDir::Count(bool recursive) { return CountTree(recursive, 0); }

int64_t XpAbstractDir::CountTree(bool recursive, int depth)
{
    if (FindFirst(kXpFindFolders | kXpFindFiles, XpStringT<char>()) != 0)
        return 0;
    int64_t total = 0;
    while (XpSharedPtr<XpAbstractFSObj> entry = FindNext()) {
        ++total;
        if (!recursive || depth >= kMaxDepth)
            continue;
        if (XpAbstractDir* folder = dynamic_cast<XpAbstractDir*>(entry.get()))
            total += folder->CountTree(true, depth + 1);
    }
    (void)FindClose();
    return total;
}

int64_t XpAbstractDir::SizeOfTree(int depth)
{
    if (FindFirst(kXpFindFolders | kXpFindFiles, XpStringT<char>()) != 0)
        return -1;
    int64_t total = 0;
    while (XpSharedPtr<XpAbstractFSObj> entry = FindNext()) {
        int64_t size = 0;
        if (XpAbstractDir* folder = dynamic_cast<XpAbstractDir*>(entry.get()))
            size = depth < kMaxDepth ? folder->SizeOfTree(depth + 1) : -1;
        else
            size = entry->GetSize();
        if (size > 0)
            total += size;
    }
    (void)FindClose();
    return total;
}

bool XpAbstractDir::IsMatch(bool isDirectory, const char* name) const
{
    if (!isDirectory && !(m_flags & kXpFindFiles))
        return false;
    if (isDirectory && !(m_flags & kXpFindFolders))
        return false;
    const size_t patternLength = static_cast<size_t>(m_patternLength);
    const char* pattern = m_pattern.GetBuffer();
    if (m_flags & kXpFindNameEquals)
        return std::strcmp(name, pattern) == 0;
    const size_t nameLength = std::strlen(name);
    if (m_flags & kXpFindNameBegins)
        return nameLength >= patternLength && std::memcmp(name, pattern, patternLength) == 0;
    if (m_flags & kXpFindNameEnds)
        return nameLength >= patternLength &&
               std::memcmp(name + nameLength - patternLength, pattern, patternLength) == 0;
    return true;
}

// ---------------------------------------------------------------------------
// XpDir

// A depth-first walk: one level per folder being read, each with its names
// read and sorted when the level was entered.
struct XpDir::Search {
    struct Level {
        std::string prefix;  // path of the level relative to the searched folder, "/"-terminated
        std::vector<std::string> names;
        size_t next = 0;
    };
    std::vector<Level> levels;
};

XpDir::XpDir(const XpStringT<char>& path)
{
    (void)FindClose();
    (void)SetPath(path);
}

XpDir::~XpDir() { (void)FindClose(); }

XpStringT<char> XpDir::GetName() const { return XpGetFileTitle(GetPath()); }

int32_t XpDir::GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed) const
{
    return XpGetPathTimes(m_path, created, modified, accessed);
}

bool XpDir::IsReadOnly() const { return XpIsReadOnlyPath(m_path); }

bool XpDir::IsHidden() const { return XpIsHiddenPath(m_path); }

int32_t XpDir::FindFirst(int32_t flags, const XpStringT<char>& pattern)
{
    (void)FindClose();
    m_flags = flags;
    m_pattern = pattern;
    m_patternLength = static_cast<int32_t>(pattern.Length());

    Search::Level top;
    if (m_path.IsEmpty() || !listFolder(XpGetNativePath(m_path).GetBuffer(), false, top.names))
        return kXpFileMemoryAllocFailed;
    m_search = std::make_unique<Search>();
    m_search->levels.push_back(std::move(top));
    return kXpFileOK;
}

XpSharedPtr<XpAbstractFSObj> XpDir::FindNext()
{
    if (!m_search)
        return XpSharedPtr<XpAbstractFSObj>();
    std::vector<Search::Level>& levels = m_search->levels;
    while (!levels.empty()) {
        Search::Level& level = levels.back();
        if (level.next >= level.names.size()) {
            levels.pop_back();
            continue;
        }
        const std::string entry = level.prefix + level.names[level.next++];
        const XpStringT<char> fullPath = XpJoinPath(m_path, XpStringT<char>(entry.c_str()));
        const XpStringT<char> native = XpGetNativePath(fullPath);
        struct stat st;
        if (lstat(native.GetBuffer(), &st) != 0)
            continue;  // vanished while the search ran
        // Only real folders are folders; a link, even to a folder, is a file.
        const bool isDirectory = S_ISDIR(st.st_mode);
        if (IsMatch(isDirectory, entry.c_str())) {
            if (isDirectory)
                return XpSharedPtr<XpAbstractFSObj>(new XpDir(fullPath));
            return XpSharedPtr<XpAbstractFSObj>(new XpFile(fullPath));
        }
        if (isDirectory && levels.size() <= static_cast<size_t>(kMaxDepth)) {
            Search::Level below;
            below.prefix = entry + "/";
            if (listFolder(native.GetBuffer(), true, below.names))
                levels.push_back(std::move(below));
        }
    }
    return XpSharedPtr<XpAbstractFSObj>();
}

int32_t XpDir::FindClose()
{
    if (!m_search)
        return kXpFileErrBadState;
    m_search.reset();
    return kXpFileOK;
}
