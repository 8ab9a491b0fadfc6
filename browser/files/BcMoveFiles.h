#pragma once
// Moves or copies image files dropped on a folder of the folder tree, one
// file at a time on a worker ("MoveFilesThread", "CopyFilesThread"). Each
// file is announced (20042, then 10045 once its destination is settled) and
// reported (20043 done, 20083 skipped or failed); a progress dialog follows
// these and may ask to stop (20034), which takes effect before the next
// file. A name already taken in the target becomes "title (n).ext". The
// first failure of an operation is reported once, after the last file.
//
// A move renames the file, or across file systems copies it, checks the
// copy and only then removes the source; a copy never touches its source,
// and a copy that fails leaves no partial file. A picture's rating and
// label entry goes with it into the target folder's label file (a copy
// copies it), in small batches, so that whenever the operation stops each
// picture's entry is in the folder where the picture is. The names in the
// target are chosen while its label file's lock is held, and an entry only
// ever goes to the picture that arrives under its name. When the target's
// label file cannot take the entries (read-only, damaged, held by another
// program), a move leaves the pictures that carry one where they are (the
// others move), and the user is told once which folder refused them and
// why; the target is not tried again by the operation's later batches. A
// copy copies the pictures and says their entries stayed behind. Either
// keeps back a picture whose name there holds another picture's entry,
// which it would show, and every picture of a source folder whose label
// file cannot be read. A stop ends a wait for the target's label file at
// once, and a stopped operation tells nothing of what it did not do.
// Questions raised about the file in progress are answered here (Yes); no
// other question is.
//
// One operation runs at a time: a start while one runs is refused, so the
// main thread never waits here.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "browser/core/BcBrowserServices.h"
#include "document/document/BfDocument.h"
#include "framework/app/BfView.h"
#include "framework/work/BfWorkCommand.h"
#include "platform/strings/XpString.h"

struct bcMoveFileParameters {
    std::vector<XpStringT<char>> files;  // full paths, in the order handled
    BcItemRefList items;                 // the browser item of each file
    XpStringT<char> target;              // the folder they go to
};

class BcMoveFiles : public BfView {
public:
    // File-state codes of the first failure (BcPostFileStateMessage).
    static constexpr int32_t kStateOpenInEditor = 5;
    static constexpr int32_t kStateCopyFailed = 6;
    static constexpr int32_t kStateMoveFailed = 7;
    // Another program changed a file while it was moved: it stayed where it was.
    static constexpr int32_t kStateChangedWhileMoved = 9;
    static constexpr int32_t kCancelled = 0x8002;
    static constexpr int32_t kNotStarted = 0x8200;

    // Observes the internal, unused (5), error, warning and information types.
    BcMoveFiles();
    // Waits for a running copy and move, then unregisters.
    ~BcMoveFiles() override;

    // Main thread. 0 when the operation runs; 0x8200 when its work command
    // did not start (or another operation still runs).
    int32_t StartMoveFiles(const bcMoveFileParameters& parameters);
    int32_t StartCopyFiles(const bcMoveFileParameters& parameters);

    // The items whose files the last move carried over, in order.
    BcItemRefList GetMovedItems();
    // Whether an operation is running.
    bool IsRunning();

    void OnNotification(XpSharedPtr<BfNotification> notification) override;

    // Worker bodies.
    void MoveFilesThread();
    void CopyFilesThread();

    // The free name for `source` in `folder`: its own name, else
    // "title (n).ext" with the first n from 1 on whose file does not exist.
    static XpStringT<char> MakeDestination(const XpStringT<char>& source, const XpStringT<char>& folder);
    // The same, with the paths in `reserved` taken too.
    static XpStringT<char> MakeDestination(const XpStringT<char>& source, const XpStringT<char>& folder,
                                           const std::set<XpStringT<char>>& reserved);

private:
    int32_t Start(const bcMoveFileParameters& parameters, bool copy);
    void Transfer(bool copy);
    // One file: announced, checked for a stop, moved or copied (to *destination).
    // Another name, when the planned one was taken, avoids those in `reserved`.
    int32_t FileStep(const XpStringT<char>& source, const XpStringT<char>& target, bool copy,
                     const std::set<XpStringT<char>>& reserved, XpStringT<char>* destination);
    XpSharedPtr<BfDocument> CurrentDocument();
    void SetCurrentDocument(const XpSharedPtr<BfDocument>& document);

    std::atomic<uint32_t> m_moveTask{0};
    std::atomic<uint32_t> m_copyTask{0};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_cancelRequested{false};
    std::mutex m_lock;
    XpSharedPtr<BfDocument> m_currentDocument;                // under m_lock
    XpSharedPtr<BfNotificationProgress> m_currentProgress;    // under m_lock
    BcItemRefList m_movedItems;                               // under m_lock
    bcMoveFileParameters m_parameters;  // written only while nothing runs
};

class BcMoveFilesExecutor : public BfWorkCommand {
public:
    BcMoveFilesExecutor(int32_t priority, BcMoveFiles* owner, const XpStringT<char>& name)
        : BfWorkCommand(priority, owner, name), m_owner(owner)
    {
    }
    int32_t Execute() override;

private:
    BcMoveFiles* m_owner;
};
