#pragma once
// The folder tree of the browser window without a widget: its two roots
// (the volumes and the users' folders), the folders under a folder as the
// tree lists them, whether a folder gets a disclosure arrow, the row texts,
// and the chain of folders the tree opens to reach a folder.
//
// Every folder of the machine can be reached: the volumes root lists the
// file system's root "/" first (shown by the machine's name), then the
// mount points of removable media; the users root is /home, plus the
// user's own home when it lies elsewhere. Under "/" the kernel's and the
// system's own trees (/proc, /sys, /dev, /run) are left out.
//
// Hidden folders are the ones whose names begin with '.'; application
// bundles (".app") are listed nowhere but count as folders for the arrow.
// Paths compare exactly. Main thread.

#include <memory>
#include <string>
#include <vector>

struct BcFolderRoots {
    // The volumes root's folders: "/" first, then the mount points.
    std::vector<std::string> volumes;
    // How "/" is shown: the machine's name.
    std::string hostName;
    // The users root's own folder (/home).
    std::string users;
    // Listed under the users root besides the folders in it: the user's
    // home when it lies outside the users root.
    std::vector<std::string> homes;
};

// The mount points a mount table in the form of /proc/self/mountinfo holds
// directly in /media/USER, /run/media/USER and /mnt (and /mnt itself when
// something is mounted there), sorted, each once.
std::vector<std::string> BcMountedVolumes(const std::string& mountTable, const std::string& user);
// The roots from a mount table, the user's name and home, and the host name.
BcFolderRoots BcMakeFolderRoots(const std::string& mountTable, const std::string& user, const std::string& home,
                                const std::string& hostName);
// The roots of this process's user ($USER, else the account's name) and
// home, from the current mount table.
BcFolderRoots BcGetFolderRoots();

// The last component of the path as it is (':' is an ordinary character);
// "/" for the file-system root.
std::string BcFolderDisplayName(const std::string& path);

class BcFolderNode {
public:
    // index: the sort position of a root (2 volumes, 3 users), 0 otherwise.
    // An empty path makes a root that only gathers the folders added to it.
    // `name`: the row text when it is not the folder's own name.
    explicit BcFolderNode(std::string path, int index = 0, std::string name = {});

    const std::string& Path() const { return m_path; }
    int Index() const { return m_index; }
    std::string DisplayName() const { return m_name.empty() ? BcFolderDisplayName(m_path) : m_name; }

    // Lists a folder under this one besides the folders in it (after them,
    // in the order added). Before the children are first read.
    void AddFolder(std::unique_ptr<BcFolderNode> folder);
    // The folders in it, read on the first request and kept for the node's
    // life, sorted by display name (byte order), then the added ones. A
    // folder that cannot be listed has none of its own.
    const std::vector<std::unique_ptr<BcFolderNode>>& Children();
    bool ChildrenRead() const { return m_read; }
    // Lets go of the folders read (not of the added ones), so that the next
    // request lists the folder again: one made since shows.
    void Reread();
    // The child whose path is exactly `path` (reads the children); null when none.
    BcFolderNode* FindChild(const std::string& path);
    // True when the row gets no arrow: nothing was added to it and the
    // folder cannot be listed, or holds no folder whose name does not begin
    // with '.'.
    bool IsLastFolder() const;

private:
    std::string m_path;
    int m_index;
    std::string m_name;
    bool m_read = false;
    std::vector<std::unique_ptr<BcFolderNode>> m_added;     // until the children are read
    std::vector<std::unique_ptr<BcFolderNode>> m_children;  // the listed ones, then the added ones
    size_t m_addedCount = 0;
};

// The folder of the tree's top that holds `path`: the users root, one of
// the homes or volumes (the deepest that is `path` or above it); empty when
// none does.
std::string BcFolderAnchor(const std::string& path, const BcFolderRoots& roots);
// The chain of folders from `path` up to its anchor (both included); empty
// for a relative path or one no anchor holds.
std::vector<std::string> BcFolderChain(const std::string& path, const BcFolderRoots& roots);
// The folder to open: `remembered` when it is a folder, else the user's
// Pictures folder when that is one, else the home folder, else the users root.
std::string BcFolderToOpen(const std::string& remembered, const std::string& pictures, const std::string& home,
                           const BcFolderRoots& roots);
// The folder paths of a tree's target and current folder compared as
// canonical paths (symbolic links resolved, "." and ".." removed); an empty
// path equals nothing.
bool BcIsSameFolder(const std::string& a, const std::string& b);
