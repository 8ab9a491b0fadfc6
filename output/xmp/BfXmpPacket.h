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
// exempi hands the text to its XML parser in pieces that end at each
// hexadecimal character reference ("&#x41;"), and each piece makes the
// parser read the tag, comment or processing instruction it stands in again
// from its start: 4,990 attributes of sixty references each (1.85 MB) took
// 48 seconds. Such references are counted wherever they stand, and each is
// weighed by how far into its markup it stands, in bytes; a few hundred of
// them in short tags is what real packets hold. Decimal references and named
// entities cost no more than the characters they stand for.
inline constexpr size_t kBfXmpMostHexReferences = 10000;
inline constexpr uint64_t kBfXmpMostHexReferenceWeight = uint64_t(100) << 20;
// exempi takes character data in pieces that end at each line break and
// each reference (and a CDATA section as a piece of its own), at a few
// microseconds each: two megabytes of line breaks took 4.4 seconds. A packet
// written out line by line with the most properties above has some ten
// thousand.
inline constexpr size_t kBfXmpMostTextPieces = 25000;
// Distinct namespace names a packet may declare; real ones use a few dozen.
inline constexpr size_t kBfXmpMostNamespaces = 200;
// Namespaces new to exempi that the process lets it register. exempi keeps
// every namespace a packet declares for the life of the process, and
// registering one under a prefix already taken searches for a free prefix
// among all those taken before (thirty packets of 900 new names under one
// prefix took seconds each, inside its lock). What it registered is counted
// by the prefixes it took: it spells a name its own way (references and
// blanks replaced), so the packet's spelling cannot tell.
inline constexpr size_t kBfXmpMostAddedNamespaces = 4000;

// Whether the packet keeps within the bounds above: UTF-8 text of characters
// XML allows (no control characters but tab, line feed and carriage return,
// no DEL, no U+FFFE or U+FFFF; zero bytes only as trailing padding) of at
// most kBfXmpLargestPacket bytes, elements
// nested at most kBfXmpDeepestNesting deep, at most kBfXmpMostProperties
// elements and attributes together, kBfXmpMostNamespaceDeclarations
// namespace declarations of at most kBfXmpMostNamespaces distinct names,
// hexadecimal character references within kBfXmpMostHexReferences and
// kBfXmpMostHexReferenceWeight, character data in at most
// kBfXmpMostTextPieces pieces, and no document type declaration (XMP has
// none; it could define entities). Every element counts, RDF's own (rdf:li,
// rdf:Description) included; of the attributes, the namespace declarations
// (counted on their own), xml:lang and those of the RDF namespace that only
// describe their node (rdf:about, rdf:parseType, rdf:resource and the like,
// once each per element) do not. Names are judged by the namespace their
// prefix is bound to where they stand, whatever the prefix. A packet that
// breaks the XML rules otherwise passes: exempi refuses it. declarations, when
// given, receives the packet's namespace declarations.
struct BfXmpDeclarations {
    // The distinct namespace names, as they are written.
    std::vector<std::string> names;
    // The distinct prefixes they are declared with; "" for a default
    // namespace.
    std::vector<std::string> prefixes;
};
bool BfXmpIsWithinBounds(const void* data, size_t size, BfXmpDeclarations* declarations = nullptr);

// How many namespaces new to exempi parsing may still let it register.
// Guarded by exempi's lock.
class BfXmpNamespaceBudget {
public:
    explicit BfXmpNamespaceBudget(size_t most) : m_left(most) {}
    // The process's own, of kBfXmpMostAddedNamespaces.
    static BfXmpNamespaceBudget& Process();
    size_t Left() const { return m_left; }
    // Takes count (at most what is left).
    void Spend(size_t count) { m_left -= count < m_left ? count : m_left; }

private:
    size_t m_left;
};

class BfXmpPacket {
public:
    // The packet parsed; null when it is out of bounds, when the namespaces
    // it would add to exempi's registry are more than the budget has left, or
    // when exempi does not take it.
    static std::unique_ptr<BfXmpPacket> Parse(const uint8_t* data, size_t size,
                                              BfXmpNamespaceBudget& budget = BfXmpNamespaceBudget::Process());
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
// contradict: its EXIF orientation code and its stored pixel size (0 x 0:
// not told, the packet's is left as it is).
struct BfWrittenPictureFacts {
    uint16_t orientation = 1;
    uint32_t width = 0;
    uint32_t height = 0;
};

// The packet with tiff:Orientation, tiff:ImageWidth, tiff:ImageLength,
// exif:PixelXDimension and exif:PixelYDimension set to the facts wherever it
// holds them; properties it lacks are not added and everything else in it is
// kept. The packet comes back byte for byte when it holds none of them, when
// they already agree, when exempi cannot parse or rewrite it, when the
// rewritten packet would exceed sizeLimit while the original does not, or
// when the reader would refuse it (BfXmpIsWithinBounds). A rewritten packet
// keeps the original's length when it fits in it.
std::vector<uint8_t> BfXmpMatchWrittenPicture(
    const std::vector<uint8_t>& packet, const BfWrittenPictureFacts& facts,
    size_t sizeLimit = std::numeric_limits<size_t>::max());
