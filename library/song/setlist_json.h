// JSON form of a setlist (setlist.h):
//
//   {"version": 1, "name": "Domingo", "songs": ["A", "B"], "arrangements": [null, {...}]}
//
// version, name and songs are required (in this order in the array form, arrangements fourth
// and optional); an arrangement entry is null or an Arrangement (song_map_json.h). Errors name
// "struct Setlist". Setlist files are read from their text in document order (a key given
// twice is refused: platform/json/document.h); commands read the same record from trees.
#pragma once

#include "library/song/setlist.h"
#include "library/song/song_map_json.h"
#include "platform/json/read.h"
#include "platform/result.h"

namespace tavrilen::library {

[[nodiscard]] Result<Setlist> read_setlist_value(const json::Value& v, json::Dialect d);

template <class W>
void write_setlist(W& w, const Setlist& s)
{
    w.begin_object();
    w.u64_field("version", s.version);
    w.str_field("name", s.name);
    w.key("songs");
    w.begin_array();
    for (const auto& song : s.songs) w.string(song);
    w.end_array();
    w.key("arrangements");
    w.begin_array();
    for (const auto& a : s.arrangements) {
        if (a) {
            write_arrangement(w, *a);
        } else {
            w.null();
        }
    }
    w.end_array();
    w.end_object();
}

}  // namespace tavrilen::library
