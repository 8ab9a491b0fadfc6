/*
 * Holds a fixed, compile-time table of the ways each notification code is posted, and answers
 * lookups in it by code. Small constexpr helpers build the rows, so that a row spells out only
 * what differs from the usual flags, route and payload of its kind. The build checks that the rows
 * are in code order, because the lookup is a binary search that relies on it. Callers get spans
 * that point into the table itself; nothing is copied, allocated or changed at run time, so no
 * lock is needed.
 */
#include "framework/notify/BfNotificationCode.h"

#include <algorithm>

namespace {

using K = bfNotificationKind;
using R = bfNotificationRoute;
using P = bfNotificationPayload;

// Y and N fill the synchronous and broadcast columns, in that order. Both are plain bools, so
// swapping them in a row still compiles.
constexpr bool Y = true;
constexpr bool N = false;

// Prompts are always synchronous and not broadcast; progress is the reverse.
constexpr bfNotificationCodeUse Prompt(int32_t code, K kind, P payload = P::None)
{
    // The values are matched to the struct's fields by position, so reordering the fields of
    // bfNotificationCodeUse means changing each helper here.
    return {code, kind, Y, N, R::Manager, payload};
}
constexpr bfNotificationCodeUse Progress(int32_t code)
{
    return {code, K::Progress, N, Y, R::Manager, P::None};
}
// The general form, for rows whose flags or route the other helpers don't cover. To give a payload
// the route must be written too, even when it is Manager.
constexpr bfNotificationCodeUse Use(int32_t code, K kind, bool sync, bool broadcast,
                                    R route = R::Manager, P payload = P::None)
{
    return {code, kind, sync, broadcast, route, payload};
}
// The common case: an internal notification that is broadcast through the manager and that nobody
// waits for.
constexpr bfNotificationCodeUse Event(int32_t code, P payload = P::None)
{
    return {code, K::Internal, N, Y, R::Manager, payload};
}

// Rows must stay in ascending code order, but rows that share a code may stand in any order;
// lookups return them as written here. For example, 20093 has two rows that differ only in their
// route.
constexpr bfNotificationCodeUse kTable[] = {
    Prompt(0, K::Error),

    Progress(10002),
    Prompt(10002, K::Error),
    Prompt(10002, K::Warning),
    Prompt(10002, K::Information),
    Progress(10003),
    Use(10003, K::Internal, N, Y),
    Prompt(10003, K::Warning),
    Prompt(10003, K::Error),
    Prompt(10004, K::Warning),
    Prompt(10023, K::Warning),
    Progress(10045),
    Prompt(10047, K::Warning),
    Prompt(10048, K::Warning),

    Event(20001),
    Event(20002),
    Event(20003),
    Event(20004),
    Event(20006),
    Prompt(20007, K::Warning),
    Event(20008, P::Command),
    Event(20009),
    Event(20010, P::EffectFlags),
    Event(20011),
    Event(20012),
    Event(20013),
    Event(20014),
    Event(20015, P::PointImage),
    Event(20016, P::Bool),
    Event(20017),
    Event(20018, P::PixelInformation),
    Use(20021, K::Internal, N, N, R::Manager, P::Rect),
    Event(20022),
    Event(20024),
    Event(20025),
    Event(20026),
    Use(20027, K::Internal, N, N),
    Event(20029),
    Event(20030),
    Use(20031, K::Internal, N, Y, R::Plug),
    Use(20032, K::Internal, N, Y, R::Plug),
    Use(20033, K::Internal, N, Y, R::PlugAndManager),
    Event(20034, P::OperationCode),
    Event(20035),
    Use(20036, K::Internal, N, Y, R::Plug, P::ErrorPrompt),
    Use(20037, K::Internal, N, Y, R::Plug, P::WarningPrompt),
    Event(20038, P::Text),
    Event(20039),
    Event(20040),
    Event(20042),
    Event(20043),
    Progress(20044),
    Event(20046),
    Event(20064),
    Use(20070, K::Internal, N, N),
    Event(20071, P::ThumbnailObject),
    Event(20073, P::ThumbnailObject),
    Use(20074, K::Internal, Y, Y),
    Use(20075, K::Internal, Y, Y),
    Use(20076, K::Internal, Y, Y),
    Event(20078),
    Use(20079, K::Internal, N, Y, R::Plug),
    Use(20080, K::Internal, N, Y, R::Plug),
    Use(20081, K::Internal, N, Y, R::Plug),
    Event(20083),
    Event(20084),
    Event(20085),
    Use(20086, K::Internal, N, Y, R::Plug),
    Use(20087, K::Internal, N, Y, R::Plug),
    Event(20088),
    Event(20089),
    Event(20092),
    Use(20093, K::RateLabel, N, Y, R::Manager, P::RateLabelObject),
    Use(20093, K::RateLabel, N, Y, R::Plug, P::RateLabelObject),
    Use(20094, K::RateLabel, N, Y, R::Manager, P::RateLabelObject),

    Progress(21000),
    Progress(21001),

    Use(22000, K::Lightbox, N, Y, R::Plug),
    Use(22000, K::Lightbox, N, Y, R::Manager),
    Use(22001, K::Lightbox, N, Y, R::Plug),
    Use(22002, K::Lightbox, N, Y, R::Plug),
    Use(22003, K::Lightbox, N, Y),
    Use(22004, K::Lightbox, N, Y),
    Use(22005, K::Lightbox, N, Y),
    Use(22006, K::Lightbox, N, Y),
    Use(22009, K::Lightbox, N, Y),
    Use(22009, K::Lightbox, N, N),
    Use(22010, K::Lightbox, N, Y),
    Use(22011, K::Lightbox, N, Y),
    Use(22012, K::Lightbox, N, Y),
    Use(22013, K::Lightbox, N, Y),
    Use(22014, K::Lightbox, N, Y),

    Use(23000, K::Thumbnail, Y, N),
    Use(23001, K::Thumbnail, Y, N, R::Manager, P::ThumbnailObject),
    Use(23002, K::Thumbnail, Y, N),
    Use(23003, K::Thumbnail, N, N, R::Manager, P::ThumbnailObject),
    Use(23004, K::Thumbnail, Y, N),
    Use(23005, K::Thumbnail, Y, N, R::Manager, P::ThumbnailObject),
    Use(23006, K::Lightbox, N, Y),
    Use(23007, K::Thumbnail, Y, N, R::Plug),
    Use(23008, K::Lightbox, N, Y),
    Use(23008, K::Thumbnail, Y, N, R::Plug),
    Use(23009, K::Thumbnail, Y, N, R::Plug),
    Use(23010, K::Thumbnail, Y, N, R::Plug),
    Use(23011, K::Thumbnail, Y, Y, R::Plug),
    Use(23012, K::Thumbnail, Y, N),
    Use(23013, K::Thumbnail, Y, N, R::Manager, P::ThumbnailObject),
    Use(23014, K::Thumbnail, Y, N, R::Plug),
    Use(23015, K::Thumbnail, Y, N, R::Plug),

    Use(24005, K::Thumbnail, Y, N),
    Use(24006, K::Thumbnail, Y, N),
};

// Only a drop in code fails the check; equal neighbours pass, since a code may have several rows.
constexpr bool IsOrdered()
{
    for (size_t i = 1; i < std::size(kTable); ++i)
        if (kTable[i - 1].code > kTable[i].code) return false;
    return true;
}
static_assert(IsOrdered(), "the code table is searched by code and must stay ordered");

}  // namespace

std::span<const bfNotificationCodeUse> BfGetNotificationCodeTable() { return kTable; }

std::span<const bfNotificationCodeUse> BfGetNotificationCodeUses(int32_t code)
{
    // The comparison reads only the code, so the other fields of the probe can stay empty. For
    // 10002 the range runs from index 1 up to, not including, index 5: one progress row and three
    // prompts.
    const auto [first, last] = std::equal_range(
        std::begin(kTable), std::end(kTable), bfNotificationCodeUse{code, {}, {}, {}, {}, {}},
        [](const bfNotificationCodeUse& a, const bfNotificationCodeUse& b) { return a.code < b.code; });
    // For an unknown code both ends are equal, which gives an empty span. The span stays valid for
    // the whole run, as the table is static.
    return {first, last};
}
