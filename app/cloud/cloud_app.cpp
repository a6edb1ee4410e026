#include "app/cloud/cloud_app.h"

#include <cstdlib>

namespace tavrilen::app::cloud {

std::shared_ptr<CloudApp> desktop_cloud_app(std::function<Result<std::filesystem::path>()> app_data_folder,
                                            std::shared_ptr<platform::EventSink> events,
                                            std::shared_ptr<platform::DialogProvider> dialogs,
                                            std::atomic<bool>* cancel)
{
    auto app = std::make_shared<CloudApp>();
    app->app_data_folder = std::move(app_data_folder);
    app->events = std::move(events);
    app->dialogs = std::move(dialogs);
    app->cancel = cancel;
    const char* setting = std::getenv("TAVRILEN_TEST_SECRETS");
    // An unknown setting leaves no store at all: storing then fails, and nothing falls back to
    // a file.
    if (auto store = platform::secret_store_from_setting(setting != nullptr ? setting : "")) app->secrets = *store;
    return app;
}

}  // namespace tavrilen::app::cloud
