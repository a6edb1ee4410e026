/*
 * Gives the remote its settings path, leaving the other options at their defaults, and passes heap
 * set-up to the platform code.
 */
#include "app/remote/commands.h"

#include "app/remote/settings_file.h"
#include "engine/data_folder.h"
#include "platform/heap.h"

namespace tavrilen::app {

RemoteOptions program_remote_options()
{
    RemoteOptions options;
    options.settings_file = engine::data_folder() / kRemoteFileName;
    return options;
}

void keep_request_memory_mapped() { platform::set_program_heap_policy(); }

}  // namespace tavrilen::app
