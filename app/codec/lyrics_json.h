// JSON forms of the companion lyrics records (library/host/lyrics_records.h).
//
//   LyricsState    musica_id, musica, versao, versao_arranjo, estado, posicao_s, duracao_s,
//                  secao_atual, proxima_secao
//   LyricsSong     musica_id, musica, versao, versao_arranjo, tom_cifra, transposicao,
//                  andamento, tem_letra, sincronizada, arranjo, partes
//   LyricsSection  indice, secao_id, nome, tipo, inicio_s, fim_s, em_loop[, linhas]
//   LyricsPart     nome, tipo, linhas
//
// Optional texts and sections are null, never left out. The one key ever left out is "linhas"
// of a section outside a song's timeline: the state's "secao_atual" and "proxima_secao" carry
// none, every "arranjo" entry of a song carries it ([] when the section has no lines). The phone
// remote's lyrics feed writes the records bare ("/api/letra", "/api/letra/musica"); inside a
// reply they are the value of "data". Nothing here can fail: the records hold no paths. [any]
#pragma once

#include <string>

#include "library/host/json_fields.h"
#include "library/host/lyrics_records.h"
#include "platform/json/text_writer.h"
#include "platform/json/value.h"

namespace tavrilen::app {

/** Whether a section row carries its lyric lines.  */
enum class Lines : std::uint8_t { without, with };

template <class W>
void write_lyrics_section(W& w, const library::LyricsSection& s, Lines lines)
{
    w.begin_object();
    w.u64_field("indice", s.indice);
    w.u64_field("secao_id", s.secao_id);
    w.str_field("nome", s.nome);
    w.str_field("tipo", s.tipo);
    w.f64_field("inicio_s", s.inicio_s);
    w.f64_field("fim_s", s.fim_s);
    w.bool_field("em_loop", s.em_loop);
    if (lines == Lines::with) library::write_str_list_field(w, "linhas", s.linhas);
    w.end_object();
}

template <class W>
void write_lyrics_state(W& w, const library::LyricsState& s)
{
    auto section = [&](std::string_view key, const std::optional<library::LyricsSection>& v) {
        w.key(key);
        if (v) {
            write_lyrics_section(w, *v, Lines::without);
        } else {
            w.null();
        }
    };
    w.begin_object();
    library::write_opt_str_field(w, "musica_id", s.musica_id);
    library::write_opt_str_field(w, "musica", s.musica);
    library::write_opt_str_field(w, "versao", s.versao);
    library::write_opt_str_field(w, "versao_arranjo", s.versao_arranjo);
    w.str_field("estado", s.estado);
    w.f64_field("posicao_s", s.posicao_s);
    w.f64_field("duracao_s", s.duracao_s);
    section("secao_atual", s.secao_atual);
    section("proxima_secao", s.proxima_secao);
    w.end_object();
}

template <class W>
void write_lyrics_song(W& w, const library::LyricsSong& s)
{
    w.begin_object();
    library::write_opt_str_field(w, "musica_id", s.musica_id);
    library::write_opt_str_field(w, "musica", s.musica);
    library::write_opt_str_field(w, "versao", s.versao);
    library::write_opt_str_field(w, "versao_arranjo", s.versao_arranjo);
    library::write_opt_str_field(w, "tom_cifra", s.tom_cifra);
    w.i64_field("transposicao", s.transposicao);
    w.f64_field("andamento", s.andamento);
    w.bool_field("tem_letra", s.tem_letra);
    w.bool_field("sincronizada", s.sincronizada);
    w.key("arranjo");
    w.begin_array();
    for (const auto& section : s.arranjo) write_lyrics_section(w, section, Lines::with);
    w.end_array();
    w.key("partes");
    w.begin_array();
    for (const auto& part : s.partes) {
        w.begin_object();
        w.str_field("nome", part.nome);
        w.str_field("tipo", part.tipo);
        library::write_str_list_field(w, "linhas", part.linhas);
        w.end_object();
    }
    w.end_array();
    w.end_object();
}

/** Appends the state's compact text to `out`.  [any] */
void write_lyrics_state_json(const library::LyricsState& s, std::string& out);

/** Appends the whole song's compact text to `out`.  [any] */
void write_lyrics_song_json(const library::LyricsSong& s, std::string& out);

/** Writes one section row as JSON text at the writer's current place.  [any] */
void write_lyrics_section_json(json::TextWriter& w, const library::LyricsSection& s, Lines lines);

/** One section row as a value tree.  [any] */
[[nodiscard]] json::Value lyrics_section_to_value(const library::LyricsSection& s, Lines lines);

}  // namespace tavrilen::app
