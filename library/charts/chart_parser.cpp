// Stage 1 of the chart parser: the text cleaned and read line by line into blocks.
#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "library/charts/chart.h"
#include "library/charts/chart_blocks.h"
#include "library/charts/chart_words.h"
#include "library/charts/chords.h"
#include "library/song/text_trim.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

/** One line of the text cleaned into `out`: TAB, NO-BREAK SPACE and NARROW NO-BREAK SPACE become
    spaces; CR, soft hyphens and the zero-width characters go; ill-formed bytes become U+FFFD.
    Lines are cleaned one at a time (no UTF-8 sequence holds a line feed), so the text is never
    copied whole.  */
void clean_line(std::string_view text, std::string& out)
{
    out.clear();
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            ++pos;
            if (byte == '\t') out += ' ';
            else if (byte != '\r') out += static_cast<char>(byte);
            continue;
        }
        const char32_t cp = platform::next_code_point(text, pos);
        switch (cp) {
        case 0x00A0: case 0x202F: out += ' '; break;
        case 0x00AD: case 0x200B: case 0x200C: case 0x200D: case 0x2060: case 0xFEFF: break;
        default: platform::append_utf8(out, cp);
        }
    }
}

std::string_view trim_end(std::string_view line)
{
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) return {};
    return line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size());
}

/** The lower-cased first code points of a line, enough for the key and remark tests.  */
std::string lowered_prefix(std::string_view line)
{
    std::size_t pos = 0;
    for (int i = 0; i < 16 && pos < line.size(); ++i) (void)platform::next_code_point(line, pos);
    return lower_text(line.substr(0, pos));
}

/** The text after the first `n` code points.  */
std::string_view skip_chars(std::string_view text, int n)
{
    std::size_t pos = 0;
    for (int i = 0; i < n && pos < text.size(); ++i) (void)platform::next_code_point(text, pos);
    return text.substr(pos);
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool in_vocabulary(const std::string& w)
{
    if (std::find(kHeaderVocabulary.begin(), kHeaderVocabulary.end(), w) != kHeaderVocabulary.end()) return true;
    if (!w.empty() && std::all_of(w.begin(), w.end(), is_ascii_digit)) return true;
    return w.size() >= 1 && w.size() <= 3 && is_ascii_digit(w[0]);
}

/** The lyric text of a line: parenthesised parts removed (an unopened ")" stays), white space
    collapsed.  */
std::string lyric_text(std::string_view trimmed)
{
    std::string kept;
    kept.reserve(trimmed.size());
    int level = 0;
    for (char c : trimmed) {
        if (c == '(') {
            ++level;
        } else if (c == ')' && level > 0) {
            --level;
        } else if (level == 0) {
            kept += c;
        }
    }
    std::string out;
    for (std::string_view w : split_white_space(kept)) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

/** What a line that is not blank is, by the rules that read its trimmed text alone.  */
struct LineKind {
    enum class Kind : std::uint8_t { key, ignored, header, chords, lyrics };
    Kind kind = Kind::ignored;
    std::optional<std::string> key;  // key line: the key, none to clear it
    std::string name;                // header: its name
    std::string chords;              // bracket header: the rest when it is a chord line
    std::string lyrics;              // lyric line: its lyric text, never empty
};

LineKind classify(std::string_view trimmed)
{
    LineKind out;
    const std::string lowered = lowered_prefix(trimmed);
    if (lowered.starts_with("tom:")) {
        const auto words = split_white_space(skip_chars(trimmed, 4));
        out.kind = LineKind::Kind::key;
        if (!words.empty()) out.key = std::string(words.front());
        return out;
    }
    for (std::string_view remark : {"capotraste", "afinação", "afinacao", "composição", "composicao"}) {
        if (lowered.starts_with(remark)) return out;
    }
    if (trimmed.front() == '[') {
        if (const std::size_t close = trimmed.find(']', 1); close != std::string_view::npos) {
            out.kind = LineKind::Kind::header;
            out.name = std::string(trim_white_space(trimmed.substr(1, close - 1)));
            const std::string_view rest = trim_white_space(trimmed.substr(close + 1));
            if (!rest.empty() && is_chord_line(rest)) out.chords = std::string(rest);
            return out;
        }
    }
    std::string_view name = trimmed;
    while (!name.empty() && name.back() == ':') name.remove_suffix(1);
    name = trim_white_space(name);
    const std::vector<std::string> words = header_words(name);
    const std::optional<std::string_view> kind = section_kind_from_words(words);
    if ((kind && trimmed.back() == ':' && name.size() <= 30) ||
        (kind && !words.empty() && words.size() <= 6 && std::all_of(words.begin(), words.end(), in_vocabulary))) {
        out.kind = LineKind::Kind::header;
        out.name = std::string(name);
        return out;
    }
    if (trimmed.find("---") != std::string_view::npos ||
        (trimmed.size() >= 3 && trimmed[1] == '|' && std::string_view("EADGBe").find(trimmed[0]) != std::string_view::npos)) {
        return out;  // tablature
    }
    if (is_chord_line(trimmed)) {
        out.kind = LineKind::Kind::chords;
        return out;
    }
    out.lyrics = lyric_text(trimmed);
    if (!out.lyrics.empty()) out.kind = LineKind::Kind::lyrics;  // "(2x)" adds nothing
    return out;
}

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

/** The most distinct lines whose kind is kept at once: charts repeat their lines (a chorus)
    within a few hundred lines, and a text of many thousands of distinct lines must not keep them
    all. A full cache starts again empty.  */
constexpr std::size_t kKindCacheEntries = 1024;

class BlockReader {
public:
    void line(std::string_view line)
    {
        const std::string_view raw = trim_end(line);
        const std::string_view trimmed = trim_white_space(raw);
        if (trimmed.empty()) {
            if ((current_ && !current_->lines.empty()) || pending_) flush();
            return;
        }
        const LineKind& kind = kind_of(trimmed);
        switch (kind.kind) {
        case LineKind::Kind::key:
            read_.key = kind.key;
            return;
        case LineKind::Kind::ignored:
            return;  // a pending chord line stays waiting
        case LineKind::Kind::header:
            flush();
            current_.emplace();
            current_->name = std::string(kind.name);  // a copy of its own size, moved in
            current_named_ = true;
            if (!kind.chords.empty()) pending_ = kind.chords;
            return;
        case LineKind::Kind::chords:
            if (pending_) add_line({std::move(*pending_), {}});
            pending_ = std::string(raw);
            return;
        case LineKind::Kind::lyrics:
            add_line({pending_ ? std::move(*pending_) : std::string{}, kind.lyrics});
            pending_.reset();
            return;
        }
    }

    /** Ends the block being built (also after the last line).  */
    void flush()
    {
        if (pending_) {
            add_line({std::move(*pending_), {}});
            pending_.reset();
        }
        if (!current_) return;
        ChartBlock block = std::move(*current_);
        current_.reset();
        const bool lyrics = std::any_of(block.lines.begin(), block.lines.end(),
                                        [](const ChartLine& l) { return !l.lyrics.empty(); });
        if (current_named_) {
            finish(std::move(block), true, lyrics);
            return;
        }
        if (block.lines.empty()) return;
        if (lyrics && !read_.blocks.empty() && read_.named.back() && last_has_lyrics_) {
            auto& into = read_.blocks.back().lines;
            into.insert(into.end(), std::make_move_iterator(block.lines.begin()), std::make_move_iterator(block.lines.end()));
            return;
        }
        finish(std::move(block), false, lyrics);
    }

    ReadBlocks& read() { return read_; }

private:
    /** The kind of a trimmed line, worked out once per distinct text (charts repeat lines).  */
    const LineKind& kind_of(std::string_view trimmed)
    {
        if (auto it = kinds_.find(trimmed); it != kinds_.end()) return it->second;
        if (kinds_.size() >= kKindCacheEntries) kinds_.clear();
        return kinds_.emplace(std::string(trimmed), classify(trimmed)).first->second;
    }

    void add_line(ChartLine line)
    {
        if (!current_) {
            current_.emplace();
            current_named_ = false;
        }
        current_->lines.push_back(std::move(line));
    }

    void finish(ChartBlock block, bool named, bool lyrics)
    {
        read_.blocks.push_back(std::move(block));
        read_.named.push_back(named);
        last_has_lyrics_ = lyrics;
    }

    ReadBlocks read_;
    bool last_has_lyrics_ = false;  // whether the last finished block has a line with lyrics
    std::optional<ChartBlock> current_;
    bool current_named_ = false;    // the block being built has a header
    std::optional<std::string> pending_;
    std::unordered_map<std::string, LineKind, TextHash, std::equal_to<>> kinds_;
};

}  // namespace

platform::SizeSetting& chart_text_limit()
{
    static platform::SizeSetting setting(kChartTextLimitVariable, kDefaultChartTextLimit, platform::SizeUnit::kb);
    return setting;
}

Chart parse_chart(std::string_view text)
{
    BlockReader reader;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        clean_line(text.substr(start, end - start), line);
        reader.line(line);
        start = end + 1;
    }
    reader.flush();
    return finish_chart(std::move(reader.read()));
}

}  // namespace tavrilen::library
