/*
 * Exercises a reference-counted owner, XpSharedPtr, and its non-owning partner, XpWeakPtr. The
 * tests use small polymorphic types that count live instances in g_alive, which the fixture clears
 * before a test and expects back at zero afterwards. They go from counting and expiry through
 * casts and multiple inheritance to a race between dropping owners and locking weak pointers.
 */
#include "platform/sync/XpSharedPtr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace {

// Atomic because the race test may destroy an object on whichever thread drops the last owner.
std::atomic<int> g_alive{0};

// The virtual destructor makes the type polymorphic, which the dynamic cast needs. Magic is
// cleared before the count drops, so a reader can compare it with 0x5eed to tell a live object
// from one being destroyed.
struct Tracked {
    Tracked() { ++g_alive; }
    virtual ~Tracked()
    {
        magic = 0;
        --g_alive;
    }
    int magic = 0x5eed;
};

struct Derived : Tracked {
    int extra = 7;
};

struct Other {
    virtual ~Other() = default;
    int tag = 3;
};

// Other comes first and has its own virtual table, so the Tracked part normally lies at a
// different address from the whole object. Converting an owner must adjust the pointer.
struct Both : Other, Tracked {};

class XpSharedPtrTest : public ::testing::Test {
protected:
    void SetUp() override { g_alive = 0; }
    // Runs after the test body has returned, when its local owners are already gone; a leak shows
    // as a positive count and a double delete as a negative one.
    void TearDown() override { EXPECT_EQ(g_alive.load(), 0); }
};

TEST_F(XpSharedPtrTest, LastOwnerDeletesWeakKeepsBlock)
{
    XpWeakPtr<Tracked> weak;
    {
        XpSharedPtr<Tracked> a(new Tracked);
        XpSharedPtr<Tracked> b(a);
        weak = a;
        EXPECT_EQ(a.use_count(), 2);
        XpSharedPtr<Tracked> locked = weak.lock();
        ASSERT_TRUE(locked);
        EXPECT_EQ(locked.get(), a.get());
        EXPECT_EQ(a.use_count(), 3);
        // The count was 3 from a, b and locked, so two owners still keep the object alive.
        a.reset();
        EXPECT_FALSE(a);
        EXPECT_EQ(g_alive.load(), 1);
    }
    EXPECT_EQ(g_alive.load(), 0);
    EXPECT_FALSE(weak.lock());
}

TEST_F(XpSharedPtrTest, ExpiredWeakMadeSharedThrows)
{
    XpWeakPtr<Tracked> weak;
    {
        XpSharedPtr<Tracked> owner(new Tracked);
        weak = owner;
    }
    // Constructing an owner from an expired weak pointer throws, whereas lock reports the same
    // state with an empty pointer.
    EXPECT_THROW(XpSharedPtr<Tracked>{weak}, XpSharedPtrDetail::tagBadWeakPtr);
    EXPECT_FALSE(weak.lock());

    // A weak pointer that never saw an object gives an empty pointer.
    XpWeakPtr<Tracked> never;
    EXPECT_NO_THROW({
        XpSharedPtr<Tracked> p(never);
        EXPECT_FALSE(p);
    });
    XpSharedPtr<Tracked> empty;
    XpWeakPtr<Tracked> fromEmpty;
    fromEmpty = empty;
    EXPECT_NO_THROW({
        XpSharedPtr<Tracked> p(fromEmpty);
        EXPECT_FALSE(p);
    });

    // A live one shares.
    XpSharedPtr<Tracked> owner(new Tracked);
    XpWeakPtr<Tracked> live(owner);
    XpSharedPtr<Tracked> p(live);
    EXPECT_EQ(p.get(), owner.get());
}

TEST_F(XpSharedPtrTest, AssignmentAndReset)
{
    XpSharedPtr<Tracked> a(new Tracked);
    XpSharedPtr<Tracked>& alias = a;
    // If assignment released the old object before taking the new one, the count would fall from 1
    // to 0 and delete what is being assigned.
    a = alias;
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(a->magic, 0x5eed);

    XpSharedPtr<Tracked> b(new Tracked);
    EXPECT_EQ(g_alive.load(), 2);
    b = a;  // b's first object goes
    EXPECT_EQ(g_alive.load(), 1);
    EXPECT_EQ(a.use_count(), 2);
    EXPECT_TRUE(a == b);

    XpSharedPtr<Tracked> none(static_cast<Tracked*>(nullptr));
    EXPECT_FALSE(none);

    XpSharedPtr<Derived> d(new Derived);
    XpSharedPtr<Tracked> base;
    base = d;
    EXPECT_EQ(d.use_count(), 2);
    XpSharedPtr<Tracked> converted(d);
    EXPECT_EQ(converted.get(), base.get());
}

TEST_F(XpSharedPtrTest, DynamicCastChecksTheType)
{
    XpSharedPtr<Tracked> plain(new Tracked);
    // A failed cast gives an empty pointer and must not leave an extra count on the source.
    XpSharedPtr<Derived> wrong(plain, XpSharedPtrDetail::tagDynamicCast());
    EXPECT_FALSE(wrong);
    EXPECT_EQ(plain.use_count(), 1);

    XpSharedPtr<Tracked> derived(new Derived);
    XpSharedPtr<Derived> right(derived, XpSharedPtrDetail::tagDynamicCast());
    ASSERT_TRUE(right);
    EXPECT_EQ(right->extra, 7);
    EXPECT_EQ(derived.use_count(), 2);

    XpSharedPtr<Tracked> empty;
    XpSharedPtr<Derived> fromEmpty(empty, XpSharedPtrDetail::tagDynamicCast());
    EXPECT_FALSE(fromEmpty);
    EXPECT_EQ(empty.use_count(), 1);  // a fresh block, not a share of the source's
}

TEST_F(XpSharedPtrTest, SecondBaseKeepsItsAddress)
{
    XpSharedPtr<Both> both(new Both);
    XpSharedPtr<Tracked> tracked(both);
    XpSharedPtr<Other> other(both);
    EXPECT_EQ(tracked->magic, 0x5eed);
    EXPECT_EQ(other->tag, 3);
    XpWeakPtr<Tracked> weak(tracked);
    both.reset();
    other.reset();
    // The temporary owner from lock ends with this statement, so tracked is again the sole owner
    // when it is reset.
    EXPECT_EQ(weak.lock()->magic, 0x5eed);
    tracked.reset();
    EXPECT_EQ(g_alive.load(), 0);  // deleted through Both, the type it was made with
}

TEST_F(XpSharedPtrTest, WeakToSharedRace)
{
    // Owners are dropped on some threads while others lock weak pointers:
    // every lock yields a live object or nothing, never a dying one.
    constexpr int kRounds = 100;
    constexpr int kThreads = 6;
    for (int round = 0; round < kRounds; ++round) {
        std::vector<XpSharedPtr<Tracked>> owners;
        XpSharedPtr<Tracked> first(new Tracked);
        for (int i = 0; i < kThreads / 2; ++i)
            owners.push_back(first);
        // Leaves the three vector elements as the owners, so the threads can bring the count to
        // zero.
        first.reset();
        XpWeakPtr<Tracked> weak(owners[0]);
        std::latch start(kThreads);
        std::atomic<int> bad{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                // Copied before the latch opens, while the owners still hold the object, so each
                // thread starts from a live one.
                XpWeakPtr<Tracked> mine(weak);
                XpSharedPtr<Tracked> owner;
                // Even threads 0, 2 and 4 use elements 0, 1 and 2, so no two threads touch the
                // same vector element. Each holds a second owner too, giving six drops in total.
                if (t % 2 == 0)
                    owner = owners[static_cast<size_t>(t / 2)];
                start.arrive_and_wait();
                if (t % 2 == 0) {
                    owners[static_cast<size_t>(t / 2)].reset();
                    owner.reset();
                    return;
                }
                // Both ways of gaining an owner are tried; the throw is an expected outcome once
                // the object has gone.
                for (int i = 0; i < 50; ++i) {
                    XpSharedPtr<Tracked> p = mine.lock();
                    if (p && p->magic != 0x5eed)
                        ++bad;
                    try {
                        XpSharedPtr<Tracked> q(mine);
                        if (q && q->magic != 0x5eed)
                            ++bad;
                    } catch (const XpSharedPtrDetail::tagBadWeakPtr&) {
                    }
                }
            });
        }
        for (auto& th : threads)
            th.join();
        ASSERT_EQ(bad.load(), 0) << round;
        // After the joins every owner has been dropped, so the object must be gone even though
        // weak still exists.
        EXPECT_FALSE(weak.lock());
        ASSERT_EQ(g_alive.load(), 0) << round;
    }
}

} // namespace
