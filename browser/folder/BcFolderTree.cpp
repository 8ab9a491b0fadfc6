/*
 * Works out the top folders of a folder tree from the mount table, user name and home, lists
 * directories into nodes on demand, and climbs from a path to the top folder that holds it. Root
 * building and the climb are string work on absolute paths without a trailing slash; the nodes and
 * the last two functions ask the file system. A node keeps what it read until told to reread, and
 * folders added by hand move between two lists as that happens.
 */
#include "browser/folder/BcFolderTree.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/files/XpPath.h"

namespace fs = std::filesystem;

namespace {

bool IsFolder(const std::string& path)
{
    std::error_code error;
    return fs::is_directory(path, error);
}

bool IsApplicationBundle(const std::string& name)
{
    // A name that is just ".app" has nothing before the suffix and doesn't count.
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".app") == 0;
}

std::string Parent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // The parent of "/" is "/" again, so a loop that climbs must have its own stop.
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string WithoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// True when `path` is `folder` or lies inside it.
bool IsAtOrUnder(const std::string& path, const std::string& folder)
{
    if (folder.empty() || path.compare(0, folder.size(), folder) != 0) return false;
    // A matching prefix isn't enough: "/home2" begins with "/home", but the character after it is
    // '2', not '/'. "/" already ends in the slash, so it is let through separately.
    return path.size() == folder.size() || folder == "/" || path[folder.size()] == '/';
}

// The mount table writes a blank, a tab, a line end and a backslash in a
// path as three octal digits after a backslash.
std::string Unescaped(const std::string& text)
{
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        // "\040" gives 0*64 + 4*8 + 0 = 32, a blank. The first digit stops at 3 so that the value
        // fits in a byte.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '3' &&
            text[i + 2] >= '0' && text[i + 2] <= '7' && text[i + 3] >= '0' && text[i + 3] <= '7') {
            plain += char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

// The trees under "/" that hold the kernel's and the running system's own
// files, never pictures.
bool IsSystemTree(const std::string& parent, const std::string& name)
{
    return parent == "/" && (name == "proc" || name == "sys" || name == "dev" || name == "run");
}

}  // namespace

std::vector<std::string> BcMountedVolumes(const std::string& mountTable, const std::string& user)
{
    std::vector<std::string> folders{"/mnt"};
    // With an empty name, or one containing a slash, only /mnt is looked at.
    if (!user.empty() && user.find('/') == std::string::npos) {
        folders.push_back("/media/" + user);
        folders.push_back("/run/media/" + user);
    }
    std::vector<std::string> volumes;
    size_t begin = 0;
    while (begin < mountTable.size()) {
        size_t end = mountTable.find('\n', begin);
        if (end == std::string::npos) end = mountTable.size();
        // The fifth field is the mount point.
        const std::string line = mountTable.substr(begin, end - begin);
        begin = end + 1;
        size_t field = 0;
        // Each pass moves past one blank, so four passes end at the start of the fifth field. A
        // line with fewer fields ends at npos and is skipped.
        for (int skip = 0; skip < 4 && field != std::string::npos; ++skip) {
            field = line.find(' ', field);
            if (field != std::string::npos) ++field;
        }
        if (field == std::string::npos) continue;
        // The field is cut out before it is unescaped, since a decoded blank would look like the
        // field's end.
        const std::string point = WithoutTrailingSlash(Unescaped(line.substr(field, line.find(' ', field) - field)));
        for (const std::string& folder : folders)
            if ((point == folder && folder == "/mnt") || (!point.empty() && Parent(point) == folder)) {
                volumes.push_back(point);
                break;
            }
    }
    std::sort(volumes.begin(), volumes.end());
    // A point mounted over more than once has several lines in the table; unique drops only
    // neighbours, hence the sort first.
    volumes.erase(std::unique(volumes.begin(), volumes.end()), volumes.end());
    return volumes;
}

BcFolderRoots BcMakeFolderRoots(const std::string& mountTable, const std::string& user, const std::string& home,
                                const std::string& hostName)
{
    BcFolderRoots roots;
    roots.hostName = hostName.empty() ? std::string("/") : hostName;
    roots.volumes.push_back("/");
    for (std::string& volume : BcMountedVolumes(mountTable, user)) roots.volumes.push_back(std::move(volume));
    roots.users = "/home";
    const std::string own = WithoutTrailingSlash(home);
    // "/home/ann" is reached through /home and would show twice, while "/root" is added. A home of
    // "/" is already the first volume.
    if (!own.empty() && own[0] == '/' && !IsAtOrUnder(own, roots.users) && own != "/") roots.homes.push_back(own);
    return roots;
}

BcFolderRoots BcGetFolderRoots()
{
    std::string user;
    if (const char* name = std::getenv("USER"); name && *name) user = name;
    const passwd* account = getpwuid(getuid());
    if (user.empty() && account && account->pw_name) user = account->pw_name;
    const std::string home = XpGetSpecialFolder(kXpFolderHome, false).GetBuffer();
    std::string mountTable;
    // When the table can't be opened the text stays empty, and "/" is the only volume.
    if (std::ifstream table("/proc/self/mountinfo"); table) {
        std::ostringstream text;
        text << table.rdbuf();
        mountTable = text.str();
    }
    char hostName[256] = {};
    // A name cut short may arrive without its terminator; the last byte, never handed over, stays
    // zero. On failure the empty name makes "/" the shown text.
    if (gethostname(hostName, sizeof hostName - 1) != 0) hostName[0] = '\0';
    return BcMakeFolderRoots(mountTable, user, home, hostName);
}

std::string BcFolderDisplayName(const std::string& path)
{
    const std::string trimmed = WithoutTrailingSlash(path);
    if (trimmed == "/") return "/";
    return trimmed.substr(trimmed.find_last_of('/') + 1);
}

BcFolderNode::BcFolderNode(std::string path, int index, std::string name)
    : m_path(WithoutTrailingSlash(std::move(path))), m_index(index), m_name(std::move(name))
{
}

void BcFolderNode::AddFolder(std::unique_ptr<BcFolderNode> folder) { m_added.push_back(std::move(folder)); }

const std::vector<std::unique_ptr<BcFolderNode>>& BcFolderNode::Children()
{
    if (m_read) return m_children;
    // Set before listing, so a folder that can't be read isn't tried again at each request.
    m_read = true;
    std::error_code error;
    fs::directory_iterator entries = m_path.empty() ? fs::directory_iterator() : fs::directory_iterator(m_path, error);
    for (const fs::directory_iterator end; !error && entries != end; entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.empty() || name[0] == '.' || IsApplicationBundle(name) || IsSystemTree(m_path, name)) continue;
        // Kept apart from the loop's error, so one entry that can't be examined doesn't end the
        // listing.
        std::error_code kindError;
        if (!entries->is_directory(kindError)) continue;
        // FindChild compares text exactly, so a child of "/" must not become "//name".
        const std::string child = m_path == "/" ? "/" + name : m_path + "/" + name;
        m_children.push_back(std::make_unique<BcFolderNode>(child));
    }
    std::sort(m_children.begin(), m_children.end(),
              [](const auto& a, const auto& b) { return a->DisplayName() < b->DisplayName(); });
    // Marks how many nodes at the tail were added by hand, which Reread needs to tell them from
    // the listed ones.
    m_addedCount = m_added.size();
    for (std::unique_ptr<BcFolderNode>& added : m_added) m_children.push_back(std::move(added));
    m_added.clear();
    return m_children;
}

void BcFolderNode::Reread()
{
    if (!m_read) return;
    // With five children of which two were added, positions 3 and 4 go back to m_added. Clearing
    // then destroys the other three with their subtrees, so pointers to them from FindChild end
    // here; the added nodes keep their addresses.
    for (size_t i = m_children.size() - m_addedCount; i < m_children.size(); ++i)
        m_added.push_back(std::move(m_children[i]));
    m_children.clear();
    m_addedCount = 0;
    m_read = false;
}

BcFolderNode* BcFolderNode::FindChild(const std::string& path)
{
    for (const auto& child : Children())
        if (child->Path() == path) return child.get();
    return nullptr;
}

bool BcFolderNode::IsLastFolder() const
{
    // Answers without the disk when folders are already known; otherwise the search below stops at
    // the first folder and creates no nodes.
    if (!m_added.empty() || (m_read && !m_children.empty())) return false;
    if (m_path.empty()) return true;
    std::error_code error;
    fs::directory_iterator entries(m_path, error), end;
    for (; !error && entries != end; entries.increment(error)) {
        const std::string name = entries->path().filename().string();
        if (name.empty() || name[0] == '.' || IsSystemTree(m_path, name)) continue;
        std::error_code kindError;
        if (entries->is_directory(kindError)) return false;
    }
    return true;
}

std::string BcFolderAnchor(const std::string& path, const BcFolderRoots& roots)
{
    std::string anchor;
    const auto consider = [&](const std::string& folder) {
        // Folders that hold the same path lie inside one another, so the longest is the deepest:
        // for "/home/ann", "/home" beats "/".
        if (IsAtOrUnder(path, folder) && folder.size() > anchor.size()) anchor = folder;
    };
    consider(roots.users);
    for (const std::string& home : roots.homes) consider(home);
    for (const std::string& volume : roots.volumes) consider(volume);
    return anchor;
}

std::vector<std::string> BcFolderChain(const std::string& path, const BcFolderRoots& roots)
{
    std::vector<std::string> chain;
    std::string step = WithoutTrailingSlash(path);
    if (step.empty() || step[0] != '/') return chain;
    const std::string anchor = BcFolderAnchor(step, roots);
    if (anchor.empty()) return chain;
    // "/home/ann/pics" gives itself, "/home/ann" and "/home". The climb ends because the anchor is
    // the path itself or one of its parents.
    for (;; step = Parent(step)) {
        chain.push_back(step);
        if (step == anchor) break;
    }
    return chain;
}

std::string BcFolderToOpen(const std::string& remembered, const std::string& pictures, const std::string& home,
                           const BcFolderRoots& roots)
{
    // A remembered folder that no longer exists falls through to the next candidate.
    for (const std::string& folder : {remembered, pictures, home})
        if (!folder.empty() && IsFolder(folder)) return WithoutTrailingSlash(folder);
    return roots.users;
}

bool BcIsSameFolder(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty()) return false;
    std::error_code errorA, errorB;
    // The weak form also accepts a path whose last parts don't exist. If either path can't be
    // resolved, both are compared as text.
    const fs::path canonicalA = fs::weakly_canonical(WithoutTrailingSlash(a), errorA);
    const fs::path canonicalB = fs::weakly_canonical(WithoutTrailingSlash(b), errorB);
    if (errorA || errorB) return WithoutTrailingSlash(a) == WithoutTrailingSlash(b);
    return canonicalA == canonicalB;
}
