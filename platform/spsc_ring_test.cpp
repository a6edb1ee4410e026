#include "platform/spsc_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

/** What came out of a ring a stream went through.  */
struct Streamed {
    std::size_t mismatches = 0;  // samples out of order
    std::size_t left = 0;        // samples still in the ring at the end
};

/** 2,000,000 counting samples through a ring on two threads: written in blocks whose size keeps
    changing (7 up to `max_block`, so every wrap position occurs), `after_write(producer, block)`
    called after each write, read `read_block` at a time.  */
template <class AfterWrite>
Streamed stream_through(std::size_t capacity, std::size_t max_block, std::size_t read_block, AfterWrite after_write)
{
    constexpr std::size_t kTotal = 2'000'000;
    auto [tx, rx] = make_ring(capacity);
    std::thread producer{[&, tx = std::move(tx)]() mutable {
        std::size_t next = 0;
        std::size_t block = 1;
        while (next < kTotal) {
            auto w = tx.write_spans(std::min(block, kTotal - next));
            for (float& s : w.first) s = static_cast<float>(next++ % 65536);
            for (float& s : w.second) s = static_cast<float>(next++ % 65536);
            tx.commit_write(w.size());
            after_write(tx, block);
            block = block % max_block + 7;
            if (w.size() == 0) std::this_thread::yield();
        }
    }};
    Streamed result;
    std::size_t expected = 0;
    std::vector<float> out(read_block);
    while (expected < kTotal) {
        const std::size_t n = rx.pop_rt(out);
        for (std::size_t i = 0; i < n; ++i) {
            if (out[i] != static_cast<float>(expected++ % 65536)) ++result.mismatches;
        }
        if (n == 0) std::this_thread::yield();
    }
    producer.join();
    result.left = rx.available_rt();
    return result;
}

TEST(SpscRing, TwoThreadsKeepEverySampleInOrder)
{
    // A ring much smaller than the stream and odd block sizes make every wrap position occur.
    const Streamed s = stream_through(1000, 613, 257, [](RingProducer&, std::size_t) {});
    EXPECT_EQ(s.mismatches, 0u);
    EXPECT_EQ(s.left, 0u);
}

/** Pages of [p, p + bytes) (whole pages inside it) the system holds in memory.  */
std::size_t resident_pages(const float* p, std::size_t bytes)
{
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + page - 1) / page * page;
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + bytes) / page * page;
    std::vector<unsigned char> in((to - from) / page);
    if (::mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0) return SIZE_MAX;
    return static_cast<std::size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
}

TEST(SpscRing, WhatWasReadGoesBackToTheSystemAndUnreadSamplesStay)
{
    constexpr std::size_t kCapacity = 100'003;  // no power of two: positions wrap at the capacity
    auto [tx, rx] = make_ring(kCapacity);
    const float* storage = tx.write_spans().first.data();
    std::vector<float> block(kCapacity);
    for (std::size_t i = 0; i < kCapacity; ++i) block[i] = static_cast<float>(i);
    ASSERT_EQ(tx.push(block), kCapacity);
    EXPECT_GT(resident_pages(storage, kCapacity * sizeof(float)), 90u);

    // Half read: the other half is still there after a release, and the read half is given back.
    std::vector<float> out(kCapacity / 2);
    ASSERT_EQ(rx.pop_rt(out), out.size());
    tx.release_free_pages(0, 1);
    EXPECT_LT(resident_pages(storage, out.size() * sizeof(float)), 2u);
    std::vector<float> rest(kCapacity - out.size());
    ASSERT_EQ(rx.pop_rt(rest), rest.size());
    for (std::size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i], static_cast<float>(out.size() + i)) << i;

    // Nothing new to give back under the batch size; written again, the pages hold what is written.
    tx.release_free_pages(0, kCapacity);
    EXPECT_GT(resident_pages(storage + out.size(), rest.size() * sizeof(float)), 40u);
    tx.release_free_pages(0, 1);
    EXPECT_LT(resident_pages(storage, kCapacity * sizeof(float)), 2u);
    ASSERT_EQ(tx.push(block), kCapacity);
    std::vector<float> again(kCapacity);
    ASSERT_EQ(rx.pop_rt(again), kCapacity);
    EXPECT_EQ(again, block);
}

TEST(SpscRing, GivingPagesBackWhileBothSidesRunKeepsEverySample)
{
    const Streamed s = stream_through(10'007, 1613, 1031,
                                      [](RingProducer& tx, std::size_t block) { tx.release_free_pages(block, 1024); });
    EXPECT_EQ(s.mismatches, 0u);
}

}  // namespace
}  // namespace tavrilen::platform
