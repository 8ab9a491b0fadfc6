#include "output/xmp/BfXmpPacket.h"

#include <exempi/xmp.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "output/xmp/BfExempi.h"
#include "platform/strings/XpUtf8.h"

namespace {

struct XmpFree {
    void operator()(XmpPtr xmp) const { xmp_free(xmp); }
};
struct XmpStringFree {
    void operator()(XmpStringPtr text) const { xmp_string_free(text); }
};
using XmpHandle = std::unique_ptr<std::remove_pointer_t<XmpPtr>, XmpFree>;
using XmpText = std::unique_ptr<std::remove_pointer_t<XmpStringPtr>, XmpStringFree>;

}  // namespace

// ---------------------------------------------------------------- bounds

namespace {

constexpr std::string_view kRdfNamespace = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

bool StartsWith(std::string_view text, size_t at, std::string_view prefix)
{
    return text.compare(at, prefix.size(), prefix) == 0;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameEnd(char c) { return IsBlank(c) || c == '/' || c == '>' || c == '='; }

// The prefix of a qualified name (empty without one) and its local part.
std::pair<std::string_view, std::string_view> SplitName(std::string_view name)
{
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos) return {std::string_view(), name};
    return {name.substr(0, colon), name.substr(colon + 1)};
}

// Whether the bytes are UTF-8 text of characters XML allows, less DEL. exempi
// hands its XML parser the text in pieces that end at each control byte and
// at each byte that is not UTF-8 (which it mends into a blank or a Latin-1
// character), and each piece makes the parser read the markup it stands in
// again from its start: a 256 KB attribute with one such byte in every eight
// took 28 seconds. DEL (0x7F), which XML allows, costs the same; the C1
// controls U+0080 to U+009F are whole UTF-8 characters to exempi and cost
// nothing more than any other, so they pass. U+FFFE and U+FFFF are not XML
// characters.
bool IsXmlText(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t n = XpXmlCharLength(text.data() + i, text.size() - i);
        if (n == 0 || text[i] == 0x7F) return false;
        i += n;
    }
    return true;
}

// The attributes of the RDF syntax that describe a node rather than add a
// property to it; each may stand once on an element.
constexpr std::string_view kRdfSyntaxAttributes[] = {"about",    "ID",     "nodeID",    "parseType",      "resource",
                                                     "datatype", "bagID", "aboutEach", "aboutEachPrefix"};

// What a packet holds, counted by namespace, not by the prefixes the packet
// chose: a prefix means whatever the innermost declaration in scope binds it
// to, so "rdf:" may name any namespace and any prefix may name RDF's.
class BoundsScan {
public:
    BoundsScan() { m_bindings["xml"].push_back(kXmlNamespace); }

    size_t Properties() const { return m_properties; }
    size_t Namespaces() const { return m_namespaces; }
    const std::unordered_set<std::string_view>& Names() const { return m_names; }
    const std::unordered_set<std::string_view>& Prefixes() const { return m_prefixes; }

    // Counts the hexadecimal character references in text[from, to); inside
    // markup that begins at `markup` each weighs its distance from there (the
    // bytes the parser reads again for it), in character data (npos) nothing.
    // Whether the references so far keep within their bounds.
    bool HexReferences(std::string_view text, size_t from, size_t to, size_t markup)
    {
        const std::string_view part = text.substr(0, to);
        for (size_t at = from; (at = part.find("&#", at)) != std::string_view::npos; at += 2) {
            if (at + 2 >= part.size() || (part[at + 2] != 'x' && part[at + 2] != 'X')) continue;
            if (++m_hexReferences > kBfXmpMostHexReferences) return false;
            if (markup != std::string_view::npos) m_hexWeight += at - markup;
            if (m_hexWeight > kBfXmpMostHexReferenceWeight) return false;
        }
        return true;
    }

    // Counts the pieces the parser hands over the character data in
    // text[from, to) in: a line break (CR LF as one) and, outside a CDATA
    // section, a reference each end one and begin the next; a section is a
    // piece of its own. Whether the pieces so far keep within their bound.
    bool TextPieces(std::string_view text, size_t from, size_t to, bool section)
    {
        if (section) ++m_textPieces;
        for (size_t at = from; at < to; ++at) {
            const char c = text[at];
            if (c == '\n' || (c == '\r' && (at + 1 >= to || text[at + 1] != '\n')) || (c == '&' && !section))
                ++m_textPieces;
        }
        return m_textPieces <= kBfXmpMostTextPieces;
    }

    // Counts what one start tag opens. `at` is just past its '<'; returns the
    // position past its '>', or npos when the tag does not end. An element
    // that is not empty keeps its declarations in scope until its end tag.
    size_t StartTag(std::string_view text, size_t at, bool* empty)
    {
        size_t i = at;
        while (i < text.size() && !IsNameEnd(text[i])) ++i;
        m_attributes.clear();
        while (i < text.size()) {
            const char c = text[i];
            if (c == '>') {
                *empty = i > at && text[i - 1] == '/';
                break;
            }
            if (c == '"' || c == '\'') {
                // A value without a name before it: not XML, so exempi
                // refuses the packet; the scan only has to get past it.
                const size_t close = text.find(c, i + 1);
                if (close == std::string_view::npos) return close;
                i = close + 1;
                continue;
            }
            if (IsNameEnd(c)) {
                ++i;
                continue;
            }
            const size_t start = i;
            while (i < text.size() && !IsNameEnd(text[i])) ++i;
            Attribute attribute{text.substr(start, i - start), {}};
            while (i < text.size() && IsBlank(text[i])) ++i;
            if (i < text.size() && text[i] == '=') {
                ++i;
                while (i < text.size() && IsBlank(text[i])) ++i;
                if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
                    const size_t close = text.find(text[i], i + 1);
                    if (close == std::string_view::npos) return close;
                    attribute.value = text.substr(i + 1, close - i - 1);
                    i = close + 1;
                }
            }
            m_attributes.push_back(attribute);
        }
        if (i >= text.size()) return std::string_view::npos;

        // The element's own declarations hold for its name and attributes.
        m_scopes.emplace_back();
        for (const Attribute& attribute : m_attributes) {
            if (attribute.name != "xmlns" && !StartsWith(attribute.name, 0, "xmlns:")) continue;
            ++m_namespaces;
            if (!attribute.value.empty()) m_names.insert(attribute.value);
            const std::string_view prefix =
                attribute.name.size() > 5 ? attribute.name.substr(6) : std::string_view();
            if (!attribute.value.empty()) m_prefixes.insert(prefix);
            m_bindings[prefix].push_back(attribute.value);
            m_scopes.back().push_back(prefix);
        }

        // Every element counts, RDF's own included: an rdf:li item, and even
        // an empty rdf:Description, is work for the parser like any property.
        ++m_properties;
        uint32_t syntaxSeen = 0;
        bool langSeen = false;
        for (const Attribute& attribute : m_attributes) {
            if (attribute.name == "xmlns" || StartsWith(attribute.name, 0, "xmlns:")) continue;
            const auto [prefix, local] = SplitName(attribute.name);
            // An attribute without a prefix is in no namespace.
            const std::string_view space = prefix.empty() ? std::string_view() : Resolve(prefix);
            if (space == kRdfNamespace) {
                const auto* found = std::find(std::begin(kRdfSyntaxAttributes), std::end(kRdfSyntaxAttributes), local);
                const uint32_t bit = uint32_t(1) << (found - std::begin(kRdfSyntaxAttributes));
                if (found != std::end(kRdfSyntaxAttributes) && !(syntaxSeen & bit)) {
                    syntaxSeen |= bit;
                    continue;
                }
            } else if (space == kXmlNamespace && local == "lang" && !langSeen) {
                langSeen = true;
                continue;
            }
            ++m_properties;
        }
        if (*empty) EndTag();
        return i + 1;
    }

    // Takes the declarations of the innermost open element out of scope.
    void EndTag()
    {
        if (m_scopes.empty()) return;
        for (const std::string_view prefix : m_scopes.back()) {
            std::vector<std::string_view>& bound = m_bindings[prefix];
            if (!bound.empty()) bound.pop_back();
        }
        m_scopes.pop_back();
    }

private:
    struct Attribute {
        std::string_view name;
        std::string_view value;
    };

    // The namespace a prefix stands for; empty when none is declared.
    std::string_view Resolve(std::string_view prefix) const
    {
        const auto found = m_bindings.find(prefix);
        return found == m_bindings.end() || found->second.empty() ? std::string_view() : found->second.back();
    }

    std::unordered_map<std::string_view, std::vector<std::string_view>> m_bindings;
    std::vector<std::vector<std::string_view>> m_scopes;
    std::vector<Attribute> m_attributes;
    std::unordered_set<std::string_view> m_names;
    std::unordered_set<std::string_view> m_prefixes;
    size_t m_properties = 0;
    size_t m_namespaces = 0;
    size_t m_hexReferences = 0;
    size_t m_textPieces = 0;
    uint64_t m_hexWeight = 0;
};

}  // namespace

bool BfXmpIsWithinBounds(const void* data, size_t size, BfXmpDeclarations* declarations)
{
    if (declarations) *declarations = {};
    if (!data || size > kBfXmpLargestPacket) return false;
    const char* bytes = static_cast<const char*>(data);
    // Trailing zero bytes are padding; any other zero byte means UTF-16 or
    // UTF-32 text (or none at all), which this scan cannot follow.
    size_t length = size;
    while (length > 0 && bytes[length - 1] == '\0') --length;
    if (!IsXmlText(std::string_view(bytes, length))) return false;

    constexpr size_t npos = std::string_view::npos;
    const std::string_view text(bytes, length);
    BoundsScan scan;
    int depth = 0;
    size_t i = 0;
    size_t characters = 0;  // where the character data before the next markup begins
    // What the XML parser skips is skipped here too; an unterminated comment,
    // section or tag ends the scan, since the parser reads no markup past it
    // (but the references in it still cost their re-reading).
    while ((i = text.find('<', i)) != npos) {
        if (!scan.HexReferences(text, characters, i, npos) || !scan.TextPieces(text, characters, i, false))
            return false;
        const size_t markup = i;
        size_t end = npos;  // past the markup; npos when it does not end
        if (StartsWith(text, i, "<!--")) {
            end = text.find("-->", i + 4);
            if (end != npos) end += 3;
        } else if (StartsWith(text, i, "<![CDATA[")) {
            end = text.find("]]>", i + 9);
            if (end != npos) end += 3;
            if (!scan.TextPieces(text, i + 9, end == npos ? text.size() : end - 3, true)) return false;
        } else if (StartsWith(text, i, "<?")) {
            end = text.find("?>", i + 2);
            if (end != npos) end += 2;
        } else if (StartsWith(text, i, "<!")) {
            return false;  // a document type declaration
        } else if (StartsWith(text, i, "</")) {
            if (depth > 0) {
                --depth;
                scan.EndTag();
            }
            end = text.find('>', i + 2);
            if (end != npos) ++end;
        } else {
            bool empty = false;
            end = scan.StartTag(text, i + 1, &empty);
            if (scan.Properties() > kBfXmpMostProperties || scan.Namespaces() > kBfXmpMostNamespaceDeclarations ||
                scan.Names().size() > kBfXmpMostNamespaces)
                return false;
            if (end != npos && !empty && ++depth > kBfXmpDeepestNesting) return false;
        }
        if (!scan.HexReferences(text, markup, end == npos ? text.size() : end, markup)) return false;
        if (end == npos) {
            characters = text.size();
            break;
        }
        i = characters = end;
    }
    if (!scan.HexReferences(text, characters, text.size(), npos) ||
        !scan.TextPieces(text, characters, text.size(), false))
        return false;
    if (declarations) {
        declarations->names.assign(scan.Names().begin(), scan.Names().end());
        declarations->prefixes.assign(scan.Prefixes().begin(), scan.Prefixes().end());
    }
    return true;
}

// ---------------------------------------------------------------- registry

BfXmpNamespaceBudget& BfXmpNamespaceBudget::Process()
{
    static BfXmpNamespaceBudget budget(kBfXmpMostAddedNamespaces);
    return budget;
}

namespace {

// Whether exempi knows the namespace already. A name written with a
// reference or with blanks the XML parser replaces may stand for another
// one; it counts as unknown.
bool IsKnownNamespace(const std::string& name)
{
    if (name.find_first_of("&\t\r\n") != std::string::npos) return false;
    XmpText prefix(xmp_string_new());
    return prefix && xmp_namespace_prefix(name.c_str(), prefix.get());
}

// How many prefixes exempi has taken of those it gives namespaces declared
// with the prefix: the prefix itself, then "prefix_1_", "prefix_2_" and on,
// each while the one before is taken. A namespace new to it takes the first
// free one, so the count grows by one for each it registers (and by more
// only when it reaches prefixes of that form a packet declared itself).
size_t TakenPrefixes(const std::string& declared)
{
    // exempi's name for the default namespace's prefix.
    const std::string prefix = declared.empty() ? "_dflt_" : declared;
    XmpText uri(xmp_string_new());
    if (!uri) return 0;
    size_t taken = 0;
    for (std::string name = prefix; xmp_prefix_namespace_uri(name.c_str(), uri.get());
         name = prefix + "_" + std::to_string(taken) + "_")
        ++taken;
    return taken;
}

}  // namespace

BfXmpParseStatus BfExempiParse(XmpPtr xmp, const char* data, size_t size, const BfXmpDeclarations& declarations,
                               BfXmpNamespaceBudget& budget)
{
    // Each distinct name the packet declares can add one namespace at most.
    size_t unknown = 0;
    for (const std::string& name : declarations.names)
        if (!IsKnownNamespace(name)) ++unknown;
    if (unknown > budget.Left()) return BfXmpParseStatus::kNamespacesSpent;
    std::vector<size_t> before;
    for (const std::string& prefix : declarations.prefixes) before.push_back(TakenPrefixes(prefix));
    const bool parsed = xmp_parse(xmp, data, size);
    // Whatever exempi registered stays registered, parsed or not.
    size_t added = 0;
    for (size_t i = 0; i < before.size(); ++i) added += TakenPrefixes(declarations.prefixes[i]) - before[i];
    budget.Spend(added);
    return parsed ? BfXmpParseStatus::kParsed : BfXmpParseStatus::kUnreadable;
}

// ---------------------------------------------------------------- packet

struct BfXmpPacket::Handle {
    XmpHandle xmp;
};

BfXmpPacket::BfXmpPacket(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

BfXmpPacket::~BfXmpPacket()
{
    BfExempiSession session;
    m_handle.reset();
}

std::unique_ptr<BfXmpPacket> BfXmpPacket::Parse(const uint8_t* data, size_t size, BfXmpNamespaceBudget& budget)
{
    BfXmpDeclarations declarations;
    if (!data || size == 0 || !BfXmpIsWithinBounds(data, size, &declarations)) return nullptr;
    BfExempiSession session;
    if (!BfExempiReady()) return nullptr;
    auto handle = std::make_unique<Handle>();
    handle->xmp.reset(xmp_new_empty());
    if (!handle->xmp) return nullptr;
    if (BfExempiParse(handle->xmp.get(), reinterpret_cast<const char*>(data), size, declarations, budget) !=
        BfXmpParseStatus::kParsed)
        return nullptr;
    return std::unique_ptr<BfXmpPacket>(new BfXmpPacket(std::move(handle)));
}

bool BfXmpPacket::Has(const char* schema, const char* name) const
{
    BfExempiSession session;
    return xmp_has_property(m_handle->xmp.get(), schema, name);
}

std::optional<std::string> BfXmpPacket::GetText(const char* schema, const char* name) const
{
    BfExempiSession session;
    XmpText text(xmp_string_new());
    if (!text) return std::nullopt;
    uint32_t options = 0;
    if (!xmp_get_property(m_handle->xmp.get(), schema, name, text.get(), &options)) return std::nullopt;
    if (!XMP_IS_PROP_SIMPLE(options)) return std::nullopt;
    const char* value = xmp_string_cstr(text.get());
    return std::string(value ? value : "");
}

bool BfXmpPacket::SetText(const char* schema, const char* name, const std::string& value)
{
    BfExempiSession session;
    const XmpPtr xmp = m_handle->xmp.get();
    if (xmp_set_property(xmp, schema, name, value.c_str(), 0)) return true;
    // A composite node (an array or a structure where a number belongs)
    // takes no value: it goes, and the simple value takes its place.
    return xmp_delete_property(xmp, schema, name) && xmp_set_property(xmp, schema, name, value.c_str(), 0);
}

bool BfXmpPacket::Serialize(bool wrapper, size_t exactSize, std::vector<uint8_t>* out) const
{
    if (!out) return false;
    if (exactSize > std::numeric_limits<uint32_t>::max()) return false;
    uint32_t options = XMP_SERIAL_ENCODEUTF8;
    uint32_t padding = 1;  // 0 would ask for the library's default of about 2 KB
    if (!wrapper) {
        options |= XMP_SERIAL_OMITPACKETWRAPPER;
        padding = 0;
    } else if (exactSize > 0) {
        options |= XMP_SERIAL_EXACTPACKETLENGTH;
        padding = static_cast<uint32_t>(exactSize);
    }
    BfExempiSession session;
    XmpText text(xmp_string_new());
    if (!text) return false;
    if (!xmp_serialize(m_handle->xmp.get(), text.get(), options, padding)) return false;
    const char* bytes = xmp_string_cstr(text.get());
    const size_t size = xmp_string_len(text.get());
    if (!bytes || size == 0) return false;
    out->assign(reinterpret_cast<const uint8_t*>(bytes), reinterpret_cast<const uint8_t*>(bytes) + size);
    return true;
}

// ---------------------------------------------------------------- written picture

namespace {

// Whether the text is the number, allowing the blanks around it that XML
// values may carry.
bool SaysNumber(const std::string& text, uint32_t number)
{
    std::string_view view(text);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!view.empty() && blank(view.front())) view.remove_prefix(1);
    while (!view.empty() && blank(view.back())) view.remove_suffix(1);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    return error == std::errc() && end == view.data() + view.size() && value == number;
}

bool HasWrapper(const std::vector<uint8_t>& packet)
{
    static constexpr std::string_view kStart = "<?xpacket begin";
    return std::search(packet.begin(), packet.end(), kStart.begin(), kStart.end()) != packet.end();
}

}  // namespace

std::vector<uint8_t> BfXmpMatchWrittenPicture(const std::vector<uint8_t>& packet,
                                              const BfWrittenPictureFacts& facts, size_t sizeLimit)
{
    struct Wanted {
        const char* schema;
        const char* name;
        uint32_t value;
        bool size;
    };
    const Wanted wanted[] = {
        {kBfXmpNamespaceTiff, "Orientation", facts.orientation, false},
        {kBfXmpNamespaceTiff, "ImageWidth", facts.width, true},
        {kBfXmpNamespaceTiff, "ImageLength", facts.height, true},
        {kBfXmpNamespaceExif, "PixelXDimension", facts.width, true},
        {kBfXmpNamespaceExif, "PixelYDimension", facts.height, true},
    };
    const bool sized = facts.width != 0 || facts.height != 0;
    const std::unique_ptr<BfXmpPacket> parsed = BfXmpPacket::Parse(packet.data(), packet.size());
    if (!parsed) return packet;
    bool changed = false;
    for (const Wanted& w : wanted) {
        if ((w.size && !sized) || !parsed->Has(w.schema, w.name)) continue;
        const std::optional<std::string> text = parsed->GetText(w.schema, w.name);
        if (text && SaysNumber(*text, w.value)) continue;
        if (!parsed->SetText(w.schema, w.name, std::to_string(w.value))) return packet;
        changed = true;
    }
    if (!changed) return packet;

    // The smallest form first: it says whether the packet still fits in the
    // room the original took, and then the rewritten one takes exactly that
    // room, so a file's layout and size limits see no change.
    const bool wrapper = HasWrapper(packet);
    std::vector<uint8_t> rewritten;
    if (!parsed->Serialize(wrapper, 0, &rewritten)) return packet;
    if (wrapper && rewritten.size() < packet.size()) {
        std::vector<uint8_t> exact;
        if (parsed->Serialize(true, packet.size(), &exact)) rewritten.swap(exact);
    }
    if (rewritten.size() > sizeLimit && packet.size() <= sizeLimit) return packet;
    if (!BfXmpIsWithinBounds(rewritten.data(), rewritten.size())) return packet;
    return rewritten;
}
