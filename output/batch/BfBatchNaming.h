#pragma once
// How a batch names its outputs: the title made from the naming pattern the
// user chose, the output extension, and the "(n)" suffixes that keep equal
// names of one run apart.

#include <cstdint>
#include <vector>

#include "platform/strings/XpString.h"

// The date parts a pattern uses: the picture's date taken, or the file's
// modification time when it has none.
struct BfBatchDate {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

enum : int32_t {
    kBfBatchNameSource = 0,           // the source's own title
    kBfBatchNameDateCounter = 1,      // 20140305-00007
    kBfBatchNameDateTime = 2,         // 20140305-090807
    kBfBatchNamePrefixCounter = 3,    // trip00007
    kBfBatchNamePrefixDateCounter = 4,  // trip-20140305-00007
    kBfBatchNamePrefixDateTime = 5,   // trip-20140305-090807
};

// The date taken of the picture at path (its EXIF original date), else its
// modification time. False when neither can be read (the parts stay 0).
bool BfGetBatchDate(const XpStringT<char>& path, BfBatchDate* date);

// The target title (no folder, no extension) for the file at 1-based list
// position `counter`. The prefix has '/' and ':' exchanged so that it cannot
// name another folder. An unknown pattern gives the source's title.
XpStringT<char> BfMakeBatchTargetTitle(int32_t pattern, const XpStringT<char>& sourcePath,
                                       int32_t counter, const XpStringT<char>& prefix,
                                       const BfBatchDate& date);

// The name with its extension replaced by that of the output type (1 ".KPX",
// 2 ".JPG", 3 ".TIF"); a name without one gains it.
XpStringT<char> BfMakeOutputName(const XpStringT<char>& name, int32_t outputType);

// Renames in place the names that equal (ignoring case) an earlier one: the
// n-th repeat becomes title(n).ext, or the next number up that no other name
// of the list (as given or as numbered) holds. Counts come from the names as
// given.
void BfNumberRepeatedNames(std::vector<XpStringT<char>>* names);
