/*
 * Merges one section of settings in three ways: what was read at the start, what this program
 * holds now and what the file holds by now. Keys are first sorted into groups, so that a count and
 * its numbered entries are compared and replaced together. A group is compared by copying it out
 * of each section and turning the copies into text; a changed group is then removed from the
 * file's section and copied in again. The copying is done in two steps throughout: an element is
 * added with its type and initial value, then filled.
 */
#include "framework/config/BfSettingsMerge.h"

#include <cctype>
#include <set>
#include <string>

#include "platform/data/XpDateTime.h"
#include "platform/files/XpMemoryFile.h"

namespace {

// The group of a key: "X" for "XCount" and for "X_<number>", else the key.
std::string GroupOf(const std::string& key)
{
    // Both "RegisteredApplicationCount" and "RegisteredApplication_0" give
    // "RegisteredApplication". A key that is just "Count" stays whole, since cutting it would
    // leave an empty name.
    static const std::string count = "Count";
    if (key.size() > count.size() && key.compare(key.size() - count.size(), count.size(), count) == 0)
        return key.substr(0, key.size() - count.size());
    // Only digits after the last underscore make a numbered entry: "A_1_2" belongs to "A_1", while
    // "A_b" and "A_" stand for themselves.
    const size_t underscore = key.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == key.size()) return key;
    for (size_t i = underscore + 1; i < key.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(key[i]))) return key;
    return key.substr(0, underscore);
}

XpIniDict* SectionOf(const XpIniDict* root, const char* section)
{
    // The result still belongs to the root. A missing entry and one that is not a dictionary both
    // give null.
    XpIniElement* element = root->GetEntry(section);
    return element && element->GetType() == kXpIniTypeDict ? static_cast<XpIniDict*>(element) : nullptr;
}

// The initial value Add takes for a copy of the element.
int64_t InitialOf(const XpIniElement* element)
{
    // Integers and booleans travel whole in this number, which is why Fill has no case for them.
    // Every other type starts from 0 and gets its value in Fill.
    int64_t value = 0;
    bool truth = false;
    if (element->GetType() == kXpIniTypeInt) (void)element->GetInt64(&value);
    if (element->GetType() == kXpIniTypeBool && element->GetBool(&truth) == kXpIniOK) value = truth ? 1 : 0;
    return value;
}

// Gives the copy `to`, made with InitialOf, the rest of `from`'s value.
bool Fill(const XpIniElement* from, XpIniElement* to)
{
    switch (from->GetType()) {
    case kXpIniTypeReal: {
        double value = 0;
        return from->GetReal(&value) == kXpIniOK && to->SetReal(value) == kXpIniOK;
    }
    case kXpIniTypeString: {
        XpStringT<char> value;
        return from->GetString(&value) == kXpIniOK && to->SetString(value.GetBuffer()) == kXpIniOK;
    }
    case kXpIniTypeDate: {
        XpDateTime value;
        auto* date = static_cast<XpIniDate*>(to);
        if (from->GetDate(&value) != kXpIniOK || date->SetDate(&value) != kXpIniOK) return false;
        // A date the file held that the date type cannot is copied as it stood.
        date->KeepOutOfRangeDate(static_cast<const XpIniDate*>(from)->GetOutOfRangeDate());
        return true;
    }
    case kXpIniTypeMemChunk: {
        XpMemoryFile bytes;
        if (from->GetMemChunk(&bytes) != kXpIniOK) return false;
        // Empty bytes are not set at all; the new element stays as it was added.
        return bytes.GetSize() == 0 || static_cast<XpIniMemChunk*>(to)->SetMemChunk(&bytes) == kXpIniOK;
    }
    case kXpIniTypeDict: {
        const auto* dict = static_cast<const XpIniDict*>(from);
        auto* copy = static_cast<XpIniDict*>(to);
        // Each child is added before it is filled, and nested dictionaries and arrays are copied
        // by recursion.
        for (const XpStringT<char>& key : dict->GetKeys()) {
            const XpIniElement* child = dict->GetEntry(key);
            if (copy->AddEntry(key, child->GetType(), InitialOf(child)) != kXpIniOK) return false;
            if (!Fill(child, copy->GetEntry(key))) return false;
        }
        return true;
    }
    case kXpIniTypeArray:
        // Counting upwards makes each insertion an append, so the order is kept.
        for (long index = 0; index < from->Count(); ++index) {
            const XpIniElement* child = from->GetAt(index);
            if (to->InsertAt(index, child->GetType(), InitialOf(child)) != kXpIniOK) return false;
            if (!Fill(child, to->GetAt(index))) return false;
        }
        return true;
    default:
        return true;
    }
}

// Copies the keys of the group from one section into another.
bool CopyGroup(const XpIniDict& from, const std::string& group, XpIniDict* to)
{
    // The destination must not hold keys of this group yet: GroupText passes a new dictionary, and
    // the merge clears the group first.
    for (const XpStringT<char>& key : from.GetKeys()) {
        if (GroupOf(key.GetBuffer()) != group) continue;
        const XpIniElement* element = from.GetEntry(key);
        if (to->AddEntry(key, element->GetType(), InitialOf(element)) != kXpIniOK) return false;
        if (!Fill(element, to->GetEntry(key))) return false;
    }
    return true;
}

// The group's keys and values as one text, for comparing.
bool GroupText(const XpIniDict& section, const std::string& group, std::string* text)
{
    XpIniDict copy;
    XpMemoryFile bytes;
    if (!CopyGroup(section, group, &copy) || copy.SaveToData(&bytes) != kXpIniOK) return false;
    text->assign(static_cast<const char*>(bytes.GetData()), static_cast<size_t>(bytes.GetSize()));
    return true;
}

}  // namespace

bool BfMergeChangedSettings(const XpIniDict* base, const XpIniDict& ours, XpIniDict* file, const char* section)
{
    const XpIniDict* mine = SectionOf(&ours, section);
    if (!mine) return true;
    XpIniDict* target = SectionOf(file, section);
    // An entry of this name that is not a dictionary also ends up here, and has to go before the
    // section can be added.
    if (!target) {
        (void)file->RemoveEntry(section);
        if (file->AddEntry(section, kXpIniTypeDict, 0) != kXpIniOK) return false;
        target = SectionOf(file, section);
    }
    const XpIniDict* before = base ? SectionOf(base, section) : nullptr;
    // A set, so that a list with many entries is handled once. Groups that only the file or the
    // base holds are not visited and stay in the file.
    std::set<std::string> groups;
    for (const XpStringT<char>& key : mine->GetKeys()) groups.insert(GroupOf(key.GetBuffer()));
    std::set<std::string> present;
    for (const XpStringT<char>& key : target->GetKeys()) present.insert(GroupOf(key.GetBuffer()));

    for (const std::string& group : groups) {
        // If the base and ours both list 2 applications and the file now lists 3, the texts match
        // and the file's 3 stay. If ours has dropped to 1, the whole group is replaced by ours.
        bool changed = before == nullptr || present.count(group) == 0;
        if (!changed) {
            std::string was, now;
            if (!GroupText(*before, group, &was) || !GroupText(*mine, group, &now)) return false;
            changed = was != now;
        }
        if (!changed) continue;
        // The old keys go first, so a list that shrank from 3 entries to 1 leaves no "_1" and "_2"
        // behind.
        for (const XpStringT<char>& key : target->GetKeys())
            if (GroupOf(key.GetBuffer()) == group) (void)target->RemoveEntry(key);
        if (!CopyGroup(*mine, group, target)) return false;
    }
    return true;
}
