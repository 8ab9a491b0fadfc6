#pragma once
// Notifications: the one record by which any part of the program reports an
// event, the progress of a long operation, or asks the user a question and
// waits for the answer (a prompt). Created on the posting thread, held in
// XpSharedPtr, delivered by the notification manager.

#include <atomic>
#include <cstdint>

#include "framework/core/BfObject.h"
#include "framework/notify/BfNotificationCode.h"
#include "platform/strings/XpString.h"
#include "platform/sync/XpLock.h"
#include "platform/sync/XpSharedPtr.h"

enum bfNotificationType : int32_t {
    bfNotificationTypeInternal = 0,
    bfNotificationTypeInformation = 1,
    bfNotificationTypeProgress = 2,
    bfNotificationTypeWarning = 3,
    bfNotificationTypeError = 4,
    bfNotificationTypeUnused = 5,
    bfNotificationTypeLightbox = 6,
    bfNotificationTypeThumbnail = 7,
};
constexpr int32_t kBfNotificationTypeCount = 8;

// Prompt type: buttons in the low bits, the kind in bits 12 to 15. A reply to
// a prompt is the value of the button pressed.
enum : int32_t {
    bfPromptOk = 0x0001,
    bfPromptCancel = 0x0002,
    bfPromptYes = 0x0004,
    bfPromptNo = 0x0008,
    bfPromptYesToAll = 0x0010,
    bfPromptKindMask = 0xF000,
    bfPromptKindInformation = 0x1000,
    bfPromptKindWarning = 0x2000,
    bfPromptKindError = 0x3000,
};

enum : int32_t {
    kBfNotificationNotSynchronous = 0x8100,  // WaitForReply on a notification nobody waits for
};

class BfNotification : public BfObject {
public:
    BfNotification(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                   const XpSharedPtr<BfObject>& data, bool synchronous, bool broadcast);
    ~BfNotification() override;
    BfNotification(const BfNotification&) = delete;
    BfNotification& operator=(const BfNotification&) = delete;

    virtual bfNotificationType GetType() const = 0;

    // The sender as a document: empty when the notification does not come
    // from a document or its sender is none. D is the document class; the
    // caller's translation unit must know it.
    template <typename D = BfDocument> XpSharedPtr<D> GetSenderDocument() const
    {
        if (!IsSenderDocument()) return XpSharedPtr<D>();
        return XpSharedPtr<D>(m_sender, XpSharedPtrDetail::tagDynamicCast());
    }
    // Whether GetSenderDocument is non-empty.
    bool IsSenderDocument() const;
    const XpSharedPtr<BfDocumentObject>& GetSender() const { return m_sender; }

    int32_t GetCode() const { return m_code; }
    XpSharedPtr<BfObject> GetData() const { return m_data; }
    bool IsSynchronous() const { return m_synchronous; }
    bool IsBroadcast() const { return m_broadcast; }
    bool IsFromDocument() const { return !m_notFromDocument; }

    int32_t SetHandled(bool handled);
    bool IsHandled() const { return m_handled.load(std::memory_order_acquire); }
    int32_t Cancel();
    bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }

    // Stores the reply; for a synchronous notification also wakes the waiter.
    int32_t SetReply(int32_t reply);
    int32_t GetReply() const { return m_reply.load(std::memory_order_acquire); }
    bool IsReplied() const { return m_replied.load(std::memory_order_acquire); }

    // Waits for the reply: timeout in seconds, -1 without limit. 0 when the
    // reply came, 0x8201 when the time ran out, 0x8100 for a notification
    // that is not synchronous. Waiting without limit on the main thread keeps
    // running the queued main-thread calls, sleeping between them.
    int32_t WaitForReply(int timeout);

    // The answer given when nobody can answer: for prompts Cancel, or No
    // where there is no Cancel; 0 for any other notification.
    virtual int32_t GetSafeReply() const { return 0; }
    // Replies GetSafeReply unless a reply was already given.
    void ReplySafeDefault();

protected:
    void SetNotFromDocument() { m_notFromDocument = true; }

private:
    XpSharedPtr<BfDocumentObject> m_sender;
    const int32_t m_code;
    XpSharedPtr<BfObject> m_data;
    const bool m_synchronous;
    const bool m_broadcast;
    std::atomic<bool> m_handled{false};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_replied{false};
    std::atomic<int32_t> m_reply{0};
    XpSemaphore* m_replySemaphore = nullptr;
    bool m_notFromDocument = false;
};

class BfNotificationInternal : public BfNotification {
public:
    BfNotificationInternal(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                           const XpSharedPtr<BfObject>& data, bool synchronous, bool broadcast)
        : BfNotification(sender, code, data, synchronous, broadcast)
    {
    }
    bfNotificationType GetType() const override { return bfNotificationTypeInternal; }
};

class BfNotificationProgress : public BfNotification {
public:
    BfNotificationProgress(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                           const XpSharedPtr<BfObject>& data)
        : BfNotification(sender, code, data, false, true)
    {
    }
    bfNotificationType GetType() const override { return bfNotificationTypeProgress; }
    int32_t GetProgress() const { return m_progress.load(std::memory_order_relaxed); }
    void SetProgress(int32_t percent) { m_progress.store(percent, std::memory_order_relaxed); }

private:
    std::atomic<int32_t> m_progress{0};
};

// A question for the user: synchronous, never broadcast. The texts are set by
// the poster before posting and only read afterwards.
class BfNotificationWithPrompt : public BfNotification {
public:
    BfNotificationWithPrompt(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                             const XpSharedPtr<BfObject>& data)
        : BfNotification(sender, code, data, true, false)
    {
    }

    int32_t GetPromptType() const { return m_promptType; }
    // Replaces the buttons and keeps the kind.
    void SetPromptType(int32_t buttons) { m_promptType = (m_promptType & bfPromptKindMask) | buttons; }
    const XpStringT<char>& GetMessage() const { return m_message; }
    void SetMessage(const XpStringT<char>& message) { m_message = message; }
    const XpStringT<char>& GetCheckMessage() const { return m_checkMessage; }
    void SetCheckMessage(const XpStringT<char>& message) { m_checkMessage = message; }
    const XpStringT<char>& GetCheckSignature() const { return m_checkSignature; }
    void SetCheckSignature(const XpStringT<char>& signature) { m_checkSignature = signature; }

    int32_t GetSafeReply() const override { return SafeReplyFor(m_promptType); }
    // Cancel, else No, else Ok when the prompt offers only that; Cancel otherwise.
    static int32_t SafeReplyFor(int32_t promptType);

protected:
    void AddKind(int32_t kind) { m_promptType |= kind; }

private:
    int32_t m_promptType = bfPromptOk;
    XpStringT<char> m_message;
    XpStringT<char> m_checkMessage;
    XpStringT<char> m_checkSignature;
};

class BfNotificationInformation : public BfNotificationWithPrompt {
public:
    BfNotificationInformation(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                              const XpSharedPtr<BfObject>& data)
        : BfNotificationWithPrompt(sender, code, data)
    {
        AddKind(bfPromptKindInformation);
    }
    bfNotificationType GetType() const override { return bfNotificationTypeInformation; }
};

class BfNotificationWarning : public BfNotificationWithPrompt {
public:
    BfNotificationWarning(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                          const XpSharedPtr<BfObject>& data)
        : BfNotificationWithPrompt(sender, code, data)
    {
        AddKind(bfPromptKindWarning);
    }
    bfNotificationType GetType() const override { return bfNotificationTypeWarning; }
};

class BfNotificationError : public BfNotificationWithPrompt {
public:
    BfNotificationError(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                        const XpSharedPtr<BfObject>& data)
        : BfNotificationWithPrompt(sender, code, data)
    {
        AddKind(bfPromptKindError);
    }
    bfNotificationType GetType() const override { return bfNotificationTypeError; }
};

// The browser-side kinds: never about a document, whatever their sender.
class BfLightboxNotification : public BfNotification {
public:
    BfLightboxNotification(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                           const XpSharedPtr<BfObject>& data, bool synchronous, bool broadcast)
        : BfNotification(sender, code, data, synchronous, broadcast)
    {
        SetNotFromDocument();
    }
    bfNotificationType GetType() const override { return bfNotificationTypeLightbox; }
};

class BfThumbnailNotification : public BfNotification {
public:
    BfThumbnailNotification(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                            const XpSharedPtr<BfObject>& data, bool synchronous, bool broadcast)
        : BfNotification(sender, code, data, synchronous, broadcast)
    {
        SetNotFromDocument();
    }
    bfNotificationType GetType() const override { return bfNotificationTypeThumbnail; }
};

class BfRateLabelNotification : public BfNotification {
public:
    BfRateLabelNotification(const XpSharedPtr<BfDocumentObject>& sender, int32_t code,
                            const XpSharedPtr<BfObject>& data, bool synchronous, bool broadcast)
        : BfNotification(sender, code, data, synchronous, broadcast)
    {
        SetNotFromDocument();
    }
    bfNotificationType GetType() const override { return bfNotificationTypeInternal; }
};

// The payload of the thumbnail-browser notifications: one pointer-sized value
// whose meaning depends on the code, and, for the codes that carry a text
// (a file path, a message), the text itself, owned by the payload.
class BfThumbnailNotificationObject : public BfObject {
public:
    BfThumbnailNotificationObject() = default;
    explicit BfThumbnailNotificationObject(uintptr_t value) : m_value(value) {}

    uintptr_t GetValue() const { return m_value; }
    void SetValue(uintptr_t value) { m_value = value; }
    const XpStringT<char>& GetText() const { return m_text; }
    void SetText(const XpStringT<char>& text) { m_text = text; }

private:
    uintptr_t m_value = 0;
    XpStringT<char> m_text;
};
