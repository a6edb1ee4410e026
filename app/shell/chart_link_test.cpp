/*
 * Feeds tables of strings to the link check and the hand-back decoder, with no window or network
 * involved. The link cases pin which of the three refusals wins, and the hand-back cases pin how a
 * fragment is split and decoded and which hosts may deliver one.
 */
#include "app/shell/chart_link.h"

#include <gtest/gtest.h>

namespace tavrilen::app {
namespace {

// Written out in full, so a change to the wording or to the example address shows up as a failure.
const std::string kNotALink = "isso nao e um link: cole o endereco da cifra (https://www.cifraclub.com.br/...)";
const std::string kNotTheSite = "por enquanto so funciona com link do Cifra Club (https://www.cifraclub.com.br/...)";
const std::string kNotASong = "esse link nao e de uma cifra: abra a musica no Cifra Club e copie o endereco dela";

TEST(ChartLink, ChecksSchemeHostAndPathInOrder)
{
    struct Case {
        const char* link;
        std::string want;  // "" passes
    };
    const Case cases[] = {
        {"https://www.cifraclub.com.br/artista/musica/", ""},
        {" \n\thttps://cifraclub.com.br/artista/musica\u00a0\u2003\n", ""},
        {"https://m.www.CifraClub.com.br/artista/musica", ""},
        {"https://www.cifraclub.com.br:443/artista/musica?x=1#f", ""},
        {"https://user:pw@www.cifraclub.com.br/artista/musica", ""},
        {"HTTPS://www.cifraclub.com.br/a//b", ""},
        {"https://www.cifraclub.com.br//a", kNotASong},  // leading slashes are stripped: one piece
        {"https://www.cifraclub.com.br/artista/", kNotASong},
        {"https://www.cifraclub.com.br/", kNotASong},
        {"https://www.cifraclub.com.br", kNotASong},
        {"www.cifraclub.com.br/artista/musica", kNotALink},
        {"", kNotALink},
        {"   ", kNotALink},
        {"http://www.cifraclub.com.br/artista/musica", kNotTheSite},
        {"https://notcifraclub.com.br/artista/musica", kNotTheSite},
        {"https://cifraclub.com.br.evil.org/artista/musica", kNotTheSite},
        {"https://cifraclub.com.br@other.host/a/b", kNotTheSite},
        {"https://www.cifraclub.com.br\\@other.host/a/b", kNotTheSite},
        {"ftp://www.cifraclub.com.br/a/b", kNotTheSite},
    };
    for (const Case& c : cases) {
        auto r = check_chart_link(c.link, kChartDomain);
        if (c.want.empty()) {
            EXPECT_TRUE(r) << c.link << ": " << (r ? "" : r.error().message());
        } else {
            ASSERT_FALSE(r) << c.link;
            EXPECT_EQ(r.error().message(), c.want) << c.link;
        }
    }
    // Only the outer spaces go; the closing slash, query and fragment come back unchanged.
    auto parsed = check_chart_link("  https://www.cifraclub.com.br/artista/musica/?a=1#b ", kChartDomain);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, "https://www.cifraclub.com.br/artista/musica/?a=1#b");
    // The example address follows the domain passed in, while the site's name in the sentence
    // stays fixed.
    EXPECT_EQ(check_chart_link("ftp://x", "site.org").error().message(),
              "por enquanto so funciona com link do Cifra Club (https://www.site.org/...)");
}

TEST(ChartHandBack, DecodesBytesThenUtf8)
{
    struct Case {
        const char* fragment;
        const char* title;
        const char* text;
    };
    // An encoded bar does not split, and after the first bare bar later ones belong to the text. A
    // plus stays a plus. In "%4|" the second digit is a bar, so the percent sign is copied. %FF
    // can never occur in UTF-8 and %C3 lacks its second byte, so each becomes one U+FFFD.
    const Case cases[] = {
        {"T%C3%ADtulo|C%20G%0Aa%20letra", "Título", "C G\na letra"},
        {"semBarra%7C", "", "semBarra|"},
        {"a%7Cb|c|d", "a|b", "c|d"},
        {"%e2%82%ac+%|%4|%zz", "€+%", "%4|%zz"},
        {"%FF%C3|ok", "\uFFFD\uFFFD", "ok"},
        {"|", "", ""},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        const auto [title, text] = decode_hand_back(c.fragment);
        EXPECT_EQ(title, c.title) << c.fragment;
        EXPECT_EQ(text, c.text) << c.fragment;
    }
}

TEST(ChartHandBack, ComesOnlyFromTheExactPrivateHost)
{
    const std::string host(kChartPrivateHost);
    auto got = hand_back_of("https://" + host + "/?ok=1#T|x", host);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, "T");
    EXPECT_EQ(got->second, "x");
    // A private-host address without a fragment still counts as a hand-back, only with empty
    // parts.
    auto empty = hand_back_of("https://" + host + "/?ok=1", host);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->second, "");
    // The private host appears here as a parent domain, a prefix, a path and a query value; the
    // last two entries have no host at all.
    for (const std::string& uri : std::vector<std::string>{"https://www.cifraclub.com.br/a/b#T|x", "https://x." + host + "/#T|x",
                                  "https://" + host + ".evil.org/#T|x", "https://evil.org/" + host + "#T|x",
                                  "https://evil.org/?h=" + host + "#T|x", std::string("about:blank"), std::string("nada")}) {
        EXPECT_FALSE(hand_back_of(uri, host)) << uri;
    }
}

}  // namespace
}  // namespace tavrilen::app
