// Engine settings as config.json and the page's commands carry them: read, then checked.
#include "engine/settings.h"
#include "fuzz/fuzz_support.h"
#include "library/song/engine_settings_json.h"
#include "platform/json/parse.h"

// Parses the input once as JSON and hands that value to two settings readers, validating whatever
// they accept; results are dropped, so no property is asserted here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    auto v = json::parse(fuzz::as_text(data, size));
    if (!v.ok()) return 0;
    auto settings = library::engine_settings_from_json(*v);
    // A successful read can still hold no settings, hence the second check before the double
    // dereference.
    if (settings.ok() && settings->has_value()) (void)engine::validate_settings(**settings);
    // A refusal under one dialect does not skip the other.
    for (const json::Dialect d : {json::Dialect::file, json::Dialect::command}) {
        auto read = library::read_engine_settings(*v, d);
        if (read.ok()) (void)engine::validate_settings(*read);
    }
    return 0;
}
