#pragma once
// An XMP packet parsed by exempi, for the few edits the writers make to a
// packet they carry from a source file into their output; and the edit the
// document writer needs, which brings a carried packet's orientation and
// pixel size into line with the picture actually written.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Namespaces of the properties edited here.
inline constexpr const char* kBfXmpNamespaceTiff = "http://ns.adobe.com/tiff/1.0/";
inline constexpr const char* kBfXmpNamespaceExif = "http://ns.adobe.com/exif/1.0/";

// What a packet may hold before it is handed to exempi, whose costs grow
// with the square of the nesting depth and of the number of properties side
// by side (12,000 nested elements take 443 MB and seconds of work inside its
// one process-wide lock; 10,000 properties side by side half a second, 5,000
// a sixth of one). Within these bounds any packet is parsed in well under a
// second and a few tens of megabytes; the packets cameras and editors write
// hold a few hundred elements and attributes.
inline constexpr size_t kBfXmpLargestPacket = size_t(2) << 20;
inline constexpr int kBfXmpDeepestNesting = 64;
inline constexpr size_t kBfXmpMostProperties = 5000;
inline constexpr size_t kBfXmpMostNamespaceDeclarations = 1000;

// Whether the packet keeps within the bounds above: UTF-8 text (zero bytes
// only as trailing padding) of at most kBfXmpLargestPacket bytes, elements
// nested at most kBfXmpDeepestNesting deep, at most kBfXmpMostProperties
// elements and attributes together, and kBfXmpMostNamespaceDeclarations
// namespace declarations, and no document type declaration (XMP has none;
// it could define entities). Every element counts, RDF's own (rdf:li,
// rdf:Description) included; of the attributes, the namespace declarations
// (counted on their own), xml:lang and those of the RDF namespace that only
// describe their node (rdf:about, rdf:parseType, rdf:resource and the like,
// once each per element) do not. Names are judged by the namespace their
// prefix is bound to where they stand, whatever the prefix. A packet that
// breaks the XML rules otherwise passes: exempi refuses it.
bool BfXmpIsWithinBounds(const void* data, size_t size);

class BfXmpPacket {
public:
    // The packet parsed; null when it is out of bounds or exempi does not take it.
    static std::unique_ptr<BfXmpPacket> Parse(const uint8_t* data, size_t size);
    ~BfXmpPacket();
    BfXmpPacket(const BfXmpPacket&) = delete;
    BfXmpPacket& operator=(const BfXmpPacket&) = delete;

    bool Has(const char* schema, const char* name) const;
    // A simple property's text; none when absent or not a simple value.
    std::optional<std::string> GetText(const char* schema, const char* name) const;
    // Sets a simple property, replacing whatever stood under the name.
    bool SetText(const char* schema, const char* name, const std::string& value);

    // The packet as UTF-8 text. With the wrapper, exactSize > 0 asks for a
    // packet of exactly that many bytes (padding fills the rest) and fails
    // when it does not fit; exactSize 0 gives the smallest padding.
    bool Serialize(bool wrapper, size_t exactSize, std::vector<uint8_t>* out) const;

private:
    struct Handle;
    explicit BfXmpPacket(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> m_handle;
};

// What a written picture file says of itself that a carried packet must not
// contradict: its EXIF orientation code and its stored pixel size.
struct BfWrittenPictureFacts {
    uint16_t orientation = 1;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The packet with tiff:Orientation, tiff:ImageWidth, tiff:ImageLength,
// exif:PixelXDimension and exif:PixelYDimension set to the facts wherever it
// holds them; properties it lacks are not added and everything else in it is
// kept. The packet comes back byte for byte when it holds none of them, when
// they already agree, when exempi cannot parse or rewrite it, or when the
// rewritten packet would exceed sizeLimit while the original does not. A
// rewritten packet keeps the original's length when it fits in it.
std::vector<uint8_t> BfXmpMatchWrittenPicture(
    const std::vector<uint8_t>& packet, const BfWrittenPictureFacts& facts,
    size_t sizeLimit = std::numeric_limits<size_t>::max());
