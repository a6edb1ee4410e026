#include "platform/utf8.h"

namespace tavrilen::platform {

namespace {

/** The result of reading one sequence: the code point (U+FFFD when ill-formed) and how many
    bytes it used (at least 1).  */
struct Decoded {
    char32_t cp;
    std::size_t length;
    bool valid;
};

Decoded decode_at(std::string_view s, std::size_t pos) noexcept
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1, true};

    // Well-formed sequences (Unicode table 3-7): the lead byte fixes the length and the range
    // of the second byte; later bytes are 80..BF.
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1; cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2; cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;   // no overlong forms
        if (b0 == 0xED) hi = 0x9F;   // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3; cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;   // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
    } else {
        return {kReplacementChar, 1, false};  // 80..C1, F5..FF never start a sequence
    }

    std::size_t used = 1;
    for (std::size_t k = 0; k < need; ++k) {
        if (pos + used >= s.size()) return {kReplacementChar, used, false};
        const unsigned char b = byte(pos + used);
        if (b < lo || b > hi) return {kReplacementChar, used, false};  // b starts afresh
        cp = (cp << 6) | (b & 0x3F);
        ++used;
        lo = 0x80;
        hi = 0xBF;
    }
    return {cp, used, true};
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept
{
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode_at(bytes, pos);
        if (!d.valid) return false;
        pos += d.length;
    }
    return true;
}

char32_t next_code_point(std::string_view bytes, std::size_t& pos) noexcept
{
    const Decoded d = decode_at(bytes, pos);
    pos += d.length;
    return d.cp;
}

void append_utf8(std::string& out, char32_t cp)
{
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string to_utf8_lossy(std::string_view bytes)
{
    if (is_valid_utf8(bytes)) return std::string{bytes};
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Decoded d = decode_at(bytes, pos);
        if (d.valid) {
            out.append(bytes.substr(pos, d.length));
        } else {
            append_utf8(out, kReplacementChar);
        }
        pos += d.length;
    }
    return out;
}

std::string path_text(const std::filesystem::path& path)
{
    return to_utf8_lossy(path.native());
}

}  // namespace tavrilen::platform
