// The reader of whole files, and the song documents read through it: the input's first byte
// says what stands at the document's name (the rest as a regular file, a FIFO nobody writes, a
// link to /dev/zero) and the limit; a regular file is read whole when it fits and refused as too
// large when not, anything else is refused at once, never waited on, and song.json and
// letra.json read from it are taken or refused without a crash.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "library/song/custom_lyrics.h"
#include "library/song/song_config.h"
#include "platform/read_file.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    namespace fs = std::filesystem;
    if (size == 0) return 0;
    static const fs::path& dir = fuzz::work_folder("tavrilen-fuzz-read-file", true);
    static const bool planted = [] {
        std::error_code ec;
        fs::create_directories(dir / "fila", ec);
        fs::create_directories(dir / "zeros", ec);
        for (const char* name : {"song.json", "letra.json"}) {
            if (::mkfifo((dir / "fila" / name).c_str(), 0600) != 0) return false;
            fs::create_symlink("/dev/zero", dir / "zeros" / name, ec);
            if (ec) return false;
        }
        return true;
    }();
    fuzz::require(planted, "the FIFOs and links are made");

    const unsigned how = data[0] >> 6;                    // 0, 1: a regular file; 2: FIFO; 3: device
    const std::uint64_t limit = (data[0] & 0x3F) * 67U;   // 0 .. 4221 bytes
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const fs::path folder = how < 2 ? dir / "comum" : how == 2 ? dir / "fila" : dir / "zeros";
    if (how < 2) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        for (const char* name : {"song.json", "letra.json"}) std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << body;
    }

    platform::ReadRefusal refusal = platform::ReadRefusal::none;
    const auto got = platform::read_file_bytes(folder / "song.json", limit, &refusal);
    if (how >= 2) {
        fuzz::require(!got.ok() && refusal == platform::ReadRefusal::not_regular, "a FIFO or a device is refused");
    } else if (body.size() <= limit) {
        fuzz::require(got.ok() && *got == body, "a file within the limit is read whole");
    } else {
        fuzz::require(!got.ok() && refusal == platform::ReadRefusal::too_large, "a file over the limit is refused");
    }

    const std::uint64_t song_limit = library::song_document_limit();
    const std::uint64_t lyrics_limit = library::custom_lyrics_limit().bytes();
    library::set_song_document_limit(limit);
    library::custom_lyrics_limit().set(limit);
    const auto cfg = library::read_song_config(folder);
    fuzz::require(cfg.ok() == (how < 2 && body.size() <= limit && platform::is_valid_utf8(body) &&
                               library::parse_song_config(body, "song.json").ok()),
                  "song.json reads exactly when it is a regular file within the limit that parses");
    (void)library::read_custom_lyrics(folder);
    library::set_song_document_limit(song_limit);
    library::custom_lyrics_limit().set(lyrics_limit);
    return 0;
}
