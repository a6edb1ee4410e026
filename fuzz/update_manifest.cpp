// Fuzz target: the release manifest and the version texts in it.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto text = tavrilen::fuzz::as_text(data, size);
    auto m = tavrilen::platform::parse_release_manifest(text);
    if (m) tavrilen::fuzz::require(tavrilen::platform::parse_version(m->version).ok(), "an accepted manifest has a version");
    // The same text is tried again as a bare version, whether or not it read as a manifest, so the
    // version parser also gets inputs that no manifest would carry to it.
    auto v = tavrilen::platform::parse_version(text);
    if (v) tavrilen::fuzz::require(tavrilen::platform::compare_versions(*v, *v) == 0, "a version equals itself");
    return 0;
}
