#include "output/xmp/BfXmpPacket.h"

#include <exempi/xmp.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <mutex>
#include <string_view>
#include <type_traits>

#include "output/xmp/BfExempi.h"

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

bool StartsWith(std::string_view text, size_t at, std::string_view prefix)
{
    return text.compare(at, prefix.size(), prefix) == 0;
}

bool IsNameEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '/' || c == '>' || c == '='; }

// Counts what one start tag opens. `at` is just past its '<'; returns the
// position past its '>', or npos when the tag does not end.
size_t ScanStartTag(std::string_view text, size_t at, bool* empty, size_t* properties, size_t* namespaces)
{
    size_t i = at;
    while (i < text.size() && !IsNameEnd(text[i])) ++i;
    const std::string_view element = text.substr(at, i - at);
    if (!StartsWith(element, 0, "rdf:")) ++*properties;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '>') {
            *empty = i > at && text[i - 1] == '/';
            return i + 1;
        }
        if (c == '"' || c == '\'') {
            const size_t close = text.find(c, i + 1);
            if (close == std::string_view::npos) return close;
            i = close + 1;
            continue;
        }
        if (IsNameEnd(c)) {
            ++i;
            continue;
        }
        // An attribute's name.
        const size_t start = i;
        while (i < text.size() && !IsNameEnd(text[i])) ++i;
        const std::string_view name = text.substr(start, i - start);
        if (StartsWith(name, 0, "xmlns"))
            ++*namespaces;
        else if (!StartsWith(name, 0, "rdf:") && !StartsWith(name, 0, "xml:"))
            ++*properties;
    }
    return std::string_view::npos;
}

}  // namespace

bool BfXmpIsWithinBounds(const void* data, size_t size)
{
    if (!data || size > kBfXmpLargestPacket) return false;
    const char* bytes = static_cast<const char*>(data);
    // Trailing zero bytes are padding; any other zero byte means UTF-16 or
    // UTF-32 text (or none at all), which this scan cannot follow.
    size_t length = size;
    while (length > 0 && bytes[length - 1] == '\0') --length;
    if (std::memchr(bytes, 0, length) != nullptr) return false;
    if (length >= 2 && ((uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF) ||
                        (uint8_t(bytes[0]) == 0xFF && uint8_t(bytes[1]) == 0xFE)))
        return false;

    const std::string_view text(bytes, length);
    int depth = 0;
    size_t properties = 0;
    size_t namespaces = 0;
    size_t i = 0;
    // What the XML parser skips is skipped here too; an unterminated comment,
    // section or tag ends the scan, since the parser reads no markup past it.
    while ((i = text.find('<', i)) != std::string_view::npos) {
        if (StartsWith(text, i, "<!--")) {
            i = text.find("-->", i + 4);
            if (i == std::string_view::npos) break;
            i += 3;
        } else if (StartsWith(text, i, "<![CDATA[")) {
            i = text.find("]]>", i + 9);
            if (i == std::string_view::npos) break;
            i += 3;
        } else if (StartsWith(text, i, "<?")) {
            i = text.find("?>", i + 2);
            if (i == std::string_view::npos) break;
            i += 2;
        } else if (StartsWith(text, i, "<!")) {
            return false;  // a document type declaration
        } else if (StartsWith(text, i, "</")) {
            if (depth > 0) --depth;
            i = text.find('>', i + 2);
            if (i == std::string_view::npos) break;
            ++i;
        } else {
            bool empty = false;
            i = ScanStartTag(text, i + 1, &empty, &properties, &namespaces);
            if (!empty && ++depth > kBfXmpDeepestNesting) return false;
            if (properties > kBfXmpMostProperties || namespaces > kBfXmpMostNamespaceDeclarations) return false;
            if (i == std::string_view::npos) break;
        }
    }
    return true;
}

// ---------------------------------------------------------------- packet

struct BfXmpPacket::Handle {
    XmpHandle xmp;
};

BfXmpPacket::BfXmpPacket(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

BfXmpPacket::~BfXmpPacket()
{
    std::lock_guard<std::mutex> guard(BfExempiLock());
    m_handle.reset();
}

std::unique_ptr<BfXmpPacket> BfXmpPacket::Parse(const uint8_t* data, size_t size)
{
    if (!data || size == 0 || !BfXmpIsWithinBounds(data, size)) return nullptr;
    std::lock_guard<std::mutex> guard(BfExempiLock());
    if (!BfExempiReady()) return nullptr;
    auto handle = std::make_unique<Handle>();
    handle->xmp.reset(xmp_new_empty());
    if (!handle->xmp) return nullptr;
    if (!xmp_parse(handle->xmp.get(), reinterpret_cast<const char*>(data), size)) return nullptr;
    return std::unique_ptr<BfXmpPacket>(new BfXmpPacket(std::move(handle)));
}

bool BfXmpPacket::Has(const char* schema, const char* name) const
{
    std::lock_guard<std::mutex> guard(BfExempiLock());
    return xmp_has_property(m_handle->xmp.get(), schema, name);
}

std::optional<std::string> BfXmpPacket::GetText(const char* schema, const char* name) const
{
    std::lock_guard<std::mutex> guard(BfExempiLock());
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
    std::lock_guard<std::mutex> guard(BfExempiLock());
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
    std::lock_guard<std::mutex> guard(BfExempiLock());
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
    };
    const Wanted wanted[] = {
        {kBfXmpNamespaceTiff, "Orientation", facts.orientation},
        {kBfXmpNamespaceTiff, "ImageWidth", facts.width},
        {kBfXmpNamespaceTiff, "ImageLength", facts.height},
        {kBfXmpNamespaceExif, "PixelXDimension", facts.width},
        {kBfXmpNamespaceExif, "PixelYDimension", facts.height},
    };
    const std::unique_ptr<BfXmpPacket> parsed = BfXmpPacket::Parse(packet.data(), packet.size());
    if (!parsed) return packet;
    bool changed = false;
    for (const Wanted& w : wanted) {
        if (!parsed->Has(w.schema, w.name)) continue;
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
    return rewritten;
}
