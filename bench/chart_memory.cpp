// The memory parse_chart takes, as a multiple of the text's size: this program counts every
// heap byte live at once (its own operator new), so peak_x is the highest heap use during one
// parse over the text's bytes and chart_x what the parsed chart keeps. Texts of 1 MiB (/1) and
// 8 MiB (/8) in three shapes: a mix of chart lines, stanzas sharing a line (the slowest shape
// for the time, ms per parse) and section headers alone (a block per line).
//
//   build/default/bench/bench_chart_memory
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>

#include "bench/chart_texts.h"
#include "library/charts/chart.h"

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

void* counted(void* p)
{
    if (p == nullptr) throw std::bad_alloc();
    const std::size_t live = g_live.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    std::size_t peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return p;
}

[[gnu::noinline]] void uncounted(void* p) noexcept
{
    if (p == nullptr) return;
    g_live.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size == 0 ? 1 : size)); }
void* operator new(std::size_t size, std::align_val_t a)
{
    const auto align = static_cast<std::size_t>(a);
    return counted(std::aligned_alloc(align, std::max(align, (size + align - 1) / align * align)));
}
void* operator new[](std::size_t size, std::align_val_t a) { return operator new(size, a); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

using namespace tavrilen;

std::string text_of(int shape, std::size_t bytes)
{
    switch (shape) {
    case 0: return bench::mixed_chart(bytes);
    case 1: return bench::shared_line_stanzas(0, 2, bytes);
    default: return bench::header_lines(bytes);
    }
}

void BM_chart_memory(benchmark::State& state)
{
    const std::string text = text_of(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)) << 20);
    double peak_x = 0;
    double chart_x = 0;
    double ms = 0;
    for (auto _ : state) {
        const std::size_t base = g_live.load();
        g_peak.store(base);
        const auto t0 = std::chrono::steady_clock::now();
        {
            const library::Chart chart = library::parse_chart(text);
            ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            chart_x = static_cast<double>(g_live.load() - base) / static_cast<double>(text.size());
            benchmark::DoNotOptimize(chart);
        }
        peak_x = static_cast<double>(g_peak.load() - base) / static_cast<double>(text.size());
        state.SetIterationTime(ms / 1000.0);
    }
    state.counters["peak_x"] = peak_x;
    state.counters["chart_x"] = chart_x;
    state.counters["parse_ms"] = ms;
}
BENCHMARK(BM_chart_memory)
    ->ArgNames({"shape", "mb"})
    ->ArgsProduct({{0, 1, 2}, {1, 8}})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
