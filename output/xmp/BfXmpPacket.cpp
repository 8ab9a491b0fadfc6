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
    if (!data || size == 0) return nullptr;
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
