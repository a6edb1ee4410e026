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

enum class Set { c0, fragment, query, special_query, path, userinfo };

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
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

constexpr std::string_view kForbiddenHost = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17);

bool has_forbidden(std::string_view host, bool domain)
{
    for (const char ch : host) {
        const auto c = static_cast<unsigned char>(ch);
        if (kForbiddenHost.find(ch) != std::string_view::npos) return true;
        if (domain && (c <= 0x1F || c == '%' || c == 0x7F)) return true;
    }
    return false;
}

int default_port(std::string_view scheme)
{
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return -1;
}

bool is_special(std::string_view scheme) { return default_port(scheme) > 0 || scheme == "file"; }

/** The host of a special URL: IDNA-mapped, lower-case ASCII, dotted-decimal IPv4 checked.  */
std::optional<std::string> domain_host(std::string_view raw)
{
    const std::string decoded = percent_decode(raw);
    std::string ascii;
    bool plain = true;
    for (const char c : decoded) plain = plain && static_cast<unsigned char>(c) < 0x80;
    if (plain) {
        for (const char c : decoded) ascii += lower(c);
    } else {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        if (U_FAILURE(status)) return std::nullopt;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        std::array<char, 1024> buf{};
        const int32_t n = uidna_nameToASCII_UTF8(idna, decoded.data(), static_cast<int32_t>(decoded.size()),
                                                 buf.data(), static_cast<int32_t>(buf.size()), &info, &status);
        uidna_close(idna);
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
    if (has_forbidden(raw, false)) return std::nullopt;
    return encode(raw, Set::c0);
}

/** Path segments with "." and ".." resolved, each encoded.  */
std::string path_text(std::string_view path, bool special)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && path[end] != '/' && !(special && path[end] == '\\')) ++end;
        std::string seg(path.substr(start, end - start));
        std::string low;
        for (const char c : seg) low += lower(c);
        const bool last = end >= path.size();
        if (low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e") {
            if (!out.empty()) out.pop_back();
            if (last) out.emplace_back();
        } else if (low == "." || low == "%2e") {
            if (last) out.emplace_back();
        } else {
            out.push_back(encode(seg, Set::path));
        }
        if (last) break;
        start = end + 1;
    }
    std::string text;
    for (const std::string& s : out) text += "/" + s;
    return text;
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view input)
{
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string s;
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') s += c;
    }
    if (s.empty() || !is_alpha(s[0])) return std::nullopt;
    std::size_t i = 0;
    std::string scheme;
    while (i < s.size() && (is_alpha(s[i]) || is_digit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) {
        scheme += lower(s[i]);
        ++i;
    }
    if (i >= s.size() || s[i] != ':') return std::nullopt;
    std::string_view rest = std::string_view(s).substr(i + 1);
    const bool special = is_special(scheme);

    std::string_view fragment_part, query_part;
    bool has_fragment = false, has_query = false;
    if (const auto h = rest.find('#'); h != std::string_view::npos) {
        fragment_part = rest.substr(h + 1);
        rest = rest.substr(0, h);
        has_fragment = true;
    }
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        query_part = rest.substr(q + 1);
        rest = rest.substr(0, q);
        has_query = true;
    }

    std::string out = scheme + ":";
    const auto is_slash = [&](char c) { return c == '/' || (special && c == '\\'); };
    const bool authority = special ? scheme != "file" || (rest.size() >= 2 && is_slash(rest[0]) && is_slash(rest[1]))
                                   : rest.starts_with("//");
    if (authority) {
        if (special) {
            while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        } else {
            rest.remove_prefix(2);
        }
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end])) ++end;
        std::string_view auth = rest.substr(0, end);
        rest = rest.substr(end);
        std::string userinfo;
        if (const auto at = auth.rfind('@'); at != std::string_view::npos) {
            const std::string_view cred = auth.substr(0, at);
            const auto colon = cred.find(':');
            const std::string user = encode(cred.substr(0, colon), Set::userinfo);
            const std::string pass =
                colon == std::string_view::npos ? std::string() : encode(cred.substr(colon + 1), Set::userinfo);
            if (!user.empty() || !pass.empty()) userinfo = user + (pass.empty() ? "" : ":" + pass) + "@";
            auth = auth.substr(at + 1);
        }
        std::string_view host = auth, port_text;
        bool has_port = false;
        const auto bracket = auth.rfind(']');
        if (const auto colon = auth.rfind(':');
            colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
            host = auth.substr(0, colon);
            port_text = auth.substr(colon + 1);
            has_port = true;
        }
        std::string host_out;
        if (!host.empty()) {
            auto h = host_text(host, special && scheme != "file");
            if (!h) return std::nullopt;
            host_out = *h;
        } else if (special && scheme != "file") {
            return std::nullopt;
        }
        if (scheme == "file" && host_out == "localhost") host_out.clear();
        std::string port_out;
        if (has_port && !port_text.empty()) {
            long v = 0;
            for (const char c : port_text) {
                if (!is_digit(c)) return std::nullopt;
                v = v * 10 + (c - '0');
                if (v > 65535) return std::nullopt;
            }
            if (host.empty() || scheme == "file") return std::nullopt;
            if (v != default_port(scheme)) port_out = ":" + std::to_string(v);
        }
        out += "//" + userinfo + host_out + port_out;
        if (special) {
            out += path_text(rest.empty() ? std::string_view() : rest.substr(1), true);
        } else if (!rest.empty()) {
            out += path_text(rest.substr(1), false);
        }
    } else if (special) {
        while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
        out += (scheme == "file" ? "//" : "") + path_text(rest, true);
    } else if (rest.starts_with('/')) {
        out += path_text(rest.substr(1), false);
    } else {
        out += encode(rest, Set::c0);
    }
    if (has_query) out += "?" + encode(query_part, special ? Set::special_query : Set::query);
    if (has_fragment) out += "#" + encode(fragment_part, Set::fragment);
    return out;
}

}  // namespace tavrilen::app::cloud
