// The `tavrilen` program: start-up (app/shell/startup.h) opens the window and hands the main
// thread to its event loop for the rest of the process's life. The setup step starts the phone
// remote through the starter given here; before it, the cloud store is installed into the
// shell's seams: its command bodies and the deep-link sign-in.
#include <memory>
#include <utility>

#include "app/cloud/cloud_app.h"
#include "app/cloud/commands.h"
#include "app/cloud/deep_link.h"
#include "app/remote/commands.h"
#include "app/shell/startup.h"

int main(int argc, char** argv)
{
    using namespace tavrilen::app;
    keep_request_memory_mapped();
    auto remote = [](std::shared_ptr<tavrilen::library::Host> host, EmbeddedFileLookup lookup) {
        return remote_command_table<RemoteCommands>(
            remote_init(std::move(host), std::move(lookup), program_remote_options()));
    };
    run(argc, argv, remote, [](ShellContext& ctx) {
        auto cloud_app = cloud::desktop_cloud_app(&app_data_folder, ctx.events, ctx.dialogs, &ctx.cloud_cancel);
        ctx.cloud = [cloud_app](std::string_view name, const tavrilen::json::Value& args) {
            return cloud::run_cloud_command(*cloud_app, name, args);
        };
        ctx.on_deep_link = &cloud::on_deep_link_login;
    });
}
