// String tables: every text the user sees is looked up by a key path such as
// "Strings/PaletteTitle/Histogram" in a property-list table. An entry is a
// String, or a Dict whose String child "Name" is its text (and whose "Other"
// child answers value lookups without an entry of their own). A text
// beginning "::/" refers to the entry at the absolute key path that follows;
// one beginning "::" to the sibling of that name in the same parent.
//
// References are followed at most kMaxReferenceDepth times; a longer chain or
// a cycle gives the empty text, like any failed reference.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/data/XpIniElement.h"
#include "platform/strings/XpString.h"

class XpStringsManager {
public:
    static constexpr int kMaxReferenceDepth = 16;

    XpStringsManager();
    XpStringsManager(const XpStringsManager&) = delete;
    XpStringsManager& operator=(const XpStringsManager&) = delete;
    virtual ~XpStringsManager();

    // Replaces the table by the property list in the file; the status of the
    // dictionary's Load (the table is empty when it fails).
    int32_t Load(const char* filePath);

    // Whether any element is at the key path.
    bool Exists(const XpStringT<char>& key) const;
    // The entry's text with references resolved; empty when nothing is found.
    XpStringT<char> GetString(const XpStringT<char>& key) const;
    // The parent dictionary's String child `name`, else its "Other" child,
    // with references resolved; empty when nothing is found.
    XpStringT<char> GetValueString(const XpStringT<char>& parent, const XpStringT<char>& name) const;

    // The entry's text for use as a printf format taking the arguments that
    // `expectedFormat` takes (for example "%d of %s"). A text whose
    // conversions differ falls back to the key, with its '%' doubled so that
    // formatting shows the key as it is.
    XpStringT<char> GetFormatString(const XpStringT<char>& key, const char* expectedFormat) const;

    // The table, for callers that read further values of an entry themselves.
    const XpIniDict* GetTable() const { return m_table; }

private:
    XpStringT<char> Lookup(const XpStringT<char>& key, int depth) const;
    XpStringT<char> LookupValue(const XpStringT<char>& parent, const XpStringT<char>& name,
                                int depth) const;

    XpIniDict* m_table;
};

// Several tables searched in the order they were added; the first non-empty
// text answers. The tables are not owned and must outlive the lookups.
class XpStringsManagerList {
public:
    XpStringsManagerList() = default;

    void Add(XpStringsManager* table);

    XpStringT<char> GetString(const XpStringT<char>& key) const;
    XpStringT<char> GetValueString(const XpStringT<char>& parent, const XpStringT<char>& name) const;
    bool HasString(const XpStringT<char>& key) const;
    // The first non-empty text, checked as XpStringsManager::GetFormatString
    // checks it; the key (its '%' doubled) when no table has a fitting text.
    XpStringT<char> GetFormatString(const XpStringT<char>& key, const char* expectedFormat) const;

private:
    std::vector<XpStringsManager*> m_tables;
};

// Whether the printf format `text` takes the same arguments, in the same
// order and of the same types, as `expected`. Positional arguments, "%n" and
// unknown conversions never match.
bool XpFormatMatches(const char* text, const char* expected);

// The text with every '%' doubled, safe to use as a printf format.
XpStringT<char> XpEscapeFormat(const XpStringT<char>& text);
