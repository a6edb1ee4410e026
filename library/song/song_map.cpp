#include "library/song/song_map.h"

namespace tavrilen::library {

// The records own all their lists by value, so a plain copy is already deep; the functions keep
// the operation named where callers rely on independence.
SongMap clone_song_map(const SongMap& map) { return map; }

std::vector<Section> clone_sections(const std::vector<Section>& sections) { return sections; }

}  // namespace tavrilen::library
