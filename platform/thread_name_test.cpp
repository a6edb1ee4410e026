/*
 * Checks the cutting of names on fixed cases, then the split between the system's short name and
 * the thread's full one on a real thread.
 */
#include "platform/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace tavrilen::platform {
namespace {

TEST(ThreadName, CutToFifteenBytesOnACodePointBoundary)
{
    struct Case { const char* full; const char* os; };
    // The cases cover names below, at and one byte over the limit, then multi-byte characters
    // around the cut. For "€" the cut steps back from 15 over 14 to 13, so the whole character
    // goes.
    for (const Case c : {Case{"host-do-motor", "host-do-motor"},
                         Case{"leitor-de-faixa", "leitor-de-faixa"},
                         Case{"leitor-de-faixas", "leitor-de-faixa"},
                         Case{"manutencao-do-motor", "manutencao-do-m"},
                         // "ç" is 2 bytes at offsets 14-15: keep it out rather than split it.
                         Case{"escuta-do-guiaçao", "escuta-do-guia"},
                         // "ã" at offsets 13-14 fits exactly.
                         Case{"preparacao-doã-tom", "preparacao-doã"},
                         // "€" is 3 bytes at offsets 13-15.
                         Case{"separacao-de-€", "separacao-de-"}}) {
        EXPECT_EQ(os_thread_name(c.full), c.os) << c.full;
    }
}

TEST(ThreadName, OsGetsTheCutNameLogsTheFullOne)
{
    std::string os_name, full_name;
    // A thread of its own, so the test runner's thread keeps its name.
    std::thread t{[&] {
        set_current_thread_name("manutencao-do-motor");
        // Fifteen bytes and the closing NUL.
        char buf[16] = {};
        ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
        os_name = buf;
        full_name = current_thread_name();
    }};
    // The join comes before the strings are read, as the thread writes them.
    t.join();
    EXPECT_EQ(os_name, "manutencao-do-m");
    EXPECT_EQ(full_name, "manutencao-do-motor");
}

}  // namespace
}  // namespace tavrilen::platform
