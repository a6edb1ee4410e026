#include "app/remote/commands.h"

#include "app/remote/settings_file.h"
#include "engine/data_folder.h"

namespace tavrilen::app {

RemoteOptions program_remote_options()
{
    RemoteOptions options;
    options.settings_file = engine::data_folder() / kRemoteFileName;
    return options;
}

}  // namespace tavrilen::app
