// Which saved file the current setlist belongs to: the file it was loaded from or last saved
// to. Set by setlist_load and setlist_save, dropped by setlist_new; a fresh host has none.
//
// Kept beside the host state, keyed by the state and its folders, so that a later host state
// built at the same address with other folders never inherits a binding.  [host]
#pragma once

#include <filesystem>
#include <optional>

#include "library/host_state.h"

namespace tavrilen::library {

/** Binds the current setlist to `file`.  [host] */
void bind_setlist_file(const HostState& s, std::filesystem::path file);

/** Drops the binding.  [host] */
void unbind_setlist_file(const HostState& s);

/** The file the current setlist is bound to.  [host] */
[[nodiscard]] std::optional<std::filesystem::path> bound_setlist_file(const HostState& s);

}  // namespace tavrilen::library
