// Handlers of the library command group; see host_handlers.h.  [host]
#pragma once

#include "library/cmd.h"
#include "library/host_dispatch.h"
#include "library/host_state.h"

namespace tavrilen::library {

}  // namespace tavrilen::library
