// Thread names. Linux keeps at most 15 bytes of a thread's name, and several of ours are longer
// ("manutencao-do-motor"), so the operating system gets a cut copy while the full name stays
// with the thread for logs and diagnostics.
#pragma once

#include <string>
#include <string_view>

namespace tavrilen::platform {

inline constexpr std::size_t kOsThreadNameBytes = 15;

/** The longest prefix of `name` of at most 15 bytes that does not end inside a UTF-8
    sequence: "manutencao-do-motor" -> "manutencao-do-m".  [any] */
[[nodiscard]] std::string os_thread_name(std::string_view name);

/** Names the calling thread: the cut name for the operating system, the full name for
    current_thread_name().  [any] */
void set_current_thread_name(std::string_view name);

/** The calling thread's full name as given to set_current_thread_name, or else the name the
    operating system holds for it.  [any] */
[[nodiscard]] const std::string& current_thread_name();

}  // namespace tavrilen::platform
