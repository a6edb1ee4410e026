/*
 * Runs the header's writer templates over two targets: a text writer that appends to the caller's
 * string, and a tree writer that fills a value, so that both forms of a section carry the same
 * keys.
 */
#include "app/codec/lyrics_json.h"

#include "platform/json/tree_writer.h"

namespace tavrilen::app {

void write_lyrics_state_json(const library::LyricsState& s, std::string& out)
{
    json::TextWriter w(out);
    write_lyrics_state(w, s);
}

void write_lyrics_song_json(const library::LyricsSong& s, std::string& out)
{
    json::TextWriter w(out);
    write_lyrics_song(w, s);
}

void write_lyrics_section_json(json::TextWriter& w, const library::LyricsSection& s, Lines lines)
{
    write_lyrics_section(w, s, lines);
}

json::Value lyrics_section_to_value(const library::LyricsSection& s, Lines lines)
{
    json::Value v;
    json::TreeWriter w(v);
    write_lyrics_section(w, s, lines);
    return v;
}

}  // namespace tavrilen::app
