/*
 * Turns raw text into one canonical absolute URL, or none when it cannot be read as one.
 * normalize_url trims the input, reads the scheme and cuts off fragment and query, then fills a
 * Parts by one of four routes: file address, authority, rooted path or opaque path. The scheme
 * must be known first, since it decides whether a backslash counts as a slash, which host rules
 * hold and which port is left out. A refusal in a helper travels up as false or none and the
 * half-filled Parts is dropped; otherwise write_back joins the pieces.
 */
#include "app/cloud/url.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <vector>

namespace tavrilen::app::cloud {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_text(std::string_view s)
{
    std::string out;
    for (const char c : s) out += lower(c);
    return out;
}

enum class Set { c0, fragment, query, special_query, path, userinfo };

// The sets build on each other: special_query and path include query, and userinfo includes path,
// so a character added to query is escaped in all four. '%' is in none of them, so an escape
// already present, such as "%20", passes through instead of becoming "%2520".
bool in_set(unsigned char c, Set set)
{
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
    case Set::c0: return false;
    case Set::fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::special_query: return in_set(c, Set::query) || c == '\'';
    case Set::path: return in_set(c, Set::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case Set::userinfo:
        return in_set(c, Set::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
               (c >= '[' && c <= ']') || c == '|';
    }
    return false;
}

std::string encode(std::string_view s, Set set)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : s) {
        // Without the cast a byte such as 0xC3 could be negative, and c >> 4 would then index
        // before kHex. With it, a space, 0x20, gives the digits 2 and 0, "%20".
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

int hex(char c)
{
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' needs two hex digits after it, else it is copied as it stands: "%4a" gives 4 * 16
        // + 10 = 74, 'J', while "%4" and "%zz" stay. There is one pass only, so "%2541" becomes
        // "%41", not "A".
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The length is spelled out because the list begins with a NUL; a view made from the bare literal
// would stop there and be empty.
constexpr std::string_view kForbiddenHost = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);

bool has_forbidden(std::string_view host, bool domain)
{
    for (const char ch : host) {
        const auto c = static_cast<unsigned char>(ch);
        if (kForbiddenHost.find(ch) != std::string_view::npos) return true;
        // A domain arrives here already decoded, so a '%' still in it is refused. An opaque host
        // arrives undecoded and may keep its escapes.
        if (domain && (c <= 0x1F || c == '%' || c == 0x7F)) return true;
    }
    return false;
}

// -1 means no known port. normalize_url takes a positive result as the mark of a special scheme,
// and as a parsed port is never negative, read_authority keeps whatever port is given with other
// schemes.
int default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return -1;
}

/** The host of a special URL: IDNA-mapped, lower-case ASCII, dotted-decimal IPv4 checked.  */
std::optional<std::string> domain_host(std::string_view raw)
{
    // Decoding comes before the checks so that a delimiter written as an escape is seen: "a%2Fb"
    // becomes "a/b" and is refused by has_forbidden.
    const std::string decoded = percent_decode(raw);
    std::string ascii;
    bool plain = true;
    for (const char c : decoded) plain = plain && static_cast<unsigned char>(c) < 0x80;
    if (plain) {
        ascii = lower_text(decoded);
    } else {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        if (U_FAILURE(status)) return std::nullopt;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        std::array<char, 1024> buf{};
        const int32_t n = uidna_nameToASCII_UTF8(idna, decoded.data(), static_cast<int32_t>(decoded.size()),
                                                 buf.data(), static_cast<int32_t>(buf.size()), &info, &status);
        uidna_close(idna);
        // A result too long for the buffer sets a failing status, so it ends as no host rather
        // than a cut-off one. Problems with the name itself are reported in info.errors while
        // status can still be a success, hence both tests.
        if (U_FAILURE(status) || info.errors != 0 || n <= 0) return std::nullopt;
        ascii.assign(buf.data(), static_cast<std::size_t>(n));
    }
    if (ascii.empty() || has_forbidden(ascii, true)) return std::nullopt;
    // A host whose last label is a number must be an IPv4 address.
    std::string_view last = ascii;
    if (last.ends_with('.')) last.remove_suffix(1);
    last = last.substr(last.rfind('.') == std::string_view::npos ? 0 : last.rfind('.') + 1);
    bool numeric = !last.empty();
    for (const char c : last) numeric = numeric && is_digit(c);
    if (numeric) {
        int parts = 0;
        std::size_t start = 0;
        while (start <= ascii.size()) {
            const auto dot = ascii.find('.', start);
            const std::string_view part = std::string_view(ascii).substr(start, dot - start);
            // At most three digits, so v cannot go above 999 and cannot overflow.
            if (part.empty() || part.size() > 3) return std::nullopt;
            int v = 0;
            for (const char c : part) {
                if (!is_digit(c)) return std::nullopt;
                v = v * 10 + (c - '0');
            }
            if (v > 255) return std::nullopt;
            ++parts;
            if (dot == std::string::npos) break;
            start = dot + 1;
        }
        if (parts != 4) return std::nullopt;
    }
    return ascii;
}

/** A host as written in an address: bracketed IPv6 kept as written (lower-cased), a domain for
    special schemes, an opaque host otherwise.  */
std::optional<std::string> host_text(std::string_view raw, bool special)
{
    if (raw.starts_with('[')) {
        if (!raw.ends_with(']') || raw.size() < 3) return std::nullopt;
        std::string out = "[";
        for (const char c : raw.substr(1, raw.size() - 2)) {
            if (hex(c) < 0 && c != ':' && c != '.') return std::nullopt;
            out += lower(c);
        }
        return out + "]";
    }
    if (special) return domain_host(raw);
    // An opaque host is neither decoded nor lower-cased: "Login%20X" stays as it is, and just
    // control and non-ASCII bytes are escaped.
    if (has_forbidden(raw, false)) return std::nullopt;
    return encode(raw, Set::c0);
}

/** "C:" or "C|".  */
bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }

/** The pieces of an address, as the reader holds them before writing it back.  */
struct Parts {
    std::string scheme;
    bool special = false;
    std::string userinfo;             // "user[:pass]@", already encoded
    std::optional<std::string> host;  // none: no authority at all
    std::string port;                 // ":n" when not the scheme's own
    std::vector<std::string> path;    // segments, encoded
    std::optional<std::string> opaque_path;
};

/** Adds the segments of `text` to `path`, "." and ".." resolved as a browser does.  */
void add_path(Parts& url, std::string_view text)
{
    const bool file = url.scheme == "file";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '/' && !(url.special && text[end] == '\\')) ++end;
        const bool last = end >= text.size();
        const std::string segment = encode(text.substr(start, end - start), Set::path);
        // encode leaves '%' alone, so an escaped dot can still be recognised here, and
        // lower-casing covers both spellings: "%2E%2e" counts as "..".
        const std::string low = lower_text(segment);
        if (low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e") {
            // A file address keeps its drive letter.
            const bool drive = file && url.path.size() == 1 && is_drive_letter(url.path[0]) && url.path[0][1] == ':';
            if (!url.path.empty() && !drive) url.path.pop_back();
            // A dot segment at the very end leaves an empty segment behind, so the address still
            // ends in a slash: "a/b/.." gives "a" and "", written "/a/".
            if (last) url.path.emplace_back();
        } else if (low == "." || low == "%2e") {
            if (last) url.path.emplace_back();
        } else {
            std::string kept = segment;
            // "C|" is stored as "C:", the form that the ".." case above looks for when it protects
            // the drive.
            if (file && url.path.empty() && is_drive_letter(kept)) kept[1] = ':';
            url.path.push_back(std::move(kept));
        }
        if (last) return;
        start = end + 1;
    }
}

/** Reads "[userinfo@]host[:port]" of `authority`; false when it is no valid authority.  */
bool read_authority(Parts& url, std::string_view authority)
{
    // The last '@' ends the credentials and earlier ones belong to them: "a@b@c" gives the user
    // "a%40b" and the host "c".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view cred = authority.substr(0, at);
        const auto colon = cred.find(':');
        const std::string user = encode(cred.substr(0, colon), Set::userinfo);
        const std::string pass = colon == std::string_view::npos ? std::string() : encode(cred.substr(colon + 1), Set::userinfo);
        if (!user.empty() || !pass.empty()) url.userinfo = user + (pass.empty() ? "" : ":" + pass) + "@";
        authority = authority.substr(at + 1);
        if (authority.empty()) return false;  // credentials without a host
    }
    std::string_view host = authority, port_text;
    bool has_port = false;
    const auto bracket = authority.rfind(']');
    // The colons inside "[::1]" belong to the host, so only a colon after the closing bracket
    // starts a port.
    if (const auto colon = authority.rfind(':');
        colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port_text = authority.substr(colon + 1);
        has_port = true;
    }
    if (host.empty() && (url.special || has_port || !url.userinfo.empty())) return false;
    std::string written;
    if (!host.empty()) {
        auto h = host_text(host, url.special);
        if (!h) return false;
        written = std::move(*h);
    }
    url.host = std::move(written);
    if (has_port && !port_text.empty()) {
        long v = 0;
        for (const char c : port_text) {
            if (!is_digit(c)) return false;
            v = v * 10 + (c - '0');
            // Tested after each digit, so a long run of digits is refused well before v could
            // overflow.
            if (v > 65535) return false;
        }
        // Writing the number back also drops leading zeros: ":08080" becomes ":8080", and ":0443"
        // vanishes for https.
        if (v != default_port(url.scheme)) url.port = ":" + std::to_string(v);
    }
    return true;
}

/** A file address after "file:": "//host" only when two slashes follow, the rest is the path
    with every slash kept.  */
bool read_file_rest(Parts& url, std::string_view rest)
{
    const auto is_slash = [](char c) { return c == '/' || c == '\\'; };
    url.host = "";
    if (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1])) {
        rest.remove_prefix(2);
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end])) ++end;
        const std::string_view host = rest.substr(0, end);
        if (is_drive_letter(host)) {
            add_path(url, rest);  // "file://C:/x" is a path, not a host
            return true;
        }
        if (!host.empty()) {
            auto h = host_text(host, true);
            if (!h) return false;
            if (*h != "localhost") url.host = std::move(*h);
        }
        rest.remove_prefix(end);
    }
    if (!rest.empty() && is_slash(rest[0])) rest.remove_prefix(1);
    add_path(url, rest);
    return true;
}

std::string write_back(const Parts& url)
{
    std::string out = url.scheme + ":";
    if (url.host) out += "//" + url.userinfo + *url.host + url.port;
    if (url.opaque_path) return out + *url.opaque_path;
    // Without a host, a path beginning with an empty segment would read back as one.
    if (!url.host && url.path.size() > 1 && url.path[0].empty()) out += "/.";
    // Each segment brings its own slash. Without a host, the segments "" and "x" come out as
    // "/.//x", where a bare "//x" would be read as the host "x".
    for (const std::string& segment : url.path) out += "/" + segment;
    return out;
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view input)
{
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string s;
    // Tabs and line breaks are dropped wherever they stand, even inside the scheme or host, which
    // is why a copy is needed. The views taken below point into `s`, so it must not change after
    // this loop.
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') s += c;
    }
    if (s.empty() || !is_alpha(s[0])) return std::nullopt;
    Parts url;
    std::size_t i = 0;
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) {
        url.scheme += lower(s[i]);
        ++i;
    }
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    std::string_view rest = std::string_view(s).substr(i + 1);
    url.special = default_port(url.scheme) > 0 || url.scheme == "file";

    std::optional<std::string_view> query, fragment;
    // The fragment is cut first because a '?' after the '#' belongs to it: "x:a#b?c" has a
    // fragment "b?c" and no query.
    if (const auto h = rest.find('#'); h != std::string_view::npos) {
        fragment = rest.substr(h + 1);
        rest = rest.substr(0, h);
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        rest = rest.substr(0, q);
    }

    const auto is_slash = [&](char c) { return c == '/' || (url.special && c == '\\'); };
    if (url.scheme == "file") {
        if (!read_file_rest(url, rest)) return std::nullopt;
    } else if (url.special || rest.starts_with("//")) {
        // Special schemes skip any number of slashes before the host; others take exactly two.
        if (url.special) {
            while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        } else {
            rest.remove_prefix(2);
        }
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end])) ++end;
        if (!read_authority(url, rest.substr(0, end))) return std::nullopt;
        rest.remove_prefix(end);
        if (url.special || !rest.empty()) add_path(url, rest.empty() ? rest : rest.substr(1));
    } else if (rest.starts_with('/')) {
        add_path(url, rest.substr(1));
    } else {
        url.opaque_path = encode(rest, Set::c0);
    }

    std::string out = write_back(url);
    // Present but empty differs from absent: "x:a?" keeps its '?'.
    if (query) out += "?" + encode(*query, url.special ? Set::special_query : Set::query);
    if (fragment) out += "#" + encode(*fragment, Set::fragment);
    return out;
}

}  // namespace tavrilen::app::cloud
