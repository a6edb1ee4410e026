/*
 * Gives a song folder an id that lasts between runs. song_id takes the id from a small text file
 * in the folder; if there is no usable one it makes a random id and stores it there. When storing
 * fails it returns an id computed from the folder's name instead, because an unsaved random id
 * would differ on the next call.
 */
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <random>

#include "library/song/doc_files.h"
#include "library/song/song_library.h"
#include "library/song/text_fold.h"
#include "library/song/text_trim.h"
#include "platform/atomic_file.h"
#include "platform/hash.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIdFileName = "tavril-id.txt";

std::string hex16(std::uint64_t v)
{
    // Sixteen digits and the closing zero byte. Leading zeros are kept, so 255 becomes
    // "00000000000000ff" and the width never varies.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(v));
    return hex;
}

bool is_valid_id(std::string_view id)
{
    // The ids made below pass this check: 32 characters for a random one, 5 + 16 = 21 for a
    // name-based one.
    if (id.size() < 8 || id.size() > 64) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::uint64_t random_u64()
{
    std::uint64_t v = 0;
    auto* p = reinterpret_cast<unsigned char*>(&v);
    std::size_t got = 0;
    while (got < sizeof v) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from `got` until all eight are filled.
        const ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            std::random_device rd;  // getrandom is missing only on very old kernels
            return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
        }
        got += static_cast<std::size_t>(n);
    }
    return v;
}

void append_le(std::string& out, std::uint64_t v, int bytes)
{
    // Lowest byte first on any machine: 0x0102 written as two bytes gives 02 01.
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Two SipHash-1-3 values under fresh random keys over (time in ns, counter, process id).
std::string new_song_id()
{
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // A clock set before 1970 gives a negative count, which is replaced by 0.
    const std::uint64_t time = ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
    std::string out;
    // The two rounds hash 28 bytes each and give 16 digits each, 32 together.
    for (std::uint64_t counter = 0; counter < 2; ++counter) {
        std::string message;
        append_le(message, time, 8);
        append_le(message, 0, 8);  // the high half of the 128-bit time
        append_le(message, counter, 8);
        append_le(message, static_cast<std::uint32_t>(::getpid()), 4);
        platform::SipHasher13 hasher(random_u64(), random_u64());
        hasher.write(message);
        out += hex16(hasher.finish());
    }
    return out;
}

}  // namespace

std::string name_based_song_id(const fs::path& folder)
{
    // The last component, as a file name would give it: trailing separators do not count, and
    // "/" or ".." have none.
    std::string text = folder.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const fs::path trimmed(text);
    std::string last = platform::path_text(trimmed.filename());
    if (last == "..") last.clear();
    // The parent path is not hashed, so moving the folder keeps this id, as does a rename that
    // folds to the same text.
    std::uint64_t h = platform::fnv1a_64(fold_text(last));
    // The first result is passed on as the starting value for one more byte. Dropping this step
    // would change the name-based ids.
    h = platform::fnv1a_64("\xFF", h);
    return "nome-" + hex16(h);
}

platform::SizeSetting& song_id_file_limit()
{
    static platform::SizeSetting setting(kSongIdFileLimitVariable, kDefaultSongIdFileLimit, platform::SizeUnit::kb);
    return setting;
}

std::string song_id(const fs::path& folder)
{
    const fs::path file = folder / kIdFileName;
    // An unreadable file, invalid UTF-8 and a malformed id all lead to a new id, which then
    // replaces the file's content. `id` is a view into `bytes`, so it is copied before returning.
    if (auto bytes = read_file_bytes(file, song_id_file_limit().bytes()); bytes && platform::is_valid_utf8(*bytes)) {
        const std::string_view id = trim_white_space(*bytes);
        if (is_valid_id(id)) return std::string(id);
    }
    std::string id = new_song_id();
    if (platform::write_file_atomic(file, id + "\n")) return id;
    return name_based_song_id(folder);
}

}  // namespace tavrilen::library
