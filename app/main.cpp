// The `tavrilen` program: start-up (app/shell/startup.h) opens the window and hands the main
// thread to its event loop for the rest of the process's life. Before the setup step, the cloud
// store is installed into the shell's seams: its command bodies and the deep-link sign-in.
#include "app/cloud/cloud_app.h"
#include "app/cloud/commands.h"
#include "app/cloud/deep_link.h"
#include "app/shell/startup.h"

int main(int argc, char** argv)
{
    using namespace tavrilen::app;
    run(argc, argv, [](ShellContext& ctx) {
        auto cloud_app = cloud::desktop_cloud_app(&app_data_folder, ctx.events, ctx.dialogs, &ctx.cloud_cancel);
        ctx.cloud = [cloud_app](std::string_view name, const tavrilen::json::Value& args) {
            return cloud::run_cloud_command(*cloud_app, name, args);
        };
        ctx.on_deep_link = &cloud::on_deep_link_login;
    });
}
