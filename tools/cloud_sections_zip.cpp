// tavrilen-cloud sections-zip SONG_FOLDER TRACK...: the section-analysis zip of the song's
// tracks on standard output, built in a private work folder under $TMPDIR; "err <text>" on
// standard error and exit 1 when it cannot be built.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cloud/section_zip.h"
#include "app/cloud/work_folder.h"

namespace tavrilen::tools {

int sections_zip_main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("uso: tavrilen-cloud sections-zip PASTA_DA_MUSICA FAIXA...\n", stderr);
        return 2;
    }
    const std::vector<std::string> tracks(argv + 3, argv + argc);
    auto archive = [&]() -> Result<std::string> {
        auto work = app::cloud::WorkFolder::make("tavril-secoes");
        if (!work) return std::move(work).error();
        return app::cloud::build_sections_zip(tracks, argv[2], work->path());
    }();
    if (!archive) {
        std::fprintf(stderr, "err %s\n", archive.error().message().c_str());
        return 1;
    }
    if (std::fwrite(archive->data(), 1, archive->size(), stdout) != archive->size() || std::fflush(stdout) != 0) {
        std::perror("err");
        return 1;
    }
    return 0;
}

}  // namespace tavrilen::tools
