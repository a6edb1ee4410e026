// Runs a fuzz program's entry point without libFuzzer, so the ordinary build exercises every
// reader of outside input on any machine and compiler: every file of the given folders first,
// then -runs=N inputs made from them by a fixed-seed mutator (bit flips, cut, grown and spliced
// inputs, and tokens that readers trip on). The sanitizer build (scripts/fuzz) does the real,
// coverage-guided search; this one only asks that no input crashes, aborts or hangs.
//
//   fuzz_<name> [-runs=N] [-seed=S] [-max_len=L] FOLDER_OR_FILE...
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

using Input = std::vector<std::uint8_t>;

struct Options {
    std::uint64_t runs = 0;
    std::uint64_t seed = 1;
    std::size_t max_len = 4096;
    std::vector<std::filesystem::path> paths;
};

bool read_number(std::string_view arg, std::string_view flag, std::uint64_t& out)
{
    if (!arg.starts_with(flag)) return false;
    out = std::strtoull(std::string(arg.substr(flag.size())).c_str(), nullptr, 10);
    return true;
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::uint64_t len = 0;
        if (read_number(arg, "-runs=", o.runs) || read_number(arg, "-seed=", o.seed)) continue;
        if (read_number(arg, "-max_len=", len)) {
            o.max_len = std::max<std::size_t>(1, len);
            continue;
        }
        if (arg.starts_with("-")) continue;  // libFuzzer's other options mean nothing here
        o.paths.emplace_back(arg);
    }
    return o;
}

Input read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<Input> load_seeds(const Options& o)
{
    std::vector<Input> seeds;
    for (const auto& path : o.paths) {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
                if (e.is_regular_file(ec)) files.push_back(e.path());
            }
            std::sort(files.begin(), files.end());  // the same order on every machine
            for (const auto& f : files) seeds.push_back(read_file(f));
        } else if (std::filesystem::is_regular_file(path, ec)) {
            seeds.push_back(read_file(path));
        }
    }
    return seeds;
}

constexpr std::array<std::string_view, 22> kTokens{
    "{", "}", "[", "]", "\"", ":", ",", "null", "true", "-1", "0", "1e308", "-0", "NaN",
    "\\u0000", "\xEF\xBB\xBF", "\xFF\xFF\xFF\xFF", "RIFF", "WAVE", "fmt ", "data", "../"};

class Mutator {
public:
    explicit Mutator(std::uint64_t seed) : rng_(seed) {}

    Input make(const std::vector<Input>& seeds, std::size_t max_len)
    {
        Input in = seeds.empty() || pick(8) == 0 ? random_bytes(pick(64)) : seeds[pick(seeds.size())];
        const std::size_t steps = 1 + pick(4);
        for (std::size_t s = 0; s < steps; ++s) mutate(in, seeds);
        if (in.size() > max_len) in.resize(max_len);
        return in;
    }

private:
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng_() % n); }

    Input random_bytes(std::size_t n)
    {
        Input out(n);
        for (auto& b : out) b = static_cast<std::uint8_t>(rng_());
        return out;
    }

    void mutate(Input& in, const std::vector<Input>& seeds)
    {
        const std::size_t at = pick(in.size() + 1);
        switch (pick(7)) {
        case 0:  // flip a bit
            if (!in.empty()) in[pick(in.size())] ^= static_cast<std::uint8_t>(1U << pick(8));
            break;
        case 1:  // an extreme byte
            if (!in.empty()) in[pick(in.size())] = std::array<std::uint8_t, 4>{0, 0x7F, 0x80, 0xFF}[pick(4)];
            break;
        case 2: {  // cut a range
            const std::size_t n = pick(in.size() - std::min(at, in.size()) + 1);
            in.erase(in.begin() + static_cast<std::ptrdiff_t>(std::min(at, in.size())),
                     in.begin() + static_cast<std::ptrdiff_t>(std::min(at + n, in.size())));
            break;
        }
        case 3: {  // repeat a range
            if (in.empty()) break;
            const std::size_t from = pick(in.size());
            const std::size_t n = 1 + pick(std::min<std::size_t>(in.size() - from, 256));
            const Input part(in.begin() + static_cast<std::ptrdiff_t>(from),
                             in.begin() + static_cast<std::ptrdiff_t>(from + n));
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), part.begin(), part.end());
            break;
        }
        case 4: {  // a token
            const std::string_view t = kTokens[pick(kTokens.size())];
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), t.begin(), t.end());
            break;
        }
        case 5: {  // the tail of another input
            if (seeds.empty()) break;
            const Input& other = seeds[pick(seeds.size())];
            const std::size_t from = pick(other.size() + 1);
            in.resize(at);
            in.insert(in.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            break;
        }
        default: {  // random bytes
            const Input bytes = random_bytes(1 + pick(16));
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
            break;
        }
        }
    }

    std::mt19937_64 rng_;
};

/** Hands `in` to the program; an empty input still comes as a valid pointer, as libFuzzer's do.  */
void run(const Input& in)
{
    static const std::uint8_t none = 0;
    LLVMFuzzerTestOneInput(in.empty() ? &none : in.data(), in.size());
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    const std::vector<Input> seeds = load_seeds(options);
    run({});
    for (const Input& in : seeds) run(in);
    Mutator mutator(options.seed);
    for (std::uint64_t i = 0; i < options.runs; ++i) {
        run(mutator.make(seeds, options.max_len));
    }
    std::printf("%zu sementes e %llu entradas geradas, nenhuma falha\n", seeds.size(),
                static_cast<unsigned long long>(options.runs));
    return 0;
}
