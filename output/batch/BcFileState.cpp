/*
 * Turns a numeric file state into message text and posts it as a notification, and reports the
 * progress of a document write the same way. For a message, the state's key is looked up first,
 * then its text, and the key replaces a text that comes back empty. The progress object reuses one
 * notification for all its reports and checks a shared cancel flag before each.
 */
#include "output/batch/BcFileState.h"

#include "framework/app/BfApplication.h"
#include "framework/notify/BfNotificationCode.h"
#include "framework/strings/BfMessages.h"

namespace {

// A missing string table must not swallow the message: the key stands in.
XpStringT<char> OrKey(const XpStringT<char>& text, const char* key)
{
    return text.IsEmpty() ? XpStringT<char>(key) : text;
}

// Keep the cases in step with KeyFor: a state added only here yields no message, because KeyFor is
// asked first, and one added only there shows its bare key.
XpStringT<char> TextFor(int32_t state)
{
    switch (state) {
    case 1:
        return BfGetString("Warnings/FileBrowser/CantOperateOnReadOnly");
    case 2:
        return BfFormatMessage("Warnings/FileBrowser/CantOperateOnNotAccess");
    case 3:
        return BfFormatMessage("Warnings/FileBrowser/BatchUnsupportedFile");
    case 4:
        return BfGetString("Errors/DeleteFile/NotExist");
    case 5:
        return BfGetString("Errors/File/FilesOpenInEdit");
    case 6:
    case 7:
        return BfGetString("Errors/File/CopyFiles");
    case 8:
        return BfGetString("Errors/File/VersionsUnread");
    case 9:
        return BfGetString("Errors/File/ChangedWhileMoved");
    case 10:
        return BfGetString("Errors/File/ChangedSinceRead");
    default:
        return XpStringT<char>();
    }
}

// Null marks a state without a message, such as 0 or 11, so nothing is posted for it.
const char* KeyFor(int32_t state)
{
    switch (state) {
    case 1:
        return "Warnings/FileBrowser/CantOperateOnReadOnly";
    case 2:
        return "Warnings/FileBrowser/CantOperateOnNotAccess";
    case 3:
        return "Warnings/FileBrowser/BatchUnsupportedFile";
    case 4:
        return "Errors/DeleteFile/NotExist";
    case 5:
        return "Errors/File/FilesOpenInEdit";
    case 6:
    case 7:
        return "Errors/File/CopyFiles";
    case 8:
        return "Errors/File/VersionsUnread";
    case 9:
        return "Errors/File/ChangedWhileMoved";
    case 10:
        return "Errors/File/ChangedSinceRead";
    default:
        return nullptr;
    }
}

}  // namespace

XpStringT<char> BcFileStateMessageText(int32_t state)
{
    const char* key = KeyFor(state);
    return key == nullptr ? XpStringT<char>() : OrKey(TextFor(state), key);
}

void BcPostFileStateMessage(int32_t state)
{
    const XpStringT<char> text = BcFileStateMessageText(state);
    if (text.IsEmpty())
        return;
    XpSharedPtr<BfThumbnailNotificationObject> payload(new BfThumbnailNotificationObject());
    payload->SetText(text);
    // The empty document pointer ties the message to no document.
    XpSharedPtr<BfNotification> notification(new BfNotificationInternal(
        XpSharedPtr<BfDocumentObject>(), bfNotificationFileStateMessage,
        XpSharedPtr<BfObject>(payload), false, true));
    BfPostNotification(notification);
}

// The flag is not copied, so it must outlive this object; null means the work cannot be cancelled.
MyClallbak::MyClallbak(const XpSharedPtr<BfDocumentObject>& document,
                       const std::atomic<bool>* cancel)
    : m_cancel(cancel),
      m_progress(new BfNotificationProgress(document, bfNotificationDocumentWrite,
                                            XpSharedPtr<BfObject>()))
{
}

MyClallbak::~MyClallbak() = default;

int MyClallbak::OnProgress(long percent)
{
    if (m_cancel != nullptr && m_cancel->load())
        return 0x8607;
    // The cast drops the fraction: with offset 50 and scale 0.5, percent 25 gives 50 + 12 = 62.
    m_progress->SetProgress(m_offset + static_cast<int32_t>(static_cast<double>(percent) * m_scale));
    BfPostNotification(XpSharedPtr<BfNotification>(m_progress));
    return 0;
}

// The result runs opposite to OnProgress: false stops, where 0 there means continue.
bool MyClallbak::Progress(double value)
{
    if (m_cancel != nullptr && m_cancel->load())
        return false;
    m_progress->SetProgress(m_offset + static_cast<int32_t>(value * m_scale));
    BfPostNotification(XpSharedPtr<BfNotification>(m_progress));
    return true;
}
