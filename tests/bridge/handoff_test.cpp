// The handoffs between two threads: a reader never sees a value torn
// between two writes, nor an old one once a newer was published, and a
// ring keeps its events in order and counts what a full ring dropped.
#include "handoff.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

// Every field the same number: a torn read would mix two of them.
struct reading {
    std::uint64_t a = 0, b = 0, c = 0, d = 0, e = 0;
};

TEST(Latest, TheReaderGetsWholeValuesNeverOlderThanOnesItHadSeen) {
    handoff::latest<reading> newest;
    EXPECT_EQ(newest.read().a, 0u) << "nothing published yet";
    newest.publish({1, 1, 1, 1, 1});
    newest.publish({2, 2, 2, 2, 2});
    EXPECT_EQ(newest.read().a, 2u) << "the newest, not the first";
    EXPECT_EQ(newest.read().a, 2u) << "and again, with nothing newer";

    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t i = 3; i < 2'000'000; ++i) {
            newest.publish({i, i, i, i, i});
        }
        done = true;
    });
    std::uint64_t seen = 2;
    std::uint64_t torn = 0;
    std::uint64_t older = 0;
    while (!done.load()) {
        const reading got = newest.read();
        torn += got.a != got.b || got.a != got.c || got.a != got.d || got.a != got.e ? 1 : 0;
        older += got.a < seen ? 1 : 0;
        seen = std::max(seen, got.a);
    }
    writer.join();
    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(older, 0u);
    EXPECT_EQ(newest.read().a, 1'999'999u) << "the last one, once the writer is done";
}

TEST(Ring, EventsInOrderAndAFullRingDropsTheNewest) {
    handoff::ring<int, 4> events;
    int got = 0;
    EXPECT_FALSE(events.pop(got));
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(events.push(i), i <= 4) << i;
    }
    EXPECT_EQ(events.dropped(), 2u);
    for (int expected = 1; expected <= 4; ++expected) {
        ASSERT_TRUE(events.pop(got));
        EXPECT_EQ(got, expected);
    }
    EXPECT_FALSE(events.pop(got));

    // Across threads, wrapping many times.
    handoff::ring<int, 8> across;
    std::thread writer([&] {
        for (int i = 0; i < 100'000;) {
            i += across.push(i) ? 1 : 0;
        }
    });
    int next = 0;
    while (next < 100'000) {
        if (across.pop(got)) {
            ASSERT_EQ(got, next);
            ++next;
        }
    }
    writer.join();
}

} // namespace
