/*
 * Pins the text rules of the sign-in with tables of inputs and expected results: percent-encoding,
 * query decoding, the PKCE values, the normal form of addresses and the tickets taken from deep
 * links. Most checks call plain functions and share nothing. The last test also looks at the
 * process-wide ticket waiter, which its own slot must leave alone.
 */
#include <gtest/gtest.h>

#include "app/cloud/deep_link.h"
#include "app/cloud/pkce.h"
#include "app/cloud/query.h"
#include "app/cloud/url.h"

namespace tavrilen::app::cloud {
namespace {

TEST(PathSegment, EncodesEveryByteOutsideTheUnreservedSet)
{
    const std::pair<const char*, const char*> cases[] = {
        {"Az09-._~", "Az09-._~"}, {"Meu Hino/2", "Meu%20Hino%2F2"}, {"a?b", "a%3Fb"},
        {"ú", "%C3%BA"},          {"", ""},                          {"100%+", "100%25%2B"},
    };
    // The input is added to the message, since one loop runs all the cases and the line number
    // would not tell which of them failed.
    for (const auto& [in, out] : cases) EXPECT_EQ(encode_path_segment(in), out) << in;
}

TEST(QueryValue, DecodesPlusAndEscapesAndKeepsLonePercents)
{
    // "%4" has too few digits and stays as it is, while "%FF" decodes to a byte that is not valid
    // UTF-8 and becomes U+FFFD, written here as its three bytes.
    const std::pair<const char*, const char*> cases[] = {
        {"a+b%41%zz%", "a bA%zz%"}, {"%4", "%4"},   {"%2F", "/"},
        {"%2B", "+"},               {"%C3%BA", "ú"}, {"%FF", "\xEF\xBF\xBD"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_query_value(in), out) << in;

    // The query holds an empty piece, a name without "=" and a repeated name: the first two are
    // skipped and the later state wins.
    const auto q = parse_loopback_query("state=1&code=a%2Fb&&flag&state=2");
    EXPECT_EQ(q.at("state"), "2");
    EXPECT_EQ(q.at("code"), "a/b");
    EXPECT_EQ(q.count("flag"), 0U);
}

TEST(Pkce, VerifierChallengeAndStateHaveTheirForms)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // Two bytes are 16 bits, which need three characters of six bits; no "=" fills the group up to
    // four. The input also reaches both characters that differ from plain base64.
    EXPECT_EQ(base64url("\xfb\xff"), "-_8");
    auto bytes = random_bytes(48);
    ASSERT_TRUE(bytes);
    const std::string verifier = base64url(*bytes);
    EXPECT_EQ(verifier.size(), 64U);
    EXPECT_EQ(verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // 24 bytes are eight groups of three, so the state has 32 characters.
    EXPECT_EQ(base64url(*random_bytes(24)).size(), 32U);
}

TEST(Url, WritesAddressesBackAsBrowsersDo)
{
    // std::nullopt marks an address that has to be refused. Among these are a number above 255 in
    // an IPv4 host, a port above 65535 and a scheme that begins with a digit. In the long https
    // case the default port 443 goes away, and "/a/./b/../c" shrinks to "/a/c".
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"TAVRILEN://login?ticket=1", "tavrilen://login?ticket=1"},
        {"tavrilen://login?ticket=á b", "tavrilen://login?ticket=%C3%A1%20b"},
        {"  https://Example.COM:443/a/./b/../c?x#f ", "https://example.com/a/c?x#f"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
        {"mailto:a@b", "mailto:a@b"},
        {"https://bücher.de/", "https://xn--bcher-kva.de/"},
        {"not a url", std::nullopt},
        {"http://", std::nullopt},
        {"https://a b/", std::nullopt},
        {"http://1.2.3.256/", std::nullopt},
        {"http://h:99999/", std::nullopt},
        {"1http://x/", std::nullopt},
        // A file address keeps its slashes; its host is only what two slashes begin.
        {"file::", "file:///:"},
        {"file:////srv/a//b", "file:////srv/a//b"},
        {"file:/home//x", "file:///home//x"},
        {"file://LocalHost/x", "file:///x"},
        {"file://C|/a/../..", "file:///C:/"},
        // A path that begins with "//" once ".." is gone stays a path.
        {"len:/..//:", "len:/.//:"},
        {"x:/a/..//evil.example/p", "x:/.//evil.example/p"},
        {"x:////a", "x:////a"},
        {"x://a@/", std::nullopt},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalize_url(in), out) << in;
}

// Normalizing has to be stable: a second pass over its own output may change nothing. The inputs
// are ones where a second reading could go wrong, such as paths that begin with "//" after ".." is
// resolved, drive letters and backslashes.
TEST(Url, ReadingWhatItWroteGivesTheSameAddress)
{
    for (const char* in : {"file::", "len:/..//:", "file:////x", "file:.//..//a", "x:/.//b", "https://a/..//b", "x://h//..//c",
                           "file://h/C|/..", "x:/%2e%2E//y", "tavrilen://login?ticket=a%2Bb", "a:\\..\\b", "file:\\\\s\\x"}) {
        const auto once = normalize_url(in);
        // Ends the test on a refused input, because the next line dereferences the result.
        ASSERT_TRUE(once) << in;
        EXPECT_EQ(normalize_url(*once), once) << in << " -> " << *once;
    }
}

// One payload with the tickets expected from it, in order. The name becomes part of the test's
// name, so it has to be unique and made of letters, digits and underscores.
struct TicketCase {
    const char* name;
    const char* payload;
    std::vector<std::string> tickets;
};

class DeepLinkTickets : public ::testing::TestWithParam<TicketCase> {};

TEST_P(DeepLinkTickets, TakesTheFirstTicketOfEverySignInLink)
{
    EXPECT_EQ(login_tickets(GetParam().payload), GetParam().tickets);
}

// The payload has to be a JSON array of addresses, and one bad element drops the tickets of all
// the others. A valid address that is no sign-in link, or has no ticket, is just passed over. In
// the first case "a%2Bb+c" gives "a+b c": the escaped plus stays a plus and the bare one becomes a
// blank.
INSTANTIATE_TEST_SUITE_P(
    Payloads, DeepLinkTickets,
    ::testing::Values(
        TicketCase{"plus_escaped_and_plain", R"(["tavrilen://login?ticket=a%2Bb+c"])", {"a+b c"}},
        TicketCase{"first_of_two", R"(["tavrilen://login?x=1&ticket=one&ticket=two"])", {"one"}},
        TicketCase{"fragment_kept", R"(["tavrilen://login?ticket=ab#c%23d&e=f"])", {"ab#c#d"}},
        TicketCase{"capital_scheme", R"(["TAVRILEN://login?ticket=t"])", {"t"}},
        TicketCase{"slash_before_query", R"(["tavrilen://login/?ticket=t"])", {}},
        TicketCase{"several_links_in_order",
                   R"(["tavrilen://login?ticket=1", "https://x/", "tavrilen://login?nada", "tavrilen://login?ticket=2"])",
                   {"1", "2"}},
        TicketCase{"encoded_name_is_not_ticket", R"(["tavrilen://login?tick%65t=1"])", {}},
        TicketCase{"non_url_element_drops_all", R"(["tavrilen://login?ticket=1", "not a url"])", {}},
        TicketCase{"non_string_element_drops_all", R"(["tavrilen://login?ticket=1", 5])", {}},
        TicketCase{"object_payload", R"({"a":"tavrilen://login?ticket=1"})", {}},
        TicketCase{"text_after_array", R"(["tavrilen://login?ticket=1"] x)", {}},
        TicketCase{"white_space_around", " \n[\"tavrilen://login?ticket=1\"]\t", {"1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeepLinkTickets, AreDroppedWhenNoSignInWaits)
{
    TicketSlot slot;
    deliver_login_tickets(R"(["tavrilen://login?ticket=1"])", slot);  // empty slot: dropped
    std::vector<std::string> got;
    // Returning false tells the delivery that nobody takes tickets any more. The second ticket is
    // then not offered, so got holds just "1", and the sender is removed from the slot.
    slot.sender = [&got](std::string t) {
        got.push_back(std::move(t));
        return false;  // the waiting sign-in is gone
    };
    deliver_login_tickets(R"(["tavrilen://login?ticket=1","tavrilen://login?ticket=2"])", slot);
    EXPECT_EQ(got, std::vector<std::string>{"1"});
    EXPECT_FALSE(slot.sender.has_value());
    // The shared waiter is read under its mutex. It has no sender, as both deliveries were given
    // the local slot.
    std::lock_guard lock(ticket_waiter().mutex);
    EXPECT_FALSE(ticket_waiter().sender.has_value());
}

}  // namespace
}  // namespace tavrilen::app::cloud
