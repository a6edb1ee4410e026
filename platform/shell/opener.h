// Opens links outside the program: the system's handler for http, https, mailto and tel
// (xdg-open started with posix_spawnp and the link as its one argument, never through a shell).
// Any other scheme, "file:" among them, is refused. A test setting may record links in a file
// instead of opening them.  [any]
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrilen::platform {

/** True for links whose scheme is http, https, mailto or tel (any letter case).  [any] */
[[nodiscard]] bool opener_allows(std::string_view url);

/** Opens links.  */
class Opener {
public:
    virtual ~Opener() = default;
    /** Opens an allowed link; refuses others with "link nao permitido: {url}".  [any] */
    virtual Result<void> open(std::string_view url) = 0;
};

/** The system's handler through xdg-open.  */
class SystemOpener final : public Opener {
public:
    Result<void> open(std::string_view url) override;
};

/** Appends each allowed link as one line to a file (test setting TAVRILEN_TEST_OPENER_LOG).  */
class RecordingOpener final : public Opener {
public:
    explicit RecordingOpener(std::filesystem::path log) : log_(std::move(log)) {}
    Result<void> open(std::string_view url) override;

private:
    std::filesystem::path log_;
};

}  // namespace tavrilen::platform
