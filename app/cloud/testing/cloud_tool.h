// tavrilen-cloud driven through a pipe on each side, for tests that run commands as the shell
// routes them (TAVRILEN_CLOUD_TOOL names the program).
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tavrilen::app::cloud::testing {

class CloudTool {
public:
    explicit CloudTool(std::vector<std::string> args)
    {
        int in[2], out[2];
        EXPECT_EQ(::pipe(in), 0);
        EXPECT_EQ(::pipe(out), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addclose(&fa, in[1]);
        posix_spawn_file_actions_addclose(&fa, out[0]);
        args.insert(args.begin(), TAVRILEN_CLOUD_TOOL);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&pid_, TAVRILEN_CLOUD_TOOL, &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
    }
    ~CloudTool()
    {
        std::fclose(to_);
        std::fclose(from_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    CloudTool(const CloudTool&) = delete;
    CloudTool& operator=(const CloudTool&) = delete;

    void send(const std::string& line)
    {
        std::fprintf(to_, "%s\n", line.c_str());
        std::fflush(to_);
    }

    /** The next output line, without its newline; "<eof>" at the end.  */
    std::string line()
    {
        std::string s;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, from_) != nullptr) {
            s += buf;
            if (s.back() == '\n') {
                s.pop_back();
                return s;
            }
        }
        return s.empty() ? "<eof>" : s;
    }

    /** Reads lines up to the first that is no event; the events go to `events`.  */
    std::string answer(std::vector<std::string>* events = nullptr)
    {
        for (;;) {
            std::string l = line();
            if (!l.starts_with("event ")) return l;
            if (events != nullptr) events->push_back(std::move(l));
        }
    }

private:
    pid_t pid_ = 0;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

}  // namespace tavrilen::app::cloud::testing
