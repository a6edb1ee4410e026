// tavrilen-flac: the cloud store's track conversions from the command line.
//
//   tavrilen-flac encode SRC.wav DST.flac   -> "converted", "not convertible" or "err <text>"
//   tavrilen-flac decode FOLDER             -> "ok" or "err <text>"
//
// Exit status 1 on "err" and on a usage mistake, else 0.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/cloud/flac.h"

namespace {

int answer(const std::string& line, int status)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace tavrilen::app::cloud;
    const std::string_view command = argc > 1 ? argv[1] : "";
    if (command == "encode" && argc == 4) {
        auto r = wav_to_flac(argv[2], argv[3]);
        if (!r) return answer("err " + r.error().message(), 1);
        return answer(*r ? "converted" : "not convertible", 0);
    }
    if (command == "decode" && argc == 3) {
        auto r = flac_folder_to_wav(argv[2]);
        if (!r) return answer("err " + r.error().message(), 1);
        return answer("ok", 0);
    }
    std::fputs("uso: tavrilen-flac encode ORIGEM.wav DESTINO.flac | tavrilen-flac decode PASTA\n", stderr);
    return 1;
}
