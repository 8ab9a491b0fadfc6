#pragma once

#include <string>

#include "platform/files/XpFileAsRead.h"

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

    // The empty file as it was made, for the writer that fills the name: it
    // replaces that file only while it is still so, never a file another
    // program saved there since or wrote into it. It stands for the name only:
    // removed by another program, it leaves the name free for the writer.
    const XpFileAsRead& AsMade() const { return m_made; }

private:
    std::string m_path;
    XpFileAsRead m_made;
};
