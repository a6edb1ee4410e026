// Fixtures for the shell's tests: a context with its own runtime, a scripted host that answers
// from a function, a call whose answer a test can wait for, and a temporary folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "app/shell/context.h"
#include "app/shell/router.h"
#include "library/host/host.h"
#include "platform/json/parse.h"

namespace tavrilen::app::testing {

/** A folder under the system's temporary folder, removed at the end.  */
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() / ("tavrilen-shell-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/** A host whose thread answers every request with `answer(cmd)`.  */
inline std::shared_ptr<library::Host> scripted_host(std::function<Result<library::HostReply>(const library::Cmd&)> answer)
{
    auto [tx, rx] = platform::channel<library::HostRequest>();
    auto shared = std::make_shared<library::Host::Shared>(std::move(tx));
    shared->thread = std::thread([rx = std::move(rx), answer = std::move(answer)]() mutable {
        for (;;) {
            auto got = rx.recv_until(platform::Clock::time_point::max());
            if (!got.has_value()) return;
            (void)std::move(got.value->reply).send(answer(got.value->cmd));
        }
    });
    return std::make_shared<library::Host>(shared);
}

/** A host that no longer takes commands (its channel's receiver is gone).  */
inline std::shared_ptr<library::Host> stopped_host()
{
    auto [tx, rx] = platform::channel<library::HostRequest>();
    { auto gone = std::move(rx); }
    return std::make_shared<library::Host>(std::make_shared<library::Host::Shared>(std::move(tx)));
}

/** The answer of one call: JSON text, or an error text.  */
struct Answer {
    bool ok = false;
    std::string text;
};

/** Sends calls through the router of a context with its own runtime.  */
struct ShellHarness {
    TaskRuntime runtime{RuntimeOptions{2, 1024, std::chrono::milliseconds(2000)}};
    ShellContext ctx;

    ShellHarness() { ctx.runtime = &runtime; }

    /** Routes `name` with `args_json` and waits for the answer (at most 10 s).  */
    Answer call(std::string name, std::string_view args_json = "{}")
    {
        auto args = json::parse(args_json);
        EXPECT_TRUE(args) << args_json;
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        auto responder = std::make_shared<platform::FunctionResponder>(
            [promise](std::string json) { promise->set_value({true, std::move(json)}); },
            [promise](std::string text) { promise->set_value({false, std::move(text)}); });
        (void)invoke_handler(ctx, platform::Call(std::move(name), args ? std::move(*args) : json::Value(), responder));
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return {false, "<no answer>"};
        return future.get();
    }
};

}  // namespace tavrilen::app::testing
