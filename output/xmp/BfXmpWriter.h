#pragma once
// Writes a star rating and a colour-label text as XMP ("Rating" and "Label"
// in the XMP basic namespace) into a JPEG or TIFF file, or into the ".xmp"
// sidecar beside a raw file. The packet is read and written by exempi; every
// other property of it stays. The files themselves are edited here, so that
// nothing but the packet changes: in a JPEG its APP1 segment is replaced or
// added; a TIFF's packet is rewritten where it stands when the new one takes
// its room, else the new packet and a copy of IFD0 that holds it are
// appended (taking the place of an old packet and IFD0 that ended the file).
// (The toolkit's own file handlers would rewrite the EXIF and IPTC blocks
// from the packet and drop what they do not know.)
//
// Nothing is written in place: the new file is made beside the old one
// under a temporary name, streamed from the old one piece by piece (memory
// stays at a few megabytes whatever the picture's size), read back, and
// renamed over it only when it is complete and the old file is still the
// one that was read, so a failure, a cancel or another program's save
// meanwhile leaves the file as it was and no temporary file. A packet is
// written only when the reader would take it back (BfXmpIsWithinBounds).

#include <cstdint>
#include <functional>
#include <string>

#include "output/xmp/BfXmpPacket.h"
#include "platform/strings/XpString.h"

// What to write: an empty label writes no "Label" (with clearLabel a
// "Label" the packet holds is removed: the picture has no label any more);
// a rating outside 0..5 writes no "Rating".
struct bfXmpValues {
    XpStringT<char> label;
    bool clearLabel = false;
    int32_t rating = -1;
};

// Asked just before the new file replaces the old one; true abandons it.
using BfXmpCancel = std::function<bool()>;

// Statuses besides the file statuses of the writes.
inline constexpr int32_t kBfXmpToolkitError = static_cast<int32_t>(0x8000);
inline constexpr int32_t kBfXmpCancelled = 0x8002;
// The file cannot be opened, or is neither a JPEG nor a TIFF whose structure
// can be followed. Numbered apart from the file statuses, as every status here
// is, so that each says one thing.
inline constexpr int32_t kBfXmpCannotOpen = static_cast<int32_t>(0x8007);
// The packet does not fit into the file (a JPEG segment holds 64 KB).
inline constexpr int32_t kBfXmpDoesNotFit = static_cast<int32_t>(0x8006);
// The old packet is larger or more deeply nested than any real one, or
// holds what XML does not allow (BfXmpIsWithinBounds): it is not parsed,
// and the file stays as it is.
inline constexpr int32_t kBfXmpTooComplex = static_cast<int32_t>(0x8003);
// The old packet declares more namespaces new to the toolkit than the
// session's budget has left (BfXmpNamespaceBudget): it is not parsed, and
// the file stays as it is until the program starts again.
inline constexpr int32_t kBfXmpNamespacesSpent = static_cast<int32_t>(0x8004);
// The new packet would be beyond what BfXmpIsWithinBounds lets the reader
// take (every form of it that fits): nothing is written.
inline constexpr int32_t kBfXmpWouldBeTooComplex = static_cast<int32_t>(0x8005);
// Besides these, kXpFileErrChanged when another program changed, replaced
// or removed the file (or made the sidecar) between the reading and the
// replacing (it stays as that program left it), kXpFileErrProtected for a
// file the user protected (left as it is), kXpFileMemoryAllocFailed
// when memory ran out on the way and kXpFileErrNotReadBack when the new file
// did not read back as it was written (each time the file stays as it was).

// The sidecar of a raw file: its folder, its title, ".xmp".
XpStringT<char> BfXmpSidecarPath(const XpStringT<char>& rawPath);
// Sets the values in the raw file's sidecar (made when missing; the other
// properties of an existing one survive). kBfXmpCannotOpen when the sidecar
// exists but cannot be read; 0x8003 when it is out of bounds, 0x8004 when its
// namespaces would overdraw the budget and 0x8000 when it does not parse
// (each time it is left as it is). With 0x8000, `why` receives what the
// toolkit said, one message a line (empty when it said nothing).
int32_t BfWriteXmpSidecar(const XpStringT<char>& rawPath, const bfXmpValues& values,
                          const BfXmpCancel& cancel = {}, std::string* why = nullptr,
                          BfXmpNamespaceBudget& budget = BfXmpNamespaceBudget::Process());
// Sets the values in the XMP packet of a JPEG or TIFF file. kBfXmpCannotOpen
// when the file is neither or its structure is damaged; kBfXmpDoesNotFit when
// the packet does not fit (a JPEG segment holds 64 KB); 0x8003, 0x8004 and 0x8000 for the
// old packet as for the sidecar; 0x8002 when cancelled. `why` as for the
// sidecar.
int32_t BfWriteXmpIntoFile(const XpStringT<char>& imagePath, const bfXmpValues& values,
                           const BfXmpCancel& cancel = {}, std::string* why = nullptr,
                           BfXmpNamespaceBudget& budget = BfXmpNamespaceBudget::Process());
// Replaces the file at path by exactly the text.
int32_t BfWriteSidecarText(const XpStringT<char>& text, const XpStringT<char>& path,
                           const BfXmpCancel& cancel = {});

// Turns the picture at path by quarter turns anticlockwise through its EXIF
// orientation (XpImageIo::RotateOrientation) and keeps the orientation its
// XMP packet holds (tiff:Orientation) in step with it: a JPEG or TIFF whose
// packet says otherwise after the turn is rewritten once, both changes
// together, and replaces the original only when that is still the file that
// was read. Statuses of RotateOrientation, and those of the writes above.
int32_t BfRotateOrientation(const XpStringT<char>& path, long quarterTurns);

// Hooks for tests.
struct BfXmpWriterTesting {
    // Runs once the new file is complete, just before the check that the old
    // one is unchanged and the replacing, with the path of the file to be
    // replaced (null: nothing).
    using BeforeReplace = void (*)(const char* path);
    static void SetBeforeReplace(BeforeReplace step);
};
