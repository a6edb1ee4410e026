// A running remote for tests: a stand-in host, a few front-end files, the lock-out clock moved by
// hand, and the ten ports probed from a free port of this machine.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "app/remote/remote_state.h"
#include "app/remote/testing/remote_fixtures.h"

namespace tavrilen::app::testing {

inline constexpr const char* kPin = "123456";
inline constexpr const char* kToken = "00112233445566778899aabbccddeeff";

/** A free port with its nine successors likely free too.  */
[[nodiscard]] std::uint16_t free_port_base();

/** The page, "icone.svg" and "assets/app.js".  */
[[nodiscard]] RemoteAssetLookup test_assets();

struct RemoteUnderTest {
    explicit RemoteUnderTest(FakeHost::Answer answer = nullptr);
    ~RemoteUnderTest();

    /** Switches as given (the fixed PIN and token set first); the server's port.  */
    std::uint16_t start(bool on, bool lyrics);
    void advance(std::chrono::milliseconds ms) { *clock_ms += ms.count(); }
    [[nodiscard]] HttpHeaders pin() const { return {{"X-Tavril-Key", kPin}}; }

    TempDir dir;
    std::shared_ptr<std::atomic<long long>> clock_ms = std::make_shared<std::atomic<long long>>(0);
    std::unique_ptr<FakeHost> host;
    std::shared_ptr<RemoteState> state;
    std::uint16_t port = 0;
};

}  // namespace tavrilen::app::testing
