// A one-shot message channel over a named pipe (FIFO) in the private
// temporary folder, and the receiving side's operations.
//
// The sending side never creates the pipe: a message is delivered only when a
// receiver has created it and is waiting, and a failed delivery is harmless.
// It opens write-only and non-blocking without following a symbolic link,
// refuses anything that is not a FIFO, writes the whole message or reports
// failure, and never removes a pipe it did not create. One message per open:
// the text's bytes and its terminating zero byte.
//
// The receiving side creates the pipe (mode 0600), waits for a message and
// removes the pipe's name once a writer has come, so that the next sender
// finds no pipe until the receiver creates it again. RemovePipe, from any
// thread, cancels a wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/strings/XpString.h"

class XpPipeSender {
public:
    // Results of the pipe operations (not status codes).
    enum : int32_t { kOK = 0, kNothingToDo = 1, kFailed = 4 };

    // The full path of the pipe (the caller joins the temporary folder and
    // the pipe's name).
    explicit XpPipeSender(const XpStringT<char>& path);
    XpPipeSender(const XpPipeSender&) = delete;
    XpPipeSender& operator=(const XpPipeSender&) = delete;
    ~XpPipeSender();

    // Sends the text with its terminating zero; true when it was written whole.
    bool Send(const XpStringT<char>& text);

    int32_t OpenForWrite();
    // Writing: opens an existing pipe that a receiver holds. Reading: creates
    // the pipe and waits until a writer has sent something or gone; 4 when
    // the wait is cancelled or the pipe cannot be had.
    int32_t Open(bool forWriting);
    // Creates the pipe unless this object already did; an existing pipe is reused.
    int32_t CreatePipe();
    // 1 when not open; 4 when the message could not be written whole.
    int32_t Write(const void* bytes, size_t count);
    int32_t Close();
    // Cancels a wait in Open(false) (also one that has not begun yet) and
    // removes the pipe when this object created it.
    int32_t RemovePipe();

    const XpStringT<char>& GetName() const { return m_name; }
    bool IsOpen() const { return m_open; }
    bool IsCreated() const { return m_created.load(std::memory_order_acquire); }
    // The open descriptor (the receiver reads the message from it), else 0.
    int GetDescriptor() const { return m_descriptor; }

private:
    // Removes the pipe's name when this object created it.
    void RemoveName();
    bool ConsumeCancel();

    XpStringT<char> m_name;
    XpStringT<char> m_path;
    bool m_open = false;
    std::atomic<bool> m_created{false};
    int m_descriptor = 0;

    // Cancellation of a wait: requested under the lock, signalled through an
    // event descriptor that the waiting thread watches beside the pipe.
    std::mutex m_cancelLock;
    bool m_cancelRequested = false;
    int m_cancelEvent = -1;
};

// A malloc'ed copy of the text with its terminating zero; *size = length + 1.
// Null (and *size 0) when memory runs out. The caller frees it.
void* XpStringToBytes(const XpStringT<char>& text, size_t* size);
