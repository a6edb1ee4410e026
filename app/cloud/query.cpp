/*
 * Encodes text for use in an address and reads the query of a request that comes back.
 * loopback_request_query cuts the target out of the raw request and passes its query to
 * parse_loopback_query, which splits it and decodes each value with decode_query_value.
 */
#include "app/cloud/query.h"

#include <unicode/uchar.h>

#include <vector>

#include "platform/utf8.h"

namespace tavrilen::app::cloud {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool is_unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string encode_path_segment(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        // The unsigned value keeps c >> 4 within 0 to 15 for bytes above 0x7F, as kHex needs.
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string decode_query_value(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            // A decoded byte is not looked at again, so "%2B" gives "+" and not a blank.
            bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Checked only after all escapes are decoded, because one character may be spread over
    // several: "%C3%BA" is a single "ú".
    return platform::to_utf8_lossy(bytes);
}

std::map<std::string, std::string> parse_loopback_query(std::string_view query)
{
    std::map<std::string, std::string> out;
    while (true) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        // Splits at the first "=", so "a=b=c" gives a the value "b=c". An empty query is one piece
        // without "=" and gives an empty map.
        if (const auto eq = piece.find('='); eq != std::string_view::npos) {
            out[std::string(piece.substr(0, eq))] = decode_query_value(piece.substr(eq + 1));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

std::map<std::string, std::string> loopback_request_query(std::string_view first_read)
{
    // Unicode white space: the bytes are read as UTF-8 (invalid sequences as U+FFFD) first.
    const std::string text = platform::to_utf8_lossy(first_read);
    // The views point into text, which has to outlive them; the map returned at the end holds its
    // own copies.
    std::vector<std::string_view> words;
    std::size_t i = 0, begin = 0;
    bool in_word = false;
    // Stops at the blank after the second word. "GET /?state=s HTTP/1.1" gives "GET" and
    // "/?state=s", and the rest is not read.
    while (i < text.size() && words.size() < 2) {
        const std::size_t at = i;
        const char32_t cp = platform::next_code_point(text, i);
        const bool space = u_isUWhiteSpace(static_cast<UChar32>(cp));
        if (space && in_word) words.push_back(std::string_view(text).substr(begin, at - begin));
        if (!space && !in_word) begin = at;
        in_word = !space;
    }
    // Text that ends inside a word has no blank to close it, so the word is added here.
    if (in_word && words.size() < 2) words.push_back(std::string_view(text).substr(begin));
    // Without a target the map is empty, which the sign-in treats like a wrong state.
    if (words.size() < 2) return {};
    const auto q = words[1].find('?');
    return parse_loopback_query(q == std::string_view::npos ? std::string_view() : words[1].substr(q + 1));
}

}  // namespace tavrilen::app::cloud
