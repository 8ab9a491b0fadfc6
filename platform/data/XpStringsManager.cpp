/*
 * Looks up texts in a property-list table, follows references between entries, and checks texts
 * that will serve as printf formats. Lookup and LookupValue call each other, passing on a depth
 * that grows by one with each reference, so a cycle ends. The format check reduces two formats to
 * lists of the arguments they consume and compares the lists. A list of tables asks each in turn
 * until one gives a non-empty text, and does its own format check on that text.
 */
#include "platform/data/XpStringsManager.h"

#include <cstring>
#include <string>

#include "platform/files/XpFileStatus.h"

namespace {

// The text of an element that holds text: a String, or a Dict's String
// child "Name". Empty otherwise.
XpStringT<char> EntryText(const XpIniElement* e)
{
    XpStringT<char> text;
    if (!e) return text;
    // A Dict without "Name" makes e null here, which is why it is tested again on the next line.
    if (e->GetType() == kXpIniTypeDict) e = e->Get("Name");
    if (e && e->GetType() == kXpIniTypeString) e->GetString(&text);
    return text;
}

bool StartsWith(const XpStringT<char>& text, const char* prefix)
{
    return std::strncmp(text.GetBuffer(), prefix, std::strlen(prefix)) == 0;
}

// One argument-consuming piece of a printf format: its kind and the length
// modifier that sets its size. Empty when the format is not acceptable.
bool FormatSignature(const char* format, std::vector<std::string>* out)
{
    out->clear();
    if (!format) return false;
    // Each conversion is read in the order printf defines: flags, width, precision, length, then
    // the conversion letter. For example "%-5.*f" gives "int" for the star and then "double",
    // while "%%" consumes nothing and adds nothing.
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        // Flags.
        while (*p && std::strchr("-+ #0'", *p)) ++p;
        // Width: digits, or '*' taking an int argument; "n$" is positional.
        if (*p == '*') {
            out->push_back("int");
            ++p;
        } else {
            while (*p >= '0' && *p <= '9') ++p;
        }
        // The digits just skipped were an argument number, as in "%1$s". The list records
        // arguments by their order in the text, so it cannot describe these.
        if (*p == '$') return false;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                out->push_back("int");
                ++p;
            } else {
                while (*p >= '0' && *p <= '9') ++p;
            }
        }
        std::string length;
        while (*p && std::strchr("hlLjztq", *p)) length += *p++;
        const char c = *p;
        // The format ended inside a conversion, as in "50%".
        if (!c) return false;
        if (std::strchr("diouxXc", c)) {
            if (c == 'c' && !length.empty()) return false;
            // Signedness and number base are not recorded, so "%d", "%u" and "%x" match each
            // other. The length is: "%ld" gives "intl" and does not match "%d". A plain "%c"
            // counts as "int" because a char argument is promoted to int.
            out->push_back("int" + length);
        } else if (std::strchr("eEfFgGaA", c)) {
            if (!length.empty() && length != "L" && length != "l") return false;
            // In printf an "l" before a floating conversion has no effect, so "%lf" and "%f" are
            // the same; only "L" changes the argument's type.
            out->push_back(length == "L" ? "ldouble" : "double");
        } else if (c == 's') {
            if (!length.empty()) return false;
            out->push_back("string");
        } else if (c == 'p') {
            if (!length.empty()) return false;
            out->push_back("pointer");
        } else {
            // "%n" writes through its argument; nothing else is known.
            return false;
        }
    }
    return true;
}

}  // namespace

bool XpFormatMatches(const char* text, const char* expected)
{
    std::vector<std::string> a, b;
    // A null or unacceptable format on either side gives false, even when both sides are the same.
    return FormatSignature(text, &a) && FormatSignature(expected, &b) && a == b;
}

XpStringT<char> XpEscapeFormat(const XpStringT<char>& text)
{
    std::string out;
    for (const char* p = text.GetBuffer(); *p; ++p) {
        out += *p;
        if (*p == '%') out += '%';
    }
    return XpStringT<char>(out.c_str());
}

// ---------------------------------------------------------------------------

XpStringsManager::XpStringsManager() : m_table(XpIniDict::Create()) {}

XpStringsManager::~XpStringsManager() { XpIniDict::Delete(m_table); }

int32_t XpStringsManager::Load(const char* filePath)
{
    // The table is null when its creation failed in the constructor; the lookups test for this too
    // and then find nothing.
    if (!m_table) return kXpFileMemoryAllocFailed;
    return m_table->Load(filePath);
}

bool XpStringsManager::Exists(const XpStringT<char>& key) const
{
    return m_table && m_table->Get(key) != nullptr;
}

XpStringT<char> XpStringsManager::GetString(const XpStringT<char>& key) const { return Lookup(key, 0); }

XpStringT<char> XpStringsManager::GetValueString(const XpStringT<char>& parent,
                                                 const XpStringT<char>& name) const
{
    return LookupValue(parent, name, 0);
}

XpStringT<char> XpStringsManager::Lookup(const XpStringT<char>& key, int depth) const
{
    // The first call has depth 0, so depths 0 to 16 are served and the seventeenth reference in a
    // chain gives the empty text.
    if (!m_table || depth > kMaxReferenceDepth) return XpStringT<char>();
    const XpStringT<char> text = EntryText(m_table->Get(key));
    // "::/" has to be tested before "::", which is a prefix of it and would take an absolute path
    // for a sibling's name.
    if (StartsWith(text, "::/")) return Lookup(text.GetBuffer() + 3, depth + 1);
    if (StartsWith(text, "::")) {
        const long slash = key.ReverseFind('/');
        if (slash < 0) return text;
        // The sibling is sought in the key's parent: when "A/B/C" holds "::D", this looks for "D"
        // in "A/B". Going through LookupValue means that the parent's "Other" answers when "D" is
        // missing.
        return LookupValue(key.Left(slash), text.GetBuffer() + 2, depth + 1);
    }
    return text;
}

XpStringT<char> XpStringsManager::LookupValue(const XpStringT<char>& parent,
                                              const XpStringT<char>& name, int depth) const
{
    if (!m_table || depth > kMaxReferenceDepth) return XpStringT<char>();
    const XpIniElement* dict = m_table->Get(parent);
    if (!dict || dict->GetType() != kXpIniTypeDict) return XpStringT<char>();
    XpStringT<char> text;
    const XpIniElement* e = dict->Get(name);
    // "Other" also steps in when the named child exists but is not a String, so a Dict child is
    // not read through its "Name" here.
    if (!e || e->GetType() != kXpIniTypeString) e = dict->Get("Other");
    if (e && e->GetType() == kXpIniTypeString) e->GetString(&text);
    if (StartsWith(text, "::/")) return Lookup(text.GetBuffer() + 3, depth + 1);
    // An "Other" that refers to a missing sibling comes back to itself through this line; the
    // depth limit ends it.
    if (StartsWith(text, "::")) return LookupValue(parent, text.GetBuffer() + 2, depth + 1);
    return text;
}

XpStringT<char> XpStringsManager::GetFormatString(const XpStringT<char>& key,
                                                  const char* expectedFormat) const
{
    const XpStringT<char> text = GetString(key);
    if (XpFormatMatches(text.GetBuffer(), expectedFormat)) return text;
    // The caller still passes its arguments to the result, so the key must hold no live
    // conversion: "Load/50%d" becomes "Load/50%%d", and printf ignores the surplus arguments.
    return XpEscapeFormat(key);
}

// ---------------------------------------------------------------------------

void XpStringsManagerList::Add(XpStringsManager* table)
{
    // The lookups use each pointer without a test, so null is kept out here.
    if (table) m_tables.push_back(table);
}

XpStringT<char> XpStringsManagerList::GetString(const XpStringT<char>& key) const
{
    for (const XpStringsManager* table : m_tables) {
        XpStringT<char> text = table->GetString(key);
        // An empty text counts as not found, so a table cannot blank out a text that a later one
        // holds.
        if (!text.IsEmpty()) return text;
    }
    return XpStringT<char>();
}

XpStringT<char> XpStringsManagerList::GetValueString(const XpStringT<char>& parent,
                                                     const XpStringT<char>& name) const
{
    for (const XpStringsManager* table : m_tables) {
        XpStringT<char> text = table->GetValueString(parent, name);
        if (!text.IsEmpty()) return text;
    }
    return XpStringT<char>();
}

bool XpStringsManagerList::HasString(const XpStringT<char>& key) const
{
    return !GetString(key).IsEmpty();
}

XpStringT<char> XpStringsManagerList::GetFormatString(const XpStringT<char>& key,
                                                      const char* expectedFormat) const
{
    const XpStringT<char> text = GetString(key);
    // Only the text that answered is checked. If it does not fit, the key is returned without
    // asking later tables for a fitting one.
    if (XpFormatMatches(text.GetBuffer(), expectedFormat)) return text;
    return XpEscapeFormat(key);
}
