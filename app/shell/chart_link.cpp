/*
 * Decides whether a pasted link may be opened and reads what the chart page sends back. Both paths
 * judge the host that the parser found, so a domain name placed in the user part, path or query
 * does not count. A link may use the wanted domain or a subdomain of it, while a hand-back needs
 * the whole host to match. Fragments are split while still encoded and decoded afterwards, which
 * keeps an encoded bar inside its own half.
 */
#include "app/shell/chart_link.h"

#include <algorithm>
#include <memory>

#include <glib.h>

#include "platform/utf8.h"

namespace tavrilen::app {

namespace {

struct UriUnref {
    void operator()(GUri* u) const noexcept { g_uri_unref(u); }
};
using UriPtr = std::unique_ptr<GUri, UriUnref>;

struct GFree {
    void operator()(gchar* p) const noexcept { g_free(p); }
};

std::string example_address(std::string_view domain) { return "(https://www." + std::string(domain) + "/...)"; }

/** Unicode white space trimmed from both ends of UTF-8 text (invalid bytes are not space).  */
std::string_view trim_unicode(std::string_view s)
{
    // Sets `len` to the bytes of the code point at `pos` whether or not it is space; both loops
    // step by it.
    auto is_space_at = [&](std::size_t pos, std::size_t& len) {
        std::size_t p = pos;
        const char32_t cp = platform::next_code_point(s, p);
        len = p - pos;
        return cp != 0xFFFD && g_unichar_isspace(static_cast<gunichar>(cp));
    };
    std::size_t start = 0, len = 0;
    while (start < s.size() && is_space_at(start, len)) start += len;
    std::size_t end = s.size();
    while (end > start) {
        std::size_t back = end - 1;  // step back to the lead byte of the last code point
        while (back > start && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
        // The code point must end exactly at `end`; if not, the tail is malformed and is kept. For
        // U+00A0 (C2 A0) `back` moves from A0 to C2 and `len` is 2, so it is trimmed.
        if (!is_space_at(back, len) || back + len != end) break;
        end = back;
    }
    return s.substr(start, end - start);
}

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string lower(std::string_view s)
{
    std::unique_ptr<gchar, GFree> l(g_ascii_strdown(s.data(), static_cast<gssize>(s.size())));
    return l ? std::string(l.get()) : std::string();
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Result<std::string> check_chart_link(std::string_view argument, std::string_view domain)
{
    // g_uri_parse needs a terminating zero, which a string_view does not promise.
    const std::string text(trim_unicode(argument));
    UriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri || g_uri_get_scheme(uri.get()) == nullptr) {
        return Error{"isso nao e um link: cole o endereco da cifra " + example_address(domain)};
    }
    const std::string scheme = lower(g_uri_get_scheme(uri.get()));
    const char* raw_host = g_uri_get_host(uri.get());
    const std::string host = raw_host != nullptr ? lower(raw_host) : std::string();
    const std::string want = lower(domain);
    // The added dot keeps "notsite.org" out when the domain is "site.org", while "m.site.org"
    // passes. Without the empty check, an empty domain would equal the empty host of a link that
    // has none.
    const bool chord_host = !want.empty() && (host == want || host.ends_with("." + want));
    if (scheme != "https" || !chord_host) {
        return Error{"por enquanto so funciona com link do Cifra Club " + example_address(domain)};
    }
    std::string_view path = g_uri_get_path(uri.get());
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    // Pieces are the remaining slashes plus one: "/artista/musica/" becomes "artista/musica", one
    // slash, two pieces. Empty pieces count too, so "a//b" gives three.
    const std::size_t pieces = path.empty() ? 0 : 1 + static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
    if (pieces < 2) {
        return Error{"esse link nao e de uma cifra: abra a musica no Cifra Club e copie o endereco dela"};
    }
    // Returns the address rebuilt from the parsed form, so the caller loads the same reading that
    // was checked.
    std::unique_ptr<gchar, GFree> out(g_uri_to_string(uri.get()));
    return std::string(out.get());
}

std::string percent_decode_lossy(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Two characters must follow the percent sign, so a "%4" at the very end is copied as it
        // stands.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                // For "%C3" this is 12 * 16 + 3 = 195.
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        // A failed escape copies just its percent sign, and the next turn starts right after it:
        // "%%41" gives "%A".
        bytes += text[i];
    }
    // Converted once all bytes are gathered, because one character can span several escapes.
    return platform::to_utf8_lossy(bytes);
}

std::pair<std::string, std::string> decode_hand_back(std::string_view fragment)
{
    const std::size_t bar = fragment.find('|');
    if (bar == std::string_view::npos) return {std::string(), percent_decode_lossy(fragment)};
    return {percent_decode_lossy(fragment.substr(0, bar)), percent_decode_lossy(fragment.substr(bar + 1))};
}

std::optional<std::pair<std::string, std::string>> hand_back_of(std::string_view uri, std::string_view private_host)
{
    const std::string text(uri);
    UriPtr parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
    // Addresses such as "about:blank" parse but have no host.
    if (!parsed || g_uri_get_host(parsed.get()) == nullptr) return std::nullopt;
    if (lower(g_uri_get_host(parsed.get())) != lower(private_host)) return std::nullopt;
    const char* fragment = g_uri_get_fragment(parsed.get());
    return decode_hand_back(fragment != nullptr ? fragment : "");
}

}  // namespace tavrilen::app
