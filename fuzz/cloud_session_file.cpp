// nuvem.json: any text gives a session or none, and a session written back reads the same.
#include "app/cloud/session.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    using namespace tavrilen::app::cloud;
    auto session = parse_session(fuzz::as_text(data, size));
    if (!session) return 0;
    auto again = parse_session(session_json(*session));
    fuzz::require(again && again->server == session->server && again->email == session->email &&
                      again->name == session->name && !again->token,
                  "a written session reads back without its token");
    return 0;
}
