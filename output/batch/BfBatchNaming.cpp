/*
 * Gives batch outputs their names in separate steps: read a picture's date, format a title from
 * the pattern, set the extension for the output type, then number equal names apart. The numbering
 * belongs last, on the whole list with the output extensions in place, because it compares
 * complete names: A.RAW and A.DNG clash only once both are A.JPG. The functions keep no state
 * between calls.
 */
#include "output/batch/BfBatchNaming.h"

#include <strings.h>

#include "imageio/properties/XpImagePropertyReader.h"
#include "platform/data/XpDateTime.h"
#include "platform/files/XpFileUtil.h"
#include "platform/files/XpPath.h"

namespace {

// The closing '-' is part of the text, so a counter can follow directly. The year is not padded: a
// date whose parts are all 0 gives "00000-".
XpStringT<char> DatePart(const BfBatchDate& d)
{
    XpStringT<char> text;
    text.Format("%d%02d%02d-", d.year, d.month, d.day);
    return text;
}

XpStringT<char> DateTimePart(const BfBatchDate& d)
{
    XpStringT<char> text;
    text.Format("%d%02d%02d-%02d%02d%02d", d.year, d.month, d.day, d.hour, d.minute, d.second);
    return text;
}

// Splits a bare name at its last '.', which must not be the first character.
void SplitName(const XpStringT<char>& name, XpStringT<char>* title, XpStringT<char>* extension)
{
    const long dot = name.ReverseFind('.');
    if (dot <= 0) {
        *title = name;
        *extension = "";
        return;
    }
    *title = name.Left(dot);
    *extension = name.Mid(dot, name.Length() - dot);
}

// Fills *date directly, so a conversion that fails midway could leave some parts set;
// BfGetBatchDate clears them again before it returns false.
bool FromDateTime(const XpDateTime& when, BfBatchDate* date)
{
    if (!when.IsValid())
        return false;
    int weekday = 0;
    return when.GetDateTimeParts(&date->year, &date->month, &date->day, &date->hour,
                                 &date->minute, &date->second, &weekday);
}

}  // namespace

bool BfGetBatchDate(const XpStringT<char>& path, BfBatchDate* date)
{
    *date = BfBatchDate();
    XpImagePropertyReader reader;
    // A picture that opens but has no valid original date falls through to the modification time,
    // just like one that cannot be opened.
    if (reader.Open(path) && FromDateTime(reader.GetDateTimeOriginal(), date))
        return true;
    XpDateTime modified;
    if (XpGetPathTimes(path, nullptr, &modified, nullptr) == 0 && FromDateTime(modified, date))
        return true;
    *date = BfBatchDate();
    return false;
}

XpStringT<char> BfMakeBatchTargetTitle(int32_t pattern, const XpStringT<char>& sourcePath,
                                       int32_t counter, const XpStringT<char>& prefix,
                                       const BfBatchDate& date)
{
    XpStringT<char> safePrefix = prefix;
    // The loop below changes characters in place through At, so the copy is cloned first to keep
    // those changes out of the caller's prefix.
    safePrefix.clone();
    // With the Replace after the loop, "a/b:c" becomes "a:b/c" and then "a:b_c", so no '/' is left
    // in the prefix.
    for (long i = 0; i < safePrefix.Length(); ++i) {
        char& c = safePrefix.At(i);
        if (c == '/')
            c = ':';
        else if (c == ':')
            c = '/';
    }
    // A '/' exchanged for ':' is harmless, but ':' becoming '/' would name a
    // folder on this system; it becomes '_' instead.
    safePrefix.Replace("/", "_");

    XpStringT<char> title;
    // The two date-time patterns leave the counter out, so pictures taken in the same second get
    // equal titles; BfNumberRepeatedNames can part them later.
    switch (pattern) {
    case kBfBatchNameDateCounter:
        // The width of 5 is a minimum: 7 gives 00007, while 123456 keeps its six digits.
        title.Format("%s%05d", DatePart(date).GetBuffer(), counter);
        break;
    case kBfBatchNameDateTime:
        title = DateTimePart(date);
        break;
    case kBfBatchNamePrefixCounter:
        title.Format("%s%05d", safePrefix.GetBuffer(), counter);
        break;
    case kBfBatchNamePrefixDateCounter:
        title.Format("%s-%s%05d", safePrefix.GetBuffer(), DatePart(date).GetBuffer(), counter);
        break;
    case kBfBatchNamePrefixDateTime:
        title.Format("%s-%s", safePrefix.GetBuffer(), DateTimePart(date).GetBuffer());
        break;
    default:
        title = XpGetFileTitle(sourcePath);
        break;
    }
    return title;
}

XpStringT<char> BfMakeOutputName(const XpStringT<char>& name, int32_t outputType)
{
    // An output type other than 1 or 3 gets ".JPG", not just type 2.
    const char* extension = outputType == 1 ? ".KPX" : outputType == 3 ? ".TIF" : ".JPG";
    XpStringT<char> title;
    XpStringT<char> old;
    SplitName(name, &title, &old);
    return title + extension;
}

void BfNumberRepeatedNames(std::vector<XpStringT<char>>* names)
{
    // Repeats are counted in this copy, because *names changes during the loop and a renamed entry
    // would no longer count as a repeat.
    const std::vector<XpStringT<char>> original = *names;
    // Every name as given is taken, and so is every number handed out: a repeat never
    // becomes a name that another file of the run writes.
    std::vector<XpStringT<char>> taken = original;
    const auto isTaken = [&taken](const XpStringT<char>& name) {
        for (const XpStringT<char>& t : taken)
            if (strcasecmp(t.GetBuffer(), name.GetBuffer()) == 0)
                return true;
        return false;
    };
    for (size_t i = 0; i < original.size(); ++i) {
        int repeats = 0;
        for (size_t k = 0; k < i; ++k)
            if (strcasecmp(original[k].GetBuffer(), original[i].GetBuffer()) == 0)
                ++repeats;
        // The first holder of a name keeps it unchanged, even if an earlier repeat wanted that
        // name as its numbered form.
        if (repeats == 0)
            continue;
        XpStringT<char> title;
        XpStringT<char> extension;
        SplitName(original[i], &title, &extension);
        XpStringT<char> numbered;
        // For a.jpg, A.jpg, a(1).jpg, a.jpg the second entry finds (1) taken and becomes A(2).jpg;
        // the fourth starts at 2, finds that taken too and becomes a(3).jpg. The search ends
        // because the taken list is finite and each n gives a new name.
        for (int n = repeats;; ++n) {
            XpStringT<char> number;
            number.Format("(%d)", n);
            numbered = title + number + extension;
            if (!isTaken(numbered))
                break;
        }
        taken.push_back(numbered);
        (*names)[i] = numbered;
    }
}
