#pragma once
// Fakes of the browser's collaborators and a fixture that starts the
// application, installs the fakes and makes a browser whose plug plays the
// grid view. Every fake and recorder reports to one event hub, so a test
// waits for a condition on the hub (never a sleep); the hub's wait gives up
// after a long guard time so that a fault fails instead of hanging.

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "browser/core/BcBrowserServices.h"
#include "browser/items/BcThumbnailItem.h"
#include "browser/notify/BcBrowserNotifications.h"
#include "browser/thumbnails/CBcThumbnailBrowser.h"
#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"

namespace browser_test {

class EventHub {
public:
    void Notify();
    // True when the condition held before the guard time ran out.
    bool WaitUntil(const std::function<bool()>& condition);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

EventHub& Hub();

// One notification as a recorder saw it.
struct Seen {
    bfNotificationKind kind;
    int32_t type;
    int32_t code;
    bool synchronous;
    bool broadcast;
    bool hasData;
    uintptr_t value;         // BfThumbnailNotificationObject's value
    int32_t rateLabelValue;  // BfRateLabelNotificationObject's two fields
    int32_t rateLabelIsSet;
};

class Recorder {
public:
    void Record(const XpSharedPtr<BfNotification>& notification);
    std::vector<Seen> All() const;
    // Every recorded notification has a row of the system's code table with
    // its kind, flags and a route that includes this one.
    void ExpectInCodeTable(bfNotificationRoute route) const;
    std::vector<Seen> WithCode(int32_t code) const;
    int Count(int32_t code) const;
    void Clear();

private:
    mutable std::mutex m_lock;
    std::vector<Seen> m_seen;
};

// Observes notification types 0, 6 and 7 through the notification manager.
class RecordingObserver : public IBfNotificationObserver {
public:
    void OnNotification(XpSharedPtr<BfNotification> notification) override { recorder.Record(notification); }
    Recorder recorder;
};

class FakeFolderDatabase : public IBcFolderDatabase {
public:
    bool SetFolder(const XpStringT<char>& folder) override;
    bool LoadItemProperties(BcThumbnailItem* item) override;
    std::vector<XpStringT<char>> GetFolderFileList() override;

    void DeleteItem(int32_t index) override;
    // No row is made: the item goes after the others.
    int32_t AddItemRow(const XpStringT<char>& path) override;

    void SetFiles(const std::vector<std::string>& files);
    std::vector<std::string> Folders() const;
    // The list indices whose rows were deleted, in order.
    std::vector<int32_t> DeletedRows() const;
    // Called (without the fake's lock) each time the list is read.
    std::function<void()> onListRead;
    // Called each time a row is added or deleted.
    std::function<void()> onRowWrite;

private:
    mutable std::mutex m_lock;
    std::vector<XpStringT<char>> m_files;
    std::vector<std::string> m_folders;
    std::vector<int32_t> m_deleted;
};

class FakePropertyLoader : public IBcPropertyLoader {
public:
    void Start(const BcItemList& items) override;
    int32_t Stop() override;
    void ClearQueue() override;
    void LoadItemNow(const XpSharedPtr<BcThumbnailItem>& item) override;
    void Add(const BcItemList& items, bool rewritten) override;

    BcItemList Items() const;
    // What Add was given, and whether as rewritten, in order.
    std::vector<std::pair<XpSharedPtr<BcThumbnailItem>, bool>> Added() const;
    int Starts() const;
    int Stops() const;
    int LoadsNow() const;

private:
    mutable std::mutex m_lock;
    BcItemList m_items;
    int m_starts = 0;
    int m_stops = 0;
    int m_loadsNow = 0;
    std::vector<std::pair<XpSharedPtr<BcThumbnailItem>, bool>> m_added;
};

class FakeThumbnailLoader : public IBcThumbnailLoader {
public:
    void SetVisibleRange(int32_t first, int32_t last) override;
    void SetLoadingEnabled(bool enabled) override;
    void SetItems(const BcItemRefList& items) override;

    bool Enabled() const;
    size_t ItemCount() const;

private:
    mutable std::mutex m_lock;
    bool m_enabled = false;
    size_t m_items = 0;
    int32_t m_first = 0;
    int32_t m_last = -1;
};

struct StoredLabel {
    int rating;
    int label;
    int fields = bcLabelFields::kAll;  // the fields the last change named
};

class FakeLabelStore : public IBcLabelStore {
public:
    int32_t Open(const XpStringT<char>& folder) override;
    void Flush() override;
    int32_t Set(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean,
                uint8_t fields = bcLabelFields::kAll, const BcPictureSeen& picture = BcPictureSeen()) override;
    void SetAndFlush(const XpStringT<char>& name, uint8_t rating, uint8_t label, bool keepClean,
                     uint8_t fields = bcLabelFields::kAll, const BcPictureSeen& picture = BcPictureSeen()) override;
    int32_t SetMany(const std::vector<bcRateLabelEntry>& entries) override;
    void PicturesLeft(const std::vector<XpStringT<char>>& gone,
                      const std::vector<std::pair<XpStringT<char>, XpStringT<char>>>& renamed,
                      const std::vector<BcPictureSeen>& goneStamps = {},
                      const std::vector<BcPictureSeen>& renamedStamps = {}) override;

    // Recorded in Left() as "from=>to".
    void FolderMoved(const XpStringT<char>& from, const XpStringT<char>& to) override;

    std::map<std::string, StoredLabel> Entries() const;
    // What PicturesLeft was told, in order: "-path" gone, "old>new" renamed.
    std::vector<std::string> Left() const;
    std::vector<std::string> Opened() const;
    int Flushes() const;
    int Writes() const;  // SetAndFlush and SetMany, each one write

private:
    mutable std::mutex m_lock;
    std::map<std::string, StoredLabel> m_entries;
    std::vector<std::string> m_opened;
    std::vector<std::string> m_left;
    int m_flushes = 0;
    int m_writes = 0;
};

class FakeLightbox : public IBcLightboxLink {
public:
    void SetCurrentFilePath(const XpStringT<char>& path) override;
    bool HasActiveDoc() override { return activeDoc; }
    void MarkActiveDocPropertiesStale() override;
    void RotateLeft() override {}
    void RotateRight() override {}

    std::vector<std::string> Paths() const;
    std::atomic<bool> activeDoc{false};
    std::atomic<int> staleMarks{0};

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_paths;
};

// Hands out one picture of a fixed size per (path, rotation) and keeps it.
class FakeThumbnailCache : public IBcThumbnailCache {
public:
    bool GetThumbnail(const XpStringT<char>& path, int32_t rotation, BcThumbnailEntry* entry) override;
    bool Contains(int32_t id) override;
    void SetInUse(const XpStringT<char>& path, int32_t rotation, bool inUse) override;
    // Drops every entry of the path, and remembers the path.
    void Remove(const XpStringT<char>& path) override;

    void SetPictureSize(long width, long height);
    // The paths removed, in order.
    std::vector<std::string> Removed();
    // Whether an entry of the path is held.
    bool Holds(const std::string& path);
    void Drop(int32_t id);
    // Paths that give no picture.
    void Refuse(const std::string& path);

private:
    std::mutex m_lock;
    long m_width = 160;
    long m_height = 120;
    int32_t m_nextId = 10;
    std::map<int32_t, std::string> m_ids;
    std::map<int32_t, XpSharedPtr<XpPixmapBase>> m_pictures;  // the cache owns them
    std::vector<std::string> m_refused;
    std::vector<std::string> m_removed;
};

class FakeServices : public IBcBrowserServices {
public:
    IBcFolderDatabase* GetFolderDatabase() override { return &database; }
    IBcPropertyLoader* GetPropertyLoader() override { return &propertyLoader; }
    IBcThumbnailLoader* StartThumbnailLoader() override { return &thumbnailLoader; }
    IBcThumbnailLoader* GetThumbnailLoader() override { return &thumbnailLoader; }
    // The fake, or the program's own store while realLabelStore is set.
    IBcLabelStore* GetLabelStore() override;
    void DeleteLabelStore() override;
    IBcLightboxLink* GetLightbox() override { return &lightbox; }
    IBcThumbnailCache* GetThumbnailCache() override { return &cache; }

    FakeFolderDatabase database;
    FakePropertyLoader propertyLoader;
    FakeThumbnailLoader thumbnailLoader;
    FakeLabelStore labelStore;
    FakeLightbox lightbox;
    FakeThumbnailCache cache;
    std::atomic<bool> realLabelStore{false};
};

// The facts a test gives one file.
struct FileFacts {
    FileFacts(std::string path_ = "", int64_t size_ = 0) : path(std::move(path_)), size(size_) {}
    std::string path;
    int64_t size = 0;
    std::map<std::string, std::string> properties;
    int rating = 0;
    int label = 0;
};

// Application, fakes, recorders and one browser whose plug records what it is
// given and, like the grid view, answers 23007 by asking for a refilter and
// starting the sort job (unless gridStartsSorting is cleared).
class BrowserTest : public ::testing::Test {
public:
    // The grid's side of the plug.
    bool OnPlugNotification(const XpSharedPtr<BfNotification>& notification);
    std::atomic<int> updates{0};

protected:
    void SetUp() override;
    void TearDown() override;

    // Posts 23000 for the files and waits until the browser made an item for
    // each and handed them to the property loader.
    void BuildItems(const std::vector<std::string>& files);
    // BuildItems, then gives each item its facts and reports it (23001) as
    // the property loader does.
    void LoadFolder(const std::vector<FileFacts>& files);
    // Waits until every notification posted so far was delivered.
    void Drain();
    // The shown items' paths in order.
    std::vector<std::string> ShownPaths();
    // Shown positions' file names, joined by blanks.
    std::string ShownNames();
    XpSharedPtr<BcThumbnailItem> Shown(int32_t index) { return browser->GetItem(index).lock(); }
    void DestroyBrowser();

    // The framework's own parts (usage counters in memory); a test that
    // needs others points applicationParts at them before SetUp.
    IBfApplicationParts parts;
    IBfApplicationParts* applicationParts = &parts;
    FakeServices services;
    RecordingObserver observer;
    Recorder plug;
    std::atomic<bool> gridStartsSorting{true};
    std::unique_ptr<CBcThumbnailBrowser> browser;
};

}  // namespace browser_test
