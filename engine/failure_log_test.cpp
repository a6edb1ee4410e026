// Device failures reach the log when they happen, as warnings that name the device with its
// backend and give the reason.
#include "engine/failure_log.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/testing/device_fixtures.h"
#include "engine/testing/log_capture.h"

namespace tavrilen::engine {
namespace {

using testing::engine_device;
using testing::LogCapture;
using testing::monitor_settings;
using testing::ScopedVirtualHost;
using testing::wait_until;

TEST(FailureLog, ALostDeviceIsLoggedWithItsNameBackendAndReason)
{
    struct Case {
        Backend backend;
        std::string line_start;
    };
    // The exclusive case stops right after the device name, so it accepts whatever reason follows;
    // the other two also fix how the reason begins.
    const Case cases[] = {
        {Backend::Asio, " warning engine::engine: falha de audio em Placa (JACK): dispositivo perdido ("},
        {Backend::WasapiShared, " warning engine::engine: falha de audio em Placa (ALSA compartilhado): dispositivo perdido ("},
        {Backend::WasapiExclusive, " warning engine::engine: falha de audio em Placa (ALSA exclusivo): "},
    };
    for (const Case& c : cases) {
        LogCapture log;
        {
            // The inner block destroys the engine first and then its host, while the capture
            // outlives both, so the text read below includes what was logged up to their end.
            ScopedVirtualHost host({engine_device("Placa", "placa", 2, 0)}, 4.0);
            auto engine = start_engine(monitor_settings("Placa", c.backend));
            ASSERT_TRUE(engine) << engine.error().message();
            // Waiting for frames makes the loss hit a stream that is already running, not one
            // still opening.
            ASSERT_TRUE(wait_until([&] { return engine_status(**engine).devices[0].frames > 0; }));
            ASSERT_TRUE(host->lose_device("placa"));
            ASSERT_TRUE(wait_until([&] { return engine_status(**engine).any_lost; }));
        }
        const std::string text = log.text();
        const auto at = text.find(c.line_start);
        ASSERT_NE(at, std::string::npos) << text;
        // If no newline follows, find gives npos and the oversized count makes substr take
        // everything to the end.
        const std::string line = text.substr(at, text.find('\n', at) - at);
        EXPECT_GT(line.size(), c.line_start.size()) << "the reason follows the device: " << line;
    }
}

}  // namespace
}  // namespace tavrilen::engine
