#include "app/remote/commands.h"

#include <malloc.h>

#include "app/remote/settings_file.h"
#include "engine/data_folder.h"

namespace tavrilen::app {

RemoteOptions program_remote_options()
{
    RemoteOptions options;
    options.settings_file = engine::data_folder() / kRemoteFileName;
    return options;
}

void keep_request_memory_mapped()
{
    (void)::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    (void)::mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
}

}  // namespace tavrilen::app
