// The process's log written into a fresh folder for the life of the object, so a test can read
// what was logged.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "engine/logging.h"
#include "engine/testing/audio_fixtures.h"

namespace tavrilen::engine::testing {

class LogCapture {
public:
    LogCapture()
    {
        auto started = init_logging_in(dir_.path(), "teste");
        if (!started) {
            ADD_FAILURE() << started.error().message();
            return;
        }
        guard_.emplace(std::move(*started));
    }

    /** Ends logging (writing out what is queued) and answers the text of every log file.  */
    [[nodiscard]] std::string text()
    {
        guard_.reset();
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
            std::ifstream in{entry.path(), std::ios::binary};
            std::ostringstream s;
            s << in.rdbuf();
            all += s.str();
        }
        return all;
    }

private:
    TempDir dir_;
    std::optional<LogGuard> guard_;
};

}  // namespace tavrilen::engine::testing
