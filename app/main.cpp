// The `tavrilen` program: start-up (app/shell/startup.h) opens the window and hands the main
// thread to its event loop for the rest of the process's life; the setup step starts the phone
// remote through the starter given here.
#include <memory>
#include <utility>

#include "app/remote/commands.h"
#include "app/shell/startup.h"

int main(int argc, char** argv)
{
    using namespace tavrilen::app;
    keep_request_memory_mapped();
    tavrilen::app::run(argc, argv, [](std::shared_ptr<tavrilen::library::Host> host, EmbeddedFileLookup lookup) {
        return remote_command_table<RemoteCommands>(
            remote_init(std::move(host), std::move(lookup), program_remote_options()));
    });
}
