#pragma once
// One picture kept by a cache manager: a thumbnail of an image file or a
// lightbox screen-nail, keyed by the file's path. While the entry lives in
// memory it holds the decoded RGBA pixels; when its manager moves it to disk
// the pixels go to a raw file named after the entry's identity and the entry
// keeps only their size.
//
// Entries are shared (XpSharedPtr): a caller may keep one while the manager
// moves it, and reads its pixels through GetPixmap, which hands out a
// counted reference, never a pointer into the entry. The changing state
// (pixels, size, rotation, the in-use flag) is guarded by the entry's lock.
//
// Identities are serial numbers shared by every cache of the process: a
// counter from 10 to 65536 that then starts again at 11. A number is never
// given to a new entry while an entry that holds it is alive, so the disk
// file of one entry is never written over by another's.

#include <array>
#include <cstdint>
#include <mutex>

#include "imageio/pixmap/XpPixmap.h"
#include "platform/data/XpDateTime.h"
#include "platform/geometry/XpRect.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpSharedPtr.h"

class BcCacheItem {
public:
    // Rotation codes: quarter turns to the left 0 to 3; 4 for none.
    static constexpr int32_t kNoRotation = 4;
    // The first identity given and the highest one before the counter
    // starts again (at kFirstId + 1).
    static constexpr int32_t kFirstId = 10;
    static constexpr int32_t kLastId = 65536;

    // Takes the pixel map (null: an entry without pixels), its size and byte
    // length, and the next free identity (0 when every number is taken).
    BcCacheItem(const XpStringT<char>& path, XpPixmapRGBA8* pixmap, int32_t rotation);
    virtual ~BcCacheItem();
    BcCacheItem(const BcCacheItem&) = delete;
    BcCacheItem& operator=(const BcCacheItem&) = delete;

    const XpStringT<char>& GetPath() const { return m_path; }
    int32_t GetId() const { return m_id; }
    // The byte length of the pixels at construction: what the entry counts
    // for in the size limits, also while it is on disk.
    uint32_t GetByteSize() const { return m_byteSize; }

    // The pixels, shared with the entry; empty while the entry is on disk.
    XpSharedPtr<XpPixmapBase> GetPixmap() const;
    bool HasPixmap() const;
    // Gives the entry pixels again (read back from disk); they must have the
    // entry's byte length.
    bool SetPixmap(XpPixmapRGBA8* pixmap);
    // Keeps the pixels' size and lets go of them.
    void ReleaseRamCache();
    XpSizeTemplate<long> GetSize() const;

    bool IsInUse() const;
    void SetInUse(bool inUse);
    int32_t GetRotation() const;
    // Turns the pixels from their rotation to `rotation` (1 a quarter turn
    // left, 2 a half turn, 3 a quarter turn right relative to it). Nothing to
    // do (0) for kNoRotation, the same rotation, or no pixels; 0x8000, the
    // old pixels kept, when the turned copy cannot be made.
    int32_t Rotate(int32_t rotation);

    // The image file's modification stamp when the picture was decoded.
    struct FileStamp {
        int64_t seconds = 0;
        int64_t nanoseconds = 0;
        int64_t size = -1;
        uint64_t inode = 0;
        bool operator==(const FileStamp& other) const = default;
    };
    void SetFileTime(const XpDateTime& time, const FileStamp& stamp);
    XpDateTime GetFileTime() const;
    FileStamp GetFileStamp() const;

    // Whether an entry with this identity is alive anywhere in the process.
    static bool IsIdAlive(int32_t id);
    // Tests only: the number the next entry is offered (it is skipped when
    // still in use).
    static void SetNextIdForTesting(int32_t id);

protected:
    mutable std::mutex m_lock;

private:
    friend class BcLightboxCacheItem;

    const XpStringT<char> m_path;
    const int32_t m_id;
    uint32_t m_byteSize = 0;
    XpSharedPtr<XpPixmapBase> m_pixmap;  // under m_lock
    XpSizeTemplate<long> m_size;          // under m_lock
    int32_t m_rotation;                   // under m_lock
    bool m_inUse = false;                 // under m_lock
    XpDateTime m_fileTime;                // under m_lock
    FileStamp m_stamp;                    // under m_lock
};

// A thumbnail: rotation 0 at construction.
class BcThumbnailCacheItem : public BcCacheItem {
public:
    BcThumbnailCacheItem(const XpStringT<char>& path, XpPixmapRGBA8* pixmap) : BcCacheItem(path, pixmap, 0) {}
};

// A lightbox screen-nail with the view state of the document it was taken
// from, so that returning to the file shows it as it was left.
class BcLightboxCacheItem : public BcCacheItem {
public:
    struct ViewState {
        int32_t zoom = 0;  // percent
        XpSizeTemplate<long> viewSize;
        XpRectTemplate<long> drawRect;
        XpSizeTemplate<long> propertyImageSize;
        XpSizeTemplate<long> imageSize;
        std::array<float, 2> centre{0.0f, 0.0f};  // relative
        XpDateTime viewTime;                       // the file's modification time
        int32_t rotation = kNoRotation;
        bool fitMode = false;
    };

    BcLightboxCacheItem(const XpStringT<char>& path, long index, XpPixmapRGBA8* pixmap)
        : BcCacheItem(path, pixmap, 0), m_index(index)
    {
    }

    long GetIndex() const { return m_index; }
    ViewState GetViewState() const;
    // Takes the document's view state; its rotation becomes the pixels'
    // rotation as they are.
    void SetViewState(const ViewState& state);

private:
    const long m_index;
    ViewState m_view;  // under m_lock (rotation apart)
};
