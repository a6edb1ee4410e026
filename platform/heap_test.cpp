#include "platform/heap.h"

#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace tavrilen::platform {
namespace {

double resident_mib()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0.0;
}

/** With the program's heap policy: rounds of four worker threads that each fill and free 20 MiB
    in blocks of 500 KiB, as a job's workers do, then a trim.
    Exits 0 when the process grew by less than 32 MiB over the rounds.  */
[[noreturn]] void run_freed_worker_buffers()
{
    set_program_heap_policy();
    const double before = resident_mib();
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> workers;
        for (int w = 0; w < 4; ++w) {
            workers.emplace_back([] {
                std::vector<void*> blocks;
                for (int i = 0; i < 40; ++i) {
                    void* p = std::malloc(500 << 10);
                    std::memset(p, 1, 500 << 10);
                    blocks.push_back(p);
                }
                for (void* p : blocks) std::free(p);
            });
        }
        for (auto& t : workers) t.join();
        ::malloc_trim(0);
    }
    const double grown = resident_mib() - before;
    std::fprintf(stderr, "grew by %.1f MiB\n", grown);
    std::_Exit(grown < 32.0 ? 0 : 1);
}

TEST(Heap, WhatWorkerThreadsFreeGoesBackWithTheTrim)
{
    // A fresh process of this program: the heap policy only holds for threads that have no
    // arena yet, and the tests run before this one in the same process made theirs.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(run_freed_worker_buffers(), ::testing::ExitedWithCode(0), "")
        << "the workers' freed buffers stayed resident in their threads' arenas";
    GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace tavrilen::platform
