// A recorded take kept as a track of the song: its file name, its placement on the song's file
// frames through the plan that played while it was captured, and the WAV written into the song
// folder.
//
// The plan plays the file as segments [start, end) one after another; timeline frame h of a
// segment is file frame start + (h - segment's first timeline frame). A take starting at
// timeline frame s lands on the file frames those timeline frames played; where the plan plays
// a part twice the later pass wins, and frames no pass covered stay silent.  [any]
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bus.h"
#include "engine/record.h"
#include "platform/result.h"

namespace tavrilen::library {

/** The file stem of a take's name: trimmed, " * / : < > ? \ | removed, trailing dots removed;
    "de um nome para a faixa (ex.: Baixo, Violao)" when nothing is left.  [any] */
[[nodiscard]] Result<std::string> sanitize_take_name(std::string_view name);

/** The take on the song's file frames: song_frames × channels samples.  [any] */
[[nodiscard]] std::vector<float> place_take(const engine::Take& take, std::span<const engine::PlanSegment> segments,
                                            std::uint64_t song_frames);

/** Writes "<name>.wav" into the song folder and returns its path. Errors: the name's, "ja existe
    uma faixa '{}' nesta musica: escolha outro nome ou marque para substituir", "o take ficou
    vazio (nada caiu dentro da musica)", the WAV writer's.  [any] */
[[nodiscard]] Result<std::filesystem::path> save_take(const std::filesystem::path& song_folder, std::string_view name,
                                                      const engine::Take& take,
                                                      std::span<const engine::PlanSegment> segments,
                                                      std::uint64_t song_frames, bool overwrite);

}  // namespace tavrilen::library
