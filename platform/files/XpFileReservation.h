#pragma once

#include <sys/types.h>

#include <string>

// An output name taken by creating the file empty and exclusively, so that a
// file another program or another writer creates meanwhile is never
// overwritten. Remove deletes the file again only while it is still the empty
// file made here; anything that replaced it or was written into it stays.
// Nothing happens on destruction: the owner decides whether the name is kept.
class XpFileReservation {
public:
    // 0 once the file is made (links are never followed); EEXIST when the name
    // is taken; another errno value when it cannot be made.
    int Create(const std::string& path);

    // Deletes the reserved file when it is still the empty file made here,
    // and forgets it.
    void Remove();

    // The reserved path; empty when nothing is reserved.
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};
