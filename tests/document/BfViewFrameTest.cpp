/*
 * Checks which notifications a BfViewFrame passes to its window and which it marks as handled.
 * Make builds a notification, the test gives it straight to the frame's OnNotification, and
 * RecordingPlug, standing in for the window, keeps the codes it receives. The outcome depends on
 * the type, the code and whether the sender is the document given to SetDocument and still valid.
 * Posting and handling are checked separately, because a lightbox event can be posted and still
 * stay unhandled.
 */
#include "document/view/BfViewFrame.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/document/ViewTestSupport.h"

namespace {

using tavrin::fixture::FakeViewDocument;
using tavrin::fixture::RecordingPlug;

// Who sends the notification: the frame's document, a second document, the frame's document after
// it has turned invalid, or an empty pointer.
enum class From { Own, Other, Invalid, Nobody };

// Creates the notification class that belongs to the type. A type without a case of its own
// becomes an internal notification, so a new kind in the table below needs a case here first.
XpSharedPtr<BfNotification> Make(int32_t type, const XpSharedPtr<BfDocumentObject>& sender,
                                 int32_t code) {
    switch (type) {
        case bfNotificationTypeProgress:
            return XpSharedPtr<BfNotification>(new BfNotificationProgress(sender, code, {}));
        case bfNotificationTypeLightbox:
            return XpSharedPtr<BfNotification>(
                new BfLightboxNotification(sender, code, {}, false, false));
        case bfNotificationTypeWarning:
            return XpSharedPtr<BfNotification>(new BfNotificationWarning(sender, code, {}));
        default:
            return XpSharedPtr<BfNotification>(
                new BfNotificationInternal(sender, code, {}, false, false));
    }
}

TEST(ViewFrameTest, ForwardsItsDocumentsEventsAndEveryWindowsLightboxEvents) {
    // In a row, posted says whether the window receives the code, and handled what IsHandled
    // returns afterwards. A lightbox 22009 from Other, for example, reaches the window but stays
    // unhandled.
    struct Case {
        int32_t type;
        int32_t code;
        From from;
        bool posted;
        bool handled;
    };
    const Case cases[] = {
        // The window's own document: the listed events and all progress.
        {bfNotificationTypeInternal, 20001, From::Own, true, true},
        {bfNotificationTypeInternal, 20002, From::Own, true, true},
        {bfNotificationTypeInternal, 20010, From::Own, true, true},
        {bfNotificationTypeInternal, 20011, From::Own, true, true},
        {bfNotificationTypeInternal, 20016, From::Own, true, true},
        {bfNotificationTypeInternal, 20017, From::Own, true, true},
        {bfNotificationTypeInternal, 20018, From::Own, true, true},
        {bfNotificationTypeProgress, 10003, From::Own, true, true},
        {bfNotificationTypeProgress, 20027, From::Own, true, true},
        // Other events of the own document stay with the framework.
        {bfNotificationTypeInternal, 20003, From::Own, false, false},
        {bfNotificationTypeInternal, 20004, From::Own, false, false},
        {bfNotificationTypeInternal, 20013, From::Own, false, false},
        {bfNotificationTypeWarning, 10002, From::Own, false, false},
        // Another window's document, or a document no longer valid.
        {bfNotificationTypeProgress, 10003, From::Other, false, false},
        {bfNotificationTypeInternal, 20010, From::Other, false, false},
        {bfNotificationTypeInternal, 20010, From::Invalid, false, false},
        {bfNotificationTypeProgress, 10003, From::Invalid, false, false},
        {bfNotificationTypeInternal, 20010, From::Nobody, false, false},
        // Lightbox events reach every window and stay unhandled for the others.
        {bfNotificationTypeLightbox, 22005, From::Nobody, true, false},
        {bfNotificationTypeLightbox, 22009, From::Other, true, false},
        {bfNotificationTypeLightbox, 22010, From::Own, true, false},
        {bfNotificationTypeLightbox, 22004, From::Nobody, false, false},
        {bfNotificationTypeLightbox, 22014, From::Nobody, false, false},
    };
    // Each row gets new documents, a new frame and a new window, so no recorded code or handled
    // mark carries over.
    for (const Case& c : cases) {
        XpSharedPtr<FakeViewDocument> own(new FakeViewDocument);
        XpSharedPtr<FakeViewDocument> other(new FakeViewDocument);
        BfViewFrame frame;
        RecordingPlug window(&frame);
        frame.SetDocument(own);
        // Stays empty for Nobody.
        XpSharedPtr<BfDocumentObject> sender;
        if (c.from == From::Own || c.from == From::Invalid) sender = own;
        if (c.from == From::Other) sender = other;
        // Invalid uses the same document as Own and turns it invalid only after SetDocument, so
        // validity is the sole difference between the two.
        if (c.from == From::Invalid) own->valid = false;

        const XpSharedPtr<BfNotification> notification = Make(c.type, sender, c.code);
        frame.OnNotification(notification);
        // Either the one code or an empty list, so an event posted twice fails as well.
        const std::vector<int32_t> expected =
            c.posted ? std::vector<int32_t>{c.code} : std::vector<int32_t>{};
        EXPECT_EQ(window.Codes(), expected) << "type " << c.type << " code " << c.code;
        EXPECT_EQ(notification->IsHandled(), c.handled) << "type " << c.type << " code " << c.code;
    }
}

TEST(ViewFrameTest, WithoutDocumentOnlyLightboxEventsPass) {
    BfViewFrame frame;
    RecordingPlug window(&frame);
    XpSharedPtr<FakeViewDocument> some(new FakeViewDocument);
    frame.OnNotification(Make(bfNotificationTypeProgress, some, 10003));
    // Here both the frame's document and the sender are empty. Two empty pointers must not count
    // as a match, or the event would be posted.
    frame.OnNotification(Make(bfNotificationTypeInternal, XpSharedPtr<BfDocumentObject>(), 20010));
    frame.OnNotification(Make(bfNotificationTypeLightbox, XpSharedPtr<BfDocumentObject>(), 22009));
    EXPECT_EQ(window.Codes(), std::vector<int32_t>{22009});
}

TEST(ViewFrameTest, MarksItsDocumentsEventsHandledEvenWhenTheWindowDeclines) {
    // The window owns the document's events: no other observer shows them.
    XpSharedPtr<FakeViewDocument> own(new FakeViewDocument);
    BfViewFrame frame;
    // The false makes the plug decline what it receives. The code still shows up in its list, and
    // the handled mark must not depend on its answer.
    RecordingPlug window(&frame, false);
    frame.SetDocument(own);
    const XpSharedPtr<BfNotification> notification = Make(bfNotificationTypeInternal, own, 20018);
    frame.OnNotification(notification);
    EXPECT_EQ(window.Codes(), std::vector<int32_t>{20018});
    EXPECT_TRUE(notification->IsHandled());
}

}  // namespace
