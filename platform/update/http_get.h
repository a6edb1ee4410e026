// One HTTP GET through libcurl for the updater: https with certificate and host checks, or plain
// http to a loopback host only (tests and local servers). Redirects may only lead to https.
// The body arrives chunk by chunk, each as libcurl delivers it and as it came over the wire:
// no header of our own beyond "Accept" (no User-Agent, no Accept-Encoding, so nothing is
// decompressed), and the announced length counts the same bytes as the chunks.  [any]
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrilen::platform {

/** The updater's text for a failure status: "Download request failed with status: 404 Not Found".  */
[[nodiscard]] std::string download_status_text(long status);

/** The standard reason phrase of an HTTP status ("" when unknown).  [any] */
[[nodiscard]] std::string_view http_reason_phrase(long status);

/** True for https URLs and http URLs whose host is a loopback host.  [any] */
[[nodiscard]] Result<void> check_update_url(std::string_view url);

struct HttpGetOptions {
    std::string accept;                           // Accept header; empty: libcurl's default
    /** Refuse a body larger than this, as soon as its announced length or the bytes received
        pass it, with `too_large`.  */
    std::optional<std::uint64_t> max_bytes;
    std::string too_large = "resposta grande demais";
};

/** Called for each chunk with the chunk and the announced length (nullopt when not announced);
    an error stops the transfer and is answered.  */
using ChunkFn = std::function<Result<void>(std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> total)>;

/** Runs the GET; a status outside 200-299 answers download_status_text.  [any, blocking] */
[[nodiscard]] Result<void> http_get(std::string_view url, const HttpGetOptions& options, const ChunkFn& on_chunk);

/** The whole body as text (manifests).  [any, blocking] */
[[nodiscard]] Result<std::string> http_get_text(std::string_view url, std::uint64_t max_bytes);

}  // namespace tavrilen::platform
