/*
 * Checks what the notification classes report about themselves, how replies are stored and waited
 * for, and which rules the table of notification codes keeps. The notifications are built directly
 * and never posted, so no manager or delivery thread takes part. Prompt kinds combine a kind value
 * with button bits, and a reply is one of those buttons. The table tests walk all entries for the
 * general rules, then look up single codes for their kind, route and payload.
 */
#include "framework/notify/BfNotification.h"

#include <gtest/gtest.h>

#include <set>

#include "framework/notify/BfNotificationCode.h"
#include "tests/support/FrameworkFakes.h"

namespace {

using tavrin::fixture::FakeDocument;
using tavrin::fixture::FakeOtherSender;

// An empty pointer, for notifications that come from no document or other sender.
XpSharedPtr<BfDocumentObject> NoSender() { return XpSharedPtr<BfDocumentObject>(); }
XpSharedPtr<BfObject> NoData() { return XpSharedPtr<BfObject>(); }

TEST(BfNotificationTest, KindsCarryTheirTypeFlagsAndPromptKind)
{
    struct Case {
        const char* name;
        // A plain pointer that the loop below hands to a shared pointer, which then deletes it.
        BfNotification* notification;
        bfNotificationType type;
        bool synchronous;
        bool broadcast;
        int32_t promptType;  // -1: not a prompt
    };
    // Internal, lightbox, thumbnail and rate label notifications take both flags from the caller,
    // while progress and the three prompt kinds fix their own. The rate label class has no type of
    // its own and reports the internal one. A new prompt offers only the Ok button: for a warning,
    // 0x2000 for the kind plus 0x0001 for Ok gives 0x2001.
    const Case cases[] = {
        {"internal", new BfNotificationInternal(NoSender(), 20002, NoData(), true, false),
         bfNotificationTypeInternal, true, false, -1},
        {"progress", new BfNotificationProgress(NoSender(), 10003, NoData()), bfNotificationTypeProgress,
         false, true, -1},
        {"information", new BfNotificationInformation(NoSender(), 10002, NoData()),
         bfNotificationTypeInformation, true, false, 0x1001},
        {"warning", new BfNotificationWarning(NoSender(), 10002, NoData()), bfNotificationTypeWarning,
         true, false, 0x2001},
        {"error", new BfNotificationError(NoSender(), 10002, NoData()), bfNotificationTypeError, true,
         false, 0x3001},
        {"lightbox", new BfLightboxNotification(NoSender(), 22004, NoData(), false, true),
         bfNotificationTypeLightbox, false, true, -1},
        {"thumbnail", new BfThumbnailNotification(NoSender(), 23001, NoData(), true, false),
         bfNotificationTypeThumbnail, true, false, -1},
        {"rate label", new BfRateLabelNotification(NoSender(), 20093, NoData(), false, true),
         bfNotificationTypeInternal, false, true, -1},
    };
    for (const Case& c : cases) {
        XpSharedPtr<BfNotification> n(c.notification);
        EXPECT_EQ(n->GetType(), c.type) << c.name;
        EXPECT_EQ(n->IsSynchronous(), c.synchronous) << c.name;
        EXPECT_EQ(n->IsBroadcast(), c.broadcast) << c.name;
        EXPECT_FALSE(n->IsHandled() || n->IsCancelled() || n->IsReplied()) << c.name;
        // The cast gives null for a class that is not a prompt, which the next line turns into the
        // table's -1.
        auto* prompt = dynamic_cast<BfNotificationWithPrompt*>(n.get());
        EXPECT_EQ(prompt ? prompt->GetPromptType() : -1, c.promptType) << c.name;
    }
}

TEST(BfNotificationTest, SetPromptTypeKeepsTheKind)
{
    BfNotificationWarning warning(NoSender(), 10002, NoData());
    // The two buttons make 0x000C, and the warning's 0x2000 is kept beside them, giving 0x200C.
    // The second call replaces the buttons instead of adding to them, so Ok alone gives 0x2001.
    warning.SetPromptType(bfPromptYes | bfPromptNo);
    EXPECT_EQ(warning.GetPromptType(), 0x200C);
    warning.SetPromptType(bfPromptOk);
    EXPECT_EQ(warning.GetPromptType(), 0x2001);
}

TEST(BfNotificationTest, ReplyAndWait)
{
    BfNotificationError early(NoSender(), 10002, NoData());
    // The reply is remembered, so the wait that follows on the same thread returns at once;
    // otherwise the test would hang here.
    early.SetReply(bfPromptYes);
    EXPECT_EQ(early.WaitForReply(-1), 0);  // the reply came before the wait
    EXPECT_EQ(early.GetReply(), bfPromptYes);

    BfNotificationError unanswered(NoSender(), 10002, NoData());
    // With a wait of 0 and no reply, the call reports 0x8201 and the stored reply stays 0.
    EXPECT_EQ(unanswered.WaitForReply(0), 0x8201);
    EXPECT_EQ(unanswered.GetReply(), 0);

    // Waiting on this asynchronous broadcast is refused with 0x8100, both before and after a
    // reply. Setting the reply still works and can be read back.
    BfNotificationInternal event(NoSender(), 20002, NoData(), false, true);
    EXPECT_EQ(event.WaitForReply(-1), 0x8100);
    EXPECT_EQ(event.SetReply(5), 0);
    EXPECT_TRUE(event.IsReplied());
    EXPECT_EQ(event.GetReply(), 5);
    EXPECT_EQ(event.WaitForReply(-1), 0x8100);
}

TEST(BfNotificationTest, SafeReplyIsCancelThenNo)
{
    // Cancel is chosen when it is offered, then No. Ok alone is answered with Ok. Yes alone is
    // answered with Cancel, though that button is not offered, so no row ends in a Yes nobody
    // gave.
    const struct {
        int32_t buttons;
        int32_t reply;
    } cases[] = {
        {bfPromptOk | bfPromptCancel, bfPromptCancel},
        {bfPromptYes | bfPromptNo | bfPromptCancel, bfPromptCancel},
        {bfPromptYes | bfPromptNo, bfPromptNo},
        {bfPromptYes | bfPromptYesToAll | bfPromptNo, bfPromptNo},
        {bfPromptOk, bfPromptOk},
        {bfPromptYes, bfPromptCancel},
    };
    for (const auto& c : cases) {
        // A new warning for each row, because a reply once given is not replaced by the default.
        BfNotificationWarning warning(NoSender(), 10002, NoData());
        warning.SetPromptType(c.buttons);
        warning.ReplySafeDefault();
        EXPECT_EQ(warning.GetReply(), c.reply) << c.buttons;
    }
    // A reply already given stays.
    BfNotificationWarning answered(NoSender(), 10002, NoData());
    // With these buttons the default would be No, so a Yes at the end shows that the earlier reply
    // was kept.
    answered.SetPromptType(bfPromptYes | bfPromptNo);
    answered.SetReply(bfPromptYes);
    answered.ReplySafeDefault();
    EXPECT_EQ(answered.GetReply(), bfPromptYes);
}

TEST(BfNotificationTest, SenderDocument)
{
    XpSharedPtr<FakeDocument> document(new FakeDocument);
    // Both pointers share one document, so the address found through the notification can be
    // compared with the original.
    XpSharedPtr<BfDocumentObject> asSender(document);
    XpSharedPtr<BfDocumentObject> other(new FakeOtherSender);

    BfNotificationInternal fromDocument(asSender, 20002, NoData(), false, true);
    EXPECT_TRUE(fromDocument.IsSenderDocument());
    EXPECT_EQ(fromDocument.GetSenderDocument<FakeDocument>().get(), document.get());

    // The same sender does not count as a document here: the kind of notification matters as well
    // as the sender, and the typed getter then returns an empty pointer.
    BfLightboxNotification lightbox(asSender, 22003, NoData(), false, true);
    EXPECT_FALSE(lightbox.IsSenderDocument());
    EXPECT_FALSE(lightbox.GetSenderDocument<FakeDocument>());

    BfNotificationInternal fromOther(other, 20002, NoData(), false, true);
    EXPECT_FALSE(fromOther.IsSenderDocument());
    // An empty sender must give a plain false, without being dereferenced.
    BfNotificationInternal fromNone(NoSender(), 20002, NoData(), false, true);
    EXPECT_FALSE(fromNone.IsSenderDocument());
}

TEST(BfNotificationTest, ThumbnailPayloadHoldsAPointerAndOwnsItsText)
{
    int item = 0;
    XpSharedPtr<BfThumbnailNotificationObject> payload(new BfThumbnailNotificationObject);
    // The payload keeps only the address as a number and does not own the variable, which must
    // therefore outlive it.
    payload->SetValue(reinterpret_cast<uintptr_t>(&item));
    payload->SetText("/photos/a.kpx");
    XpSharedPtr<BfNotification> n(new BfThumbnailNotification(NoSender(), 23001, payload, true, false));
    // The notification hands back its data as the base type. The dynamic cast leaves the pointer
    // empty if the class is another one, hence the ASSERT before it is used.
    XpSharedPtr<BfThumbnailNotificationObject> back(n->GetData(), XpSharedPtrDetail::tagDynamicCast());
    ASSERT_TRUE(back);
    EXPECT_EQ(reinterpret_cast<int*>(back->GetValue()), &item);
    EXPECT_EQ(back->GetText(), "/photos/a.kpx");
}

TEST(BfNotificationCodeTest, TableRules)
{
    // One code may have several entries in the table, such as 10002 with four; the set keeps each
    // code once for the lookups at the end.
    std::set<int32_t> codes;
    for (const bfNotificationCodeUse& use : BfGetNotificationCodeTable()) {
        codes.insert(use.code);
        switch (use.kind) {
        case bfNotificationKind::Information:
        case bfNotificationKind::Warning:
        case bfNotificationKind::Error:
            // A prompt has to be synchronous and cannot be a broadcast, the same flags its
            // constructor sets; progress is the reverse.
            EXPECT_TRUE(use.synchronous && !use.broadcast) << use.code;
            break;
        case bfNotificationKind::Progress:
            EXPECT_TRUE(!use.synchronous && use.broadcast) << use.code;
            break;
        // The remaining kinds may use either flag, as their constructors allow.
        default:
            break;
        }
    }
    // Delivery of these ends at the first observer that handles them.
    for (const int32_t code : {20021, 20027, 20070}) {
        const auto uses = BfGetNotificationCodeUses(code);
        // An ASSERT, because the next lines read the first entry.
        ASSERT_EQ(uses.size(), 1u) << code;
        EXPECT_FALSE(uses[0].broadcast) << code;
        EXPECT_EQ(uses[0].kind, bfNotificationKind::Internal) << code;
    }
    EXPECT_EQ(BfGetNotificationCodeUses(10002).size(), 4u);
    EXPECT_EQ(BfGetNotificationCodeUses(20008)[0].payload, bfNotificationPayload::Command);
    EXPECT_EQ(BfGetNotificationCodeUses(20031)[0].route, bfNotificationRoute::Plug);
    EXPECT_EQ(BfGetNotificationCodeUses(20033)[0].route, bfNotificationRoute::PlugAndManager);
    EXPECT_EQ(BfGetNotificationCodeUses(22004)[0].kind, bfNotificationKind::Lightbox);
    EXPECT_TRUE(BfGetNotificationCodeUses(20029)[0].broadcast);
    // A code that is not in the table gives an empty list, not an error.
    EXPECT_TRUE(BfGetNotificationCodeUses(20005).empty());
    EXPECT_TRUE(codes.count(0) && codes.count(24006));
}

}  // namespace
