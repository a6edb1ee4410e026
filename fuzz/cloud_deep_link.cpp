// The "deep-link://new-url" payload and the URL reader: any bytes give tickets or none, and an
// address the reader writes back reads back to itself.
#include "app/cloud/deep_link.h"
#include "app/cloud/url.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    using namespace tavrilen::app::cloud;
    const std::string_view text = fuzz::as_text(data, size);
    (void)login_tickets(text);
    TicketSlot slot;
    deliver_login_tickets(text, slot);
    if (auto href = normalize_url(text)) {
        auto again = normalize_url(*href);
        fuzz::require(again && *again == *href, "a written-back address is stable");
    }
    return 0;
}
