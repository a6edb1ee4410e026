// Command decoding and reply encoding: the status snapshot the pages poll (every 80 ms on the
// desktop, 200 ms on the phone) and the commands they send.
//
// The snapshot is the realistic state of library/host/testing/snapshot_sample.h with 200, 2,000
// and 5,000 library songs. Each snapshot benchmark times only what happens after the host has
// filled the record (manual time: the copy that stands for the host's filling is left out):
//   BM_SnapshotFullText  snapshot_reply with a stale `cold` (the digest, then the full record)
//                        plus write_reply_json: what `host_call` answers after a cold change
//   BM_SnapshotFullTree  the same with reply_to_value and printing the tree: the phone's path
//   BM_SnapshotFullTreeText  the same bytes as BM_SnapshotFullTree through write_reply_tree_text
//                        (no tree built); target within 1.5x of BM_SnapshotFullText
//   BM_SnapshotFullTextNoCache  the full answer with the plain digest: what a change of the
//                        library view costs (its whole text goes through the hasher again)
//   BM_SnapshotHotText   snapshot_reply with the current `cold` through a ColdRevCache (the host
//                        keeps one) plus write_reply_json of the hot form: the steady state.
//                        snapshot_reply consumes the record, so dropping it is timed too
//   BM_SnapshotHotTree   the same, as the phone receives it
//   BM_SnapshotHotNoCache  the hot answer with the plain digest, for comparison
//   BM_ColdRev           the plain digest alone
// Targets at 2,000 songs: full reply under 3 ms, hot reply under 0.3 ms.
//
// Decoding times text -> tree -> Cmd, as both entries do: a small command (target under 20 us)
// and a large "set_map" (500 bars, 40 sections, 10 arrangements of 30 items, 40 + 40 cues).
//
// Run: build/<dir>/bench/bench_commands. Bytes/s is the size of the reply text.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "app/codec/decode.h"
#include "app/codec/encode.h"
#include "library/host/snapshot_reply.h"
#include "library/host/testing/snapshot_sample.h"
#include "platform/json/parse.h"
#include "platform/json/print.h"

namespace {

using namespace tavrilen;
using Clock = std::chrono::steady_clock;

const library::Snapshot& sample(std::int64_t songs)
{
    static std::map<std::int64_t, library::Snapshot> cache;
    auto it = cache.find(songs);
    if (it == cache.end()) {
        it = cache.emplace(songs, library::testing::sample_snapshot(static_cast<std::size_t>(songs))).first;
    }
    return it->second;
}

std::uint64_t current_rev(const library::Snapshot& s) { return *library::cold_rev(s); }

enum class Shape { text, tree, tree_text };

void run_reply(benchmark::State& state, bool hot, Shape shape, bool use_cache)
{
    const library::Snapshot& base = sample(state.range(0));
    const std::uint64_t rev = current_rev(base);
    const std::uint64_t cold = hot ? rev : rev ^ 1;
    library::ColdRevCache cache;
    (void)cache.cold_rev(base);  // the host's cache has seen this library before
    std::size_t bytes = 0;
    for (auto _ : state) {
        library::Snapshot filled = base;  // stands for build_snapshot; not timed
        const auto start = Clock::now();
        library::HostReply reply = use_cache ? library::snapshot_reply(std::move(filled), cold, cache)
                                             : library::snapshot_reply(std::move(filled), cold);
        std::string out;
        out.reserve(128);
        if (shape == Shape::text) {
            (void)app::write_reply_json(reply, out);
        } else if (shape == Shape::tree_text) {
            (void)app::write_reply_tree_text(reply, out);
        } else {
            auto v = app::reply_to_value(reply);
            json::append_compact(out, *v);
        }
        benchmark::DoNotOptimize(out.data());
        const auto end = Clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        bytes = out.size();
        if (hot != std::holds_alternative<library::SnapshotHot>(reply)) state.SkipWithError("wrong reply kind");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_SnapshotFullText(benchmark::State& s) { run_reply(s, false, Shape::text, true); }
void BM_SnapshotFullTree(benchmark::State& s) { run_reply(s, false, Shape::tree, true); }
void BM_SnapshotFullTreeText(benchmark::State& s) { run_reply(s, false, Shape::tree_text, true); }
void BM_SnapshotFullTextNoCache(benchmark::State& s) { run_reply(s, false, Shape::text, false); }
void BM_SnapshotHotText(benchmark::State& s) { run_reply(s, true, Shape::text, true); }
void BM_SnapshotHotTree(benchmark::State& s) { run_reply(s, true, Shape::tree, true); }
void BM_SnapshotHotNoCache(benchmark::State& s) { run_reply(s, true, Shape::text, false); }

void BM_ColdRev(benchmark::State& state)
{
    const library::Snapshot& base = sample(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(library::cold_rev(base));
}

// What building the host's snapshot copy costs, for scale (not part of the reply).
void BM_SnapshotCopyBaseline(benchmark::State& state)
{
    const library::Snapshot& base = sample(state.range(0));
    for (auto _ : state) {
        library::Snapshot copy = base;
        benchmark::DoNotOptimize(copy.library->songs.data());
    }
}

#define SNAPSHOT_SIZES ->Arg(200)->Arg(2000)->Arg(5000)->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_SnapshotFullText) SNAPSHOT_SIZES->UseManualTime();
BENCHMARK(BM_SnapshotFullTree) SNAPSHOT_SIZES->UseManualTime();
BENCHMARK(BM_SnapshotFullTreeText) SNAPSHOT_SIZES->UseManualTime();
BENCHMARK(BM_SnapshotFullTextNoCache) SNAPSHOT_SIZES->UseManualTime();
BENCHMARK(BM_SnapshotHotText) SNAPSHOT_SIZES->UseManualTime();
BENCHMARK(BM_SnapshotHotTree) SNAPSHOT_SIZES->UseManualTime();
BENCHMARK(BM_SnapshotHotNoCache) SNAPSHOT_SIZES->UseManualTime();
BENCHMARK(BM_ColdRev) SNAPSHOT_SIZES;
BENCHMARK(BM_SnapshotCopyBaseline) SNAPSHOT_SIZES;

void decode_text(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        auto tree = json::parse(text);
        auto cmd = app::decode_cmd(*tree);
        if (!cmd) state.SkipWithError(cmd.error().message().c_str());
        benchmark::DoNotOptimize(cmd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodeSnapshotCmd(benchmark::State& s) { decode_text(s, R"({"cmd":"snapshot","cold":3287465219847})"); }

void BM_DecodeSetTrack(benchmark::State& s)
{
    decode_text(s, R"({"cmd":"set_track","index":3,"volume":0.8,"pan":-0.25,"mute":false,"solo":null})");
}

std::string large_set_map()
{
    std::string t = R"({"cmd":"set_map","map":{"grid":{"bpm":120.0,"beats_per_bar":4,"first_beat":22050,)"
                    R"("sample_rate":44100,"bars":[)";
    for (int b = 0; b < 500; ++b) t += (b ? "," : "") + std::to_string(22050 + b * 88200);
    t += R"(]},"sections":[)";
    for (int i = 0; i < 40; ++i) {
        t += (i ? "," : "") + std::string(R"({"id":)") + std::to_string(i + 1) + R"(,"name":"Se\u00e7\u00e3o )" +
             std::to_string(i) + R"(","start_bar":)" + std::to_string(i * 12) + R"(,"bars":12})";
    }
    t += R"(],"arrangements":[)";
    for (int a = 0; a < 10; ++a) {
        t += (a ? "," : "") + std::string(R"({"name":"Arranjo )") + std::to_string(a) + R"(","items":[)";
        for (int i = 0; i < 30; ++i) {
            t += (i ? "," : "") + std::string(R"({"section":)") + std::to_string(1 + i % 40) +
                 R"(,"repeat":2,"bars":)" + (i % 3 ? std::string("null") : std::to_string(4)) + R"(,"hold":false})";
        }
        t += "]}";
    }
    t += R"(],"active":2,"cues":{"pt":[)";
    for (int i = 0; i < 40; ++i) t += (i ? "," : "") + std::string(R"({"section":)") + std::to_string(i + 1) +
                                      R"(,"start":)" + std::to_string(i * 1000) + R"(,"end":)" +
                                      std::to_string(i * 1000 + 700) + "}";
    t += R"(],"en":[)";
    for (int i = 0; i < 40; ++i) t += (i ? "," : "") + std::string("[") + std::to_string(i + 1) + "," +
                                      std::to_string(i * 1000) + "," + std::to_string(i * 1000 + 600) + "]";
    t += R"(]},"cue_lead_beats":4,"auto_tried":true,"no_dynamic":null,"no_count_in":false,"made_by_app":true}})";
    return t;
}

void BM_DecodeLargeSetMap(benchmark::State& s)
{
    static const std::string text = large_set_map();
    decode_text(s, text);
}

BENCHMARK(BM_DecodeSnapshotCmd);
BENCHMARK(BM_DecodeSetTrack);
BENCHMARK(BM_DecodeLargeSetMap)->Unit(benchmark::kMicrosecond);

}  // namespace
