#include "platform/spsc_ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace tavrilen::platform {
namespace {

TEST(SpscRing, CapacityIsWhatWasAskedFor)
{
    auto [tx, rx] = make_ring(1'764'000);
    EXPECT_EQ(tx.capacity(), 1'764'000u);
    EXPECT_EQ(tx.free_space(), 1'764'000u);
    std::vector<float> block(1'800'000, 1.0f);
    EXPECT_EQ(tx.push(block), 1'764'000u);
    EXPECT_EQ(tx.free_space(), 0u);
    EXPECT_EQ(rx.available_rt(), 1'764'000u);
}

TEST(SpscRing, SpansSplitWhereTheRegionWraps)
{
    auto [tx, rx] = make_ring(8);
    std::vector<float> out(8);
    ASSERT_EQ(tx.push(std::vector<float>{0, 1, 2, 3, 4, 5}), 6u);
    ASSERT_EQ(rx.pop_rt(std::span{out}.first(5)), 5u);  // read index now 5

    auto w = tx.write_spans();
    EXPECT_EQ(w.first.size(), 2u);   // slots 6, 7 then ...
    EXPECT_EQ(w.second.size(), 5u);  // ... 0..4 (slot 5 still holds an unread sample)
    for (std::size_t i = 0; i < w.size(); ++i) {
        (i < w.first.size() ? w.first[i] : w.second[i - w.first.size()]) = 10.0f + float(i);
    }
    tx.commit_write(w.size());
    EXPECT_EQ(tx.free_space(), 0u);

    auto r = rx.read_spans_rt(4);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r.first[0], 5.0f);
    rx.commit_read_rt(1);
    EXPECT_EQ(rx.pop_rt(out), 7u);
    EXPECT_EQ(out, (std::vector<float>{10, 11, 12, 13, 14, 15, 16, 0}));
}

TEST(SpscRing, TwoThreadsKeepEverySampleInOrder)
{
    // A ring much smaller than the stream and odd block sizes make every wrap position occur.
    auto [tx, rx] = make_ring(1000);
    constexpr std::size_t kTotal = 2'000'000;
    std::thread producer{[tx = std::move(tx)]() mutable {
        std::size_t next = 0;
        std::size_t block = 1;
        while (next < kTotal) {
            auto w = tx.write_spans(std::min(block, kTotal - next));
            for (float& s : w.first) s = static_cast<float>(next++ % 65536);
            for (float& s : w.second) s = static_cast<float>(next++ % 65536);
            tx.commit_write(w.size());
            block = block % 613 + 7;
            if (w.size() == 0) std::this_thread::yield();
        }
    }};
    std::size_t expected = 0;
    std::size_t mismatches = 0;
    std::vector<float> out(257);
    while (expected < kTotal) {
        const std::size_t n = rx.pop_rt(out);
        for (std::size_t i = 0; i < n; ++i) {
            if (out[i] != static_cast<float>(expected++ % 65536)) ++mismatches;
        }
        if (n == 0) std::this_thread::yield();
    }
    producer.join();
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(rx.available_rt(), 0u);
}

}  // namespace
}  // namespace tavrilen::platform
