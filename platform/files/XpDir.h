// Folders: a path plus a search that hands out the folder's entries one by
// one as file and folder objects, filtered by kind and by a name pattern.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/files/XpAbstractFile.h"
#include "platform/sync/XpSharedPtr.h"

// Filter flags of FindFirst.
enum : int32_t {
    kXpFindFolders = 1,
    kXpFindFiles = 2,
    kXpFindNameEquals = 0x100,
    kXpFindNameBegins = 0x200,
    kXpFindNameEnds = 0x400,
};

class XpAbstractDir : public XpAbstractFSObj {
public:
    XpAbstractDir() = default;

    // Sum of the sizes of every file in the tree; -1 when the folder cannot
    // be searched. Ends any search running on this object.
    int64_t GetSize() const override;
    bool IsFile() const override { return false; }
    bool IsDirectory() const override { return true; }

    // Starts a search; flags as above (3 for files and folders), an empty
    // pattern accepting every name.
    virtual int32_t FindFirst(int32_t flags, const XpStringT<char>& pattern) = 0;
    // The next accepted entry with its full path, an XpDir or an XpFile (not
    // opened); empty at the end and when no search runs. A folder that the
    // filter rejects is descended into, so its entries follow with paths
    // relative to this folder ("sub/name"); an accepted folder is not.
    virtual XpSharedPtr<XpAbstractFSObj> FindNext() = 0;
    // 0x8101 when no search runs.
    virtual int32_t FindClose() = 0;
    // The number of entries, the entries of sub-folders included when
    // recursive. Ends any search running on this object.
    virtual int64_t Count(bool recursive);
    // Whether the filter accepts an entry; name is its path relative to the
    // searched folder.
    virtual bool IsMatch(bool isDirectory, const char* name) const;

protected:
    // The search state is mutable: GetSize, a const query, runs a search of
    // this object.
    mutable int32_t m_flags = 3;
    mutable XpStringT<char> m_pattern;
    mutable int32_t m_patternLength = 0;

private:
    int64_t CountTree(bool recursive, int depth);
    int64_t SizeOfTree(int depth);
};

class XpDir : public XpAbstractDir {
public:
    explicit XpDir(const XpStringT<char>& path);
    ~XpDir() override;

    // The last path component without the text from its last ".".
    XpStringT<char> GetName() const override;
    int32_t GetTimes(XpDateTime* created, XpDateTime* modified, XpDateTime* accessed) const override;
    bool IsReadOnly() const override;
    bool IsHidden() const override;

    // 0x8401 when the path cannot be searched (missing, unreadable, a file).
    int32_t FindFirst(int32_t flags, const XpStringT<char>& pattern) override;
    XpSharedPtr<XpAbstractFSObj> FindNext() override;
    int32_t FindClose() override;

private:
    struct Search;
    mutable std::unique_ptr<Search> m_search;
};
