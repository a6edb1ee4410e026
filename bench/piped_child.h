// A child process spoken to one line at a time: its standard input and output are pipes to this
// process. The benchmarks start their tools and control processes this way.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tavrilen::bench {

class PipedChild {
public:
    /** Forks and runs `start` in the child with the pipes as its input and output (and its error
        output on /dev/null when `quiet`); `start` replaces the child's program and returns only
        when it could not.  */
    template <typename Start>
    explicit PipedChild(Start&& start, bool quiet = false)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (quiet) ::dup2(::open("/dev/null", O_WRONLY), 2);
            start();
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = ::fdopen(in[1], "w");
        from_ = ::fdopen(out[0], "r");
    }
    /** Ends the child's input (it is expected to end with it) and waits for it.  */
    ~PipedChild()
    {
        if (to_ != nullptr) std::fclose(to_);
        if (from_ != nullptr) std::fclose(from_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    [[nodiscard]] bool running() const { return to_ != nullptr && from_ != nullptr; }
    [[nodiscard]] pid_t pid() const { return pid_; }

    /** Sends `text` and a line end.  */
    void send(std::string_view text)
    {
        std::fwrite(text.data(), 1, text.size(), to_);
        std::fputc('\n', to_);
        std::fflush(to_);
    }

    /** The next line the child writes, without its end (empty when it has ended).  */
    std::string line()
    {
        std::string out;
        for (int c = std::fgetc(from_); c != EOF && c != '\n'; c = std::fgetc(from_)) out.push_back(static_cast<char>(c));
        return out;
    }

    /** Sends `question` and reads the number the child answers with (0 when it has ended).  */
    std::uint64_t ask_count(std::string_view question)
    {
        send(question);
        return std::strtoull(line().c_str(), nullptr, 10);
    }

private:
    pid_t pid_ = -1;
    std::FILE* to_ = nullptr;
    std::FILE* from_ = nullptr;
};

}  // namespace tavrilen::bench
