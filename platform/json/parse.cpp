/*
 * A recursive descent parser that walks the text once with a single cursor and builds the value
 * tree in place. The value step looks at the first byte and hands over to the string, number,
 * literal, array or object step; the last two call it again for their contents with a higher
 * depth. A step that fails stores one message and returns false, and its callers pass that false
 * straight up, so the first error is the one reported. The outermost step then turns the message
 * into the result, or checks that nothing but white space is left.
 */
#include "platform/json/parse.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

namespace tavrilen::json {
namespace {

// This text also serves for a literal or a number cut off by the end of the input, such as "nul"
// or "1e".
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kBadCodePoint = "invalid unicode code point";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is not a hex digit, which the caller turns into an error.
int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes a code point in one to four bytes: U+00E9 becomes C3 A9. It does no checking, so the
// caller must have ruled out surrogates and values above U+10FFFF.
void append_utf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        const char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 2);
    } else if (cp < 0x10000) {
        const char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                           static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 3);
    } else {
        const char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                           static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 4);
    }
}

// Good for one run over one text: the cursor is not rewound and the error is moved out at the end.
// It keeps pointers into the text, which must outlive it.
class Parser {
public:
    explicit Parser(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size())
    {
    }

    Result<Value> run()
    {
        Value root;
        // On failure the partly built tree is dropped with this local, so a caller gets a whole
        // tree or an error.
        if (!parse_value(root, 0)) return Error{std::move(error_)};
        skip_ws();
        if (p_ != end_) {
            fail(p_, "trailing characters");
            return Error{std::move(error_)};
        }
        return root;
    }

private:
    // Records an error at the byte `at`: its line and its 1-based column, counted in bytes.
    bool fail(const char* at, const char* what)
    {
        // Lines are counted here and not while parsing, which costs one extra pass at most, since
        // the first failure ends the parse. The position must lie within the text or the loop
        // would run past it.
        std::size_t line = 1;
        const char* line_start = begin_;
        for (const char* q = begin_; q != at; ++q) {
            if (*q == '\n') {
                ++line;
                line_start = q + 1;
            }
        }
        error_ = std::string(what) + " at line " + std::to_string(line) + " column " +
                 std::to_string(at - line_start + 1);
        return false;
    }

    // Records an error at the end of the text: the position of its last byte (column 0 when the
    // text is empty or ends with a line break).
    bool fail_eof(const char* what)
    {
        std::size_t line = 1;
        const char* line_start = begin_;
        for (const char* q = begin_; q != end_; ++q) {
            if (*q == '\n') {
                ++line;
                line_start = q + 1;
            }
        }
        // No 1 is added, because the end pointer is already one past the last byte: "[1" gives
        // column 2.
        error_ = std::string(what) + " at line " + std::to_string(line) + " column " +
                 std::to_string(end_ - line_start);
        return false;
    }

    void skip_ws()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // `depth` counts the arrays and objects around the value.
    bool parse_value(Value& out, int depth)
    {
        // White space before a value is skipped here, so callers need not do it; white space after
        // the value is left to them.
        skip_ws();
        if (p_ == end_) return fail_eof(kEofValue);
        switch (*p_) {
        case '"': {
            std::string s;
            if (!parse_string(s)) return false;
            out = std::move(s);
            return true;
        }
        case '{':
            // Refusing before the call bounds the stack whatever the input. The 128th bracket
            // arrives with depth 127 and passes; the 129th arrives with 128 and is refused.
            if (depth >= kMaxDepth) return fail(p_, "recursion limit exceeded");
            return parse_object(out, depth + 1);
        case '[':
            if (depth >= kMaxDepth) return fail(p_, "recursion limit exceeded");
            return parse_array(out, depth + 1);
        case 't':
            if (!parse_literal("true")) return false;
            out = true;
            return true;
        case 'f':
            if (!parse_literal("false")) return false;
            out = false;
            return true;
        case 'n':
            if (!parse_literal("null")) return false;
            out = nullptr;
            return true;
        default:
            if (*p_ == '-' || is_digit(*p_)) return parse_number(out);
            return fail(p_, "expected value");
        }
    }

    // Matches the whole word, first letter included, and reports the first byte that differs:
    // "[tru]" fails at the bracket in column 5. What follows the word is left to the caller, so
    // "truex" ends as trailing characters.
    bool parse_literal(std::string_view word)
    {
        for (char expected : word) {
            if (p_ == end_) return fail_eof(kEofValue);
            if (*p_ != expected) return fail(p_, "expected ident");
            ++p_;
        }
        return true;
    }

    // Expects the cursor on the opening brace and a depth that already counts this object.
    bool parse_object(Value& out, int depth)
    {
        ++p_;  // '{'
        out = Value::object();
        auto& members = out.get_ref<Value::object_t&>();
        skip_ws();
        if (p_ == end_) return fail_eof(kEofObject);
        if (*p_ == '}') {
            ++p_;
            return true;
        }
        // Each round starts with the cursor on a byte that is neither white space nor the end of
        // the text, so the quote test may read it directly. The checks before the loop and at its
        // bottom keep this true.
        for (;;) {
            if (*p_ != '"') return fail(p_, "key must be a string");
            std::string key;
            if (!parse_string(key)) return false;
            skip_ws();
            if (p_ == end_) return fail_eof(kEofObject);
            if (*p_ != ':') return fail(p_, "expected `:`");
            ++p_;
            // Keys usually arrive in order, so the end is a good hint. A repeated key keeps its
            // last value: the slot is cleared and read again.
            auto slot = members.try_emplace(members.end(), std::move(key));
            slot->second = nullptr;
            if (!parse_value(slot->second, depth)) return false;
            skip_ws();
            if (p_ == end_) return fail_eof(kEofObject);
            if (*p_ == '}') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return fail(p_, "expected `,` or `}`");
            ++p_;
            skip_ws();
            if (p_ == end_) return fail_eof(kEofObject);
            // Without this test the next round would report the brace as a key that is not a
            // string.
            if (*p_ == '}') return fail(p_, "trailing comma");
        }
    }

    bool parse_array(Value& out, int depth)
    {
        ++p_;  // '['
        out = Value::array();
        auto& elements = out.get_ref<Value::array_t&>();
        skip_ws();
        if (p_ == end_) return fail_eof(kEofList);
        if (*p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            // The element is added first and filled in place, which avoids moving a finished
            // subtree. The reference stays valid because nested calls grow their own arrays and
            // not this one.
            elements.emplace_back();
            if (!parse_value(elements.back(), depth)) return false;
            skip_ws();
            if (p_ == end_) return fail_eof(kEofList);
            if (*p_ == ']') {
                ++p_;
                return true;
            }
            if (*p_ != ',') return fail(p_, "expected `,` or `]`");
            ++p_;
            skip_ws();
            if (p_ == end_) return fail_eof(kEofList);
            // Caught here so that the message names the comma and not a missing value.
            if (*p_ == ']') return fail(p_, "trailing comma");
        }
    }

    // Serves keys and values alike, with the cursor on the opening quote. Plain ASCII is gathered
    // in runs and appended in one go; the loop stops for the closing quote, an escape, a control
    // byte or a multi-byte sequence. It adds to the string it is given, so callers pass an empty
    // one.
    bool parse_string(std::string& out)
    {
        ++p_;  // opening quote
        for (;;) {
            const char* run = p_;
            while (p_ != end_) {
                // Where char is signed, bytes from 0x80 up would be negative and pass for control
                // characters without this cast.
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ == end_) return fail_eof(kEofString);
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return fail(p_, "control character (\\u0000-\\u001F) found while parsing a string");
            if (c >= 0x80) {
                if (!copy_utf8_sequence(out)) return false;
                continue;
            }
            if (!parse_escape(out)) return false;
        }
    }

    // Copies one multi-byte UTF-8 sequence starting at p_, refusing overlong forms, surrogates
    // and code points above U+10FFFF.
    bool copy_utf8_sequence(std::string& out)
    {
        const char* start = p_;
        const auto lead = static_cast<unsigned char>(*p_);
        int extra = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        // Leads C0 and C1 could only start overlong two-byte forms, so the range begins at C2.
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            // The narrowed second byte does the range checks without decoding: E0 needs A0 or more
            // and F0 needs 90 or more, or the form is overlong; ED stops at 9F, before the
            // surrogates; F4 stops at 8F, which ends at U+10FFFF.
            if (lead == 0xE0) lo = 0xA0;
            if (lead == 0xED) hi = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) lo = 0x90;
            if (lead == 0xF4) hi = 0x8F;
        } else {
            return fail(start, kBadCodePoint);
        }
        ++p_;
        for (int i = 0; i < extra; ++i, ++p_) {
            if (p_ == end_) return fail_eof(kEofString);
            const auto b = static_cast<unsigned char>(*p_);
            const bool in_range = i == 0 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
            // The error points at the lead byte, not at the byte that broke the sequence.
            if (!in_range) return fail(start, kBadCodePoint);
        }
        out.append(start, static_cast<std::size_t>(p_ - start));
        return true;
    }

    // Reads the four hex digits after "\u" (p_ at the first digit).
    bool read_hex4(std::uint32_t& unit)
    {
        unit = 0;
        for (int i = 0; i < 4; ++i, ++p_) {
            if (p_ == end_) return fail_eof(kEofString);
            const int h = hex_value(*p_);
            if (h < 0) return fail(p_, "invalid escape");
            // The digits come in from the high end: "00e9" builds 0, 0, 0xE, 0xE9.
            unit = (unit << 4) | static_cast<std::uint32_t>(h);
        }
        return true;
    }

    bool parse_escape(std::string& out)
    {
        const char* start = p_;  // the backslash
        ++p_;
        if (p_ == end_) return fail_eof(kEofString);
        const char e = *p_++;
        switch (e) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        // The cursor has already moved past the letter, so one step back points at it.
        default: return fail(p_ - 1, "invalid escape");
        }
        std::uint32_t unit = 0;
        if (!read_hex4(unit)) return false;
        // A trailing surrogate may appear only as the second half of a pair, which is read further
        // down, so one met here stands alone.
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(start, kBadCodePoint);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A leading surrogate must be followed at once by the escape of a trailing one.
            if (p_ == end_ || (p_ + 1 == end_ && *p_ == '\\')) return fail_eof(kEofString);
            // Reading the second byte is within bounds: if just one byte is left and it is a
            // backslash, the test above has returned, and if it is anything else, the first half
            // of this condition decides.
            if (p_[0] != '\\' || p_[1] != 'u') return fail(start, kBadCodePoint);
            p_ += 2;
            std::uint32_t low = 0;
            if (!read_hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail(start, kBadCodePoint);
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, unit);
        return true;
    }

    // Checks the grammar and adds up the integer part in the same pass. A plain integer that fits
    // is stored from that sum; anything else is converted again from its text, so that a float is
    // rounded once from all its digits.
    bool parse_number(Value& out)
    {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) {
            ++p_;
            if (p_ == end_) return fail_eof(kEofValue);
            if (!is_digit(*p_)) return fail(p_, "invalid number");
        }
        std::uint64_t magnitude = 0;
        bool too_big = false;
        if (*p_ == '0') {
            ++p_;
            // A leading zero must stand alone before the fraction or exponent, so "01" fails at
            // its second byte.
            if (p_ != end_ && is_digit(*p_)) return fail(p_, "invalid number");
        } else {
            for (; p_ != end_ && is_digit(*p_); ++p_) {
                const auto d = static_cast<std::uint64_t>(*p_ - '0');
                // Tests before multiplying whether the next digit still fits: after
                // 1844674407370955161 a 5 passes and gives the 64-bit maximum, while a 6 does not.
                // Once the flag is set the sum may wrap, as it is no longer used.
                if (magnitude > (UINT64_MAX - d) / 10) too_big = true;
                magnitude = magnitude * 10 + d;
            }
        }
        bool is_float = false;
        if (p_ != end_ && *p_ == '.') {
            is_float = true;
            ++p_;
            if (p_ == end_) return fail_eof(kEofValue);
            if (!is_digit(*p_)) return fail(p_, "invalid number");
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            is_float = true;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_) return fail_eof(kEofValue);
            if (!is_digit(*p_)) return fail(p_, "invalid number");
            while (p_ != end_ && is_digit(*p_)) ++p_;
        }

        if (!is_float && !too_big) {
            // Zero counts as non-negative even with a minus sign, so "-0" is stored as unsigned.
            if (!negative || magnitude == 0) {
                out = magnitude;
                return true;
            }
            // The bound includes 2^63, the size of the lowest signed value. One more,
            // -9223372036854775809, falls through to the float conversion.
            if (magnitude <= (std::uint64_t{1} << 63)) {
                out = static_cast<std::int64_t>(0 - magnitude);  // two's complement, exact
                return true;
            }
        }

        double v = 0;
        const auto res = std::from_chars(start, p_, v);
        // The conversion reports too large and too small with the same code and leaves v alone, so
        // the text itself has to tell which it was.
        if (res.ec == std::errc::result_out_of_range) {
            // The cursor is one past the number, so the error lands on its last byte: column 5 for
            // "1e400".
            if (overflows(start, p_)) return fail(p_ - 1, "number out of range");
            v = negative ? -0.0 : 0.0;  // too small for any float
        }
        out = v;
        return true;
    }

    // For a number the float conversion refused as out of range: whether it is too large (rather
    // than too small), from the position of its first significant digit plus its exponent.
    static bool overflows(const char* q, const char* end)
    {
        long long point = 0;  // 10^(point-1) <= |v| < 10^point, up to the exponent
        bool significant = false;
        if (*q == '-') ++q;
        for (; q != end && is_digit(*q); ++q) {
            if (significant || *q != '0') {
                significant = true;
                ++point;
            }
        }
        if (q != end && *q == '.') {
            for (++q; q != end && is_digit(*q); ++q) {
                // Once a non-zero digit has been seen, further fraction digits do not change the
                // order of magnitude.
                if (significant) continue;
                if (*q == '0') {
                    // Each zero right after the point lowers the magnitude by one: "0.001" ends
                    // with point -2, as 10^-3 <= v < 10^-2.
                    --point;
                } else {
                    significant = true;
                }
            }
        }
        long long exponent = 0;
        if (q != end && (*q == 'e' || *q == 'E')) {
            ++q;
            bool exp_negative = false;
            if (*q == '+' || *q == '-') exp_negative = (*q++ == '-');
            for (; q != end; ++q) {
                // Growth stops at a billion, so a very long exponent cannot overflow the counter.
                if (exponent < 1'000'000'000) exponent = exponent * 10 + (*q - '0');
            }
            if (exp_negative) exponent = -exponent;
        }
        // A refused number is either huge or tiny, so comparing it with 1 is enough: 1e400 gives 1
        // + 400 and is too large, 1e-400 gives 1 - 400 and is not.
        return significant && point + exponent > 0;
    }

    // The cursor stays between the other two pointers; each read of it comes after a test against
    // the end or after a caller's test.
    const char* begin_;
    const char* p_;
    const char* end_;
    std::string error_;
};

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).run(); }

}  // namespace tavrilen::json
