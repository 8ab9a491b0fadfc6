#pragma once
// Writing a raw file again through the KPX writer: open it, check it, append
// one new development version and make it current (or keep its versions as
// they are), write a temporary file beside the destination and rename it over
// the destination. A failure or a cancel leaves the destination as it was and
// no temporary file behind; the source is never deleted.

#include <atomic>
#include <cstdint>
#include <functional>

#include "output/batch/IBfBrowserItems.h"
#include "platform/files/XpFileAsRead.h"
#include "platform/strings/XpString.h"

namespace vexo_quenor {
class QnUserParameter;
class IQnSaveCallback;
}  // namespace vexo_quenor

// The state of a run's files, collected over the run: the first problem stays.
enum : int32_t {
    kBfFileStateNone = 0,
    kBfFileStateReadOnly = 1,
    kBfFileStateNoAccess = 2,
    kBfFileStateUnsupported = 3,
    kBfFileStateMissing = 4,
    kBfFileStateOpenInEditor = 5,
    // The file holds development versions that could not all be read: it is not written
    // back over itself.
    kBfFileStateVersionsUnread = 8,
    // Another program changed the file after it was read: it stays as that program left it.
    kBfFileStateChanged = 10,
};

// Results besides the engine's own codes.
enum : int32_t {
    kBfRewriteRefused = 4,    // a refused raw format (batch: also an unreadable item)
    kBfRewriteCheckFailed = 7,
    kBfRewriteCancelled = 11,
};

// Records value unless a state is already recorded; `always` replaces it.
void BfRecordFileState(int32_t* state, int32_t value, bool always);

struct BfRawRewriteRequest {
    XpStringT<char> source;
    XpStringT<char> destination;  // the source itself when applying settings
    // The destination as the caller saw it (a name it reserved: the empty file it made); it is
    // replaced only while it is still so. Null: as it stands when the write begins.
    const XpFileAsRead* destinationAsRead = nullptr;
    // Batch output: no write or edit-window checks, an unreadable item gives 4.
    bool batch = false;
    // The version to append and make current (its date field is set to now);
    // null keeps the file's own versions.
    const vexo_quenor::QnUserParameter* newVersion = nullptr;
    const std::atomic<bool>* cancel = nullptr;          // checked before writing
    vexo_quenor::IQnSaveCallback* callback = nullptr;   // the writer's progress
    int32_t* fileState = nullptr;                       // the run's collected state
    // Called once the file passed its checks and was loaded (not for batch
    // output, whose loop reports its own start).
    std::function<void()> onLoaded;
};

// 0; 7 a check failed (also for a file whose stored versions could not all be
// read, which is never written over itself); 4 a refused format; 11 cancelled
// before writing; the engine's status of opening, loading or saving (the
// writer's 7 also when the written file does not open again with every
// version); the file status of a file beside the destination that could not
// be made or written (a full disk), or of a failed move onto the destination
// (kXpFileErrChanged: another program saved there meanwhile, and its file
// stays).
int32_t BfRewriteRawFile(const BfRawRewriteRequest& request);
