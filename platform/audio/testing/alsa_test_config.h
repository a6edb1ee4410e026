// Points ALSA at the test-only configuration (testing/alsa_test.conf) for the life of the
// fixture, with its files in a fresh folder; `more` is appended to it (a test's own PCMs, or
// "pcm.!default {...}" to replace the default).
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/audio/testing/audio_test_support.h"

namespace tavrilen::audio::testing {

class AlsaTestConfig {
public:
    explicit AlsaTestConfig(std::string_view more = {})
    {
        std::ifstream in(std::string{TAVRILEN_AUDIO_TESTING_DIR} + "/alsa_test.conf");
        std::stringstream text;
        text << in.rdbuf();
        std::string conf = text.str();
        const std::string dir = dir_.path().string();
        for (std::size_t at = conf.find("@DIR@"); at != std::string::npos; at = conf.find("@DIR@", at)) {
            conf.replace(at, 5, dir);
        }
        conf += more;
        write_text(dir_ / "alsa.conf", conf);
        write_text(dir_ / "entrada.raw", "");
        const char* old = std::getenv("ALSA_CONFIG_PATH");
        if (old != nullptr) old_ = old;
        ::setenv("ALSA_CONFIG_PATH", (dir_ / "alsa.conf").c_str(), 1);
    }
    ~AlsaTestConfig()
    {
        if (old_.empty()) {
            ::unsetenv("ALSA_CONFIG_PATH");
        } else {
            ::setenv("ALSA_CONFIG_PATH", old_.c_str(), 1);
        }
    }
    AlsaTestConfig(const AlsaTestConfig&) = delete;
    AlsaTestConfig& operator=(const AlsaTestConfig&) = delete;

    [[nodiscard]] const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
    std::string old_;
};

}  // namespace tavrilen::audio::testing
