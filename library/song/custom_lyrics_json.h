// JSON form of letra.json (custom_lyrics.h):
//
//   {"versao": 1, "secoes": {"3": {"nome": "Verso", "compasso": 8, "letra": "..."}}}
//
// versao (u32, 0 when missing), secoes (object, empty when missing); each entry's three keys
// are required. Errors name "struct CustomLyrics" and "struct CustomSection". Read from text in
// document order (platform/json/document.h).
#pragma once

#include "library/song/custom_lyrics.h"
#include "platform/json/read.h"
#include "platform/result.h"

namespace tavrilen::library {

[[nodiscard]] Result<CustomLyrics> read_custom_lyrics_value(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<CustomSection> read_custom_section(const json::Value& v, json::Dialect d);

template <class W>
void write_custom_section(W& w, const CustomSection& s)
{
    w.begin_object();
    w.str_field("nome", s.nome);
    w.u64_field("compasso", s.compasso);
    w.str_field("letra", s.letra);
    w.end_object();
}

/** Writes versao as the record holds it (the file writer sets 1).  */
template <class W>
void write_custom_lyrics_json(W& w, const CustomLyrics& l)
{
    w.begin_object();
    w.u64_field("versao", l.versao);
    w.key("secoes");
    w.begin_object();
    for (const auto& [key, s] : l.secoes) {
        w.key(key);
        write_custom_section(w, s);
    }
    w.end_object();
    w.end_object();
}

}  // namespace tavrilen::library
