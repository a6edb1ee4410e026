#include "platform/heap.h"

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

/** In a child process with the program's heap policy: rounds of four worker threads that each
    fill and free 20 MiB in blocks of 500 KiB, as a job's workers do, then a trim as the engine
    makes after a song. Exits 0 when the child grew by less than 32 MiB over the rounds.  */
int freed_worker_buffers_child()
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
    return resident_mib() - before < 32.0 ? 0 : 1;
}

TEST(Heap, WhatWorkerThreadsFreeGoesBackWithTheTrim)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(freed_worker_buffers_child());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the workers' freed buffers stayed resident in their threads' arenas";
}

}  // namespace
}  // namespace tavrilen::platform
