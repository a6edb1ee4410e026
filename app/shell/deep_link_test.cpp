/*
 * Checks the link reader against a table of URLs: the first ticket wins, an empty ticket differs
 * from none, the key must match whole, and a fragment is cut. The payload handler gets a mixed
 * list and text that is not JSON, where returning normally is the whole check.
 */
#include "app/shell/deep_link.h"

#include <gtest/gtest.h>

namespace tavrilen::app {
namespace {

TEST(DeepLink, ReadsTheFirstTicketOfALoginLink)
{
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"tavrilen://login?ticket=abc", "abc"},
        {"tavrilen://login?x=1&ticket=a%2Fb%20c&ticket=2", "a/b c"},
        {"tavrilen://login?ticket=", ""},
        {"tavrilen://login?tickets=1", std::nullopt},
        {"tavrilen://login?ticket=a#frag", "a"},
        {"tavrilen://logout?ticket=a", std::nullopt},
        {"https://login?ticket=a", std::nullopt},
    };
    for (const auto& [url, ticket] : cases) EXPECT_EQ(login_ticket(url), ticket) << url;
    on_deep_link_login(R"(["tavrilen://login?ticket=x", 5, "outro"])");  // dropped: nobody waits
    on_deep_link_login("nao e json");
}

}  // namespace
}  // namespace tavrilen::app
