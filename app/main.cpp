// The `tavrilen` program. For now it starts logging in the data folder, records the start and
// says where its files are; the window comes later.
#include <cstdio>
#include <optional>

#include "engine/data_folder.h"
#include "engine/logging.h"
#include "platform/utf8.h"

int main()
{
    using namespace tavrilen;

    // The program runs on without a log when logging cannot start.
    auto log = engine::init_logging("app");
    if (log) {
        engine::logger("app")->info("app iniciado");
    } else {
        std::fprintf(stderr, "sem arquivo de log: %s\n", log.error().message().c_str());
    }

    std::printf("pasta de dados: %s\n", platform::path_text(engine::data_folder()).c_str());
    if (log) std::printf("arquivo de log: %s\n", platform::path_text(log->file_path()).c_str());
    std::fflush(stdout);
    return 0;  // the guard flushes the log on the way out
}
