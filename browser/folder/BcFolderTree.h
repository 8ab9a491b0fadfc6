#pragma once
// The folder tree of the browser window without a widget: its two roots
// (the mounted volumes and the users' folders), the folders under a folder
// as the tree lists them, whether a folder gets a disclosure arrow, the row
// texts, and the chain of folders the tree opens to reach a folder.
//
// Hidden folders are the ones whose names begin with '.'; application
// bundles (".app") are listed nowhere but count as folders for the arrow.
// Paths compare exactly. Main thread.

#include <memory>
#include <string>
#include <vector>

struct BcFolderRoots {
    std::string volumes;  // /media/$USER, else /run/media/$USER, else /mnt
    std::string users;    // /home
};
// The roots for the user: the first volumes folder that exists.
BcFolderRoots BcGetFolderRoots(const std::string& user);
// The roots of this process's user ($USER, else the account's name).
BcFolderRoots BcGetFolderRoots();

// The last component of the path, each ':' shown as '/' (the way a slash
// typed in a file name is stored); "/" for the file-system root.
std::string BcFolderDisplayName(const std::string& path);

class BcFolderNode {
public:
    // index: the sort position of a root (2 volumes, 3 users), 0 otherwise.
    explicit BcFolderNode(std::string path, int index = 0);

    const std::string& Path() const { return m_path; }
    int Index() const { return m_index; }
    std::string DisplayName() const { return BcFolderDisplayName(m_path); }

    // The folders in it, read on the first request and kept for the node's
    // life, sorted by display name (byte order). A folder that cannot be
    // listed has none.
    const std::vector<std::unique_ptr<BcFolderNode>>& Children();
    bool ChildrenRead() const { return m_read; }
    // The child whose path is exactly `path` (reads the children); null when none.
    BcFolderNode* FindChild(const std::string& path);
    // True when the row gets no arrow: the folder cannot be listed, or holds
    // no folder whose name does not begin with '.'.
    bool IsLastFolder() const;

private:
    std::string m_path;
    int m_index;
    bool m_read = false;
    std::vector<std::unique_ptr<BcFolderNode>> m_children;
};

// The chain of folders from `path` up to the root that holds it (both
// included); a path under neither root goes up to its top-level folder.
std::vector<std::string> BcFolderChain(const std::string& path, const BcFolderRoots& roots);
// The folder to open: `remembered` when it is a folder, else the home
// folder's Pictures when that is one, else the users root.
std::string BcFolderToOpen(const std::string& remembered, const std::string& home, const BcFolderRoots& roots);
// The folder paths of a tree's target and current folder compared as
// canonical paths (symbolic links resolved, "." and ".." removed); an empty
// path equals nothing.
bool BcIsSameFolder(const std::string& a, const std::string& b);
