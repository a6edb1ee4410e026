/*
 * Runs the updater end to end against a loopback HTTP server, then judges it by the returned text
 * and by what lies on disk. In the Updates fixture, publish() signs the package bytes and sets the
 * manifest and package routes, and install() builds an updater from the fixture's state, checks
 * for a release and installs it. The routes and the size limit are read when install() runs, so a
 * test sets them first. Folder contents are compared through tree_of() snapshots or
 * install_untouched(). The UpdateDownload and UpdateSettings tests do without the fixture and call
 * the download, buffer and configuration functions directly, so they run even where minisign is
 * absent.
 */
#include "platform/update/updater.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <set>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/update/http_get.h"
#include "platform/update/install.h"
#include "platform/update/package_buffer.h"
#include "platform/update/testing/loopback_http.h"
#include "platform/update/testing/update_fixtures.h"

namespace tavrilen::platform {
namespace {

namespace fs = std::filesystem;
using testing::EntryKind;
using testing::LoopbackHttp;
using testing::make_targz;
using testing::TarEntry;

// The base package that other tests copy and extend. The program entry has to be there with its
// execute bit: RefusesAndLeavesTheProgramAsItWas shows that a package without "tavrilen", or with
// it at 0644, is refused.
const std::vector<TarEntry> kGoodPackage = {
    {"tavrilen", EntryKind::file, "#!/bin/sh\necho new\n", 0755},
    {"lib/", EntryKind::dir, "", 0755},
    {"lib/data.txt", EntryKind::file, "novo", 0644},
};

// Holds one signer the updater trusts and a second one it does not, a server, and an install
// folder whose program reads "old". Each test gets a fresh instance, so routes, limit and folders
// do not carry over from one test to the next.
class Updates : public ::testing::Test {
protected:
    // A skip or a failed ASSERT here keeps the test body from running, which is why publish() and
    // updater() may dereference signer_ without checking it.
    void SetUp() override
    {
        if (!testing::minisign_available()) GTEST_SKIP() << "minisign is not installed";
        signer_ = testing::make_signer(tmp_.path() / "keys");
        other_ = testing::make_signer(tmp_.path() / "other");
        ASSERT_TRUE(signer_ && other_);
        // "app" holds nothing but the install folder. Counting the entries of "app" therefore
        // shows whether an install left a temporary folder beside the program: the count must stay
        // 1.
        install_ = tmp_.path() / "app" / "tavrilen-folder";
        fs::create_directories(install_);
        testing::write_text(install_ / "tavrilen", "old");
    }

    /** Publishes `package` as version `version`, signed by `signer` (the updater's own by default).  */
    void publish(const std::string& version, const std::string& package, const testing::Signer* signer = nullptr,
                 const char* notes = "novidades", bool announce_length = true)
    {
        // The signature covers exactly the bytes served below. Passing another signer gives a
        // well-formed signature from a key that updater() does not configure.
        const std::string sig = (signer != nullptr ? signer : &*signer_)->sign(package);
        // With announce_length false the response carries no total, and the chunk callback then
        // receives nullopt as its second argument.
        server_.set("/pkg.tar.gz", {200, "OK", std::make_shared<const std::string>(package), announce_length});
        std::string manifest = "{\"version\":\"" + version + "\",";
        if (notes != nullptr) manifest += "\"notes\":\"" + std::string(notes) + "\",";
        // Version and notes go into the JSON unescaped, so callers must pass text without quotes
        // or backslashes. A null `notes` leaves the field out altogether instead of writing an
        // empty one.
        manifest += "\"platforms\":{\"linux-x86_64\":{\"url\":\"" + server_.url("/pkg.tar.gz") + "\",\"signature\":\"" +
                    base64_encode(sig) + "\"}}}";
        server_.set("/app/latest.json", {200, "OK", std::make_shared<const std::string>(manifest)});
    }

    // The default 0.2.8 lies below the 0.3.0 most tests publish. It does not change after an
    // install, so the same release is offered again when a test installs twice.
    Updater updater(const std::string& current = "0.2.8")
    {
        UpdaterConfig c;
        c.endpoint = server_.url("/app/latest.json");
        c.public_key_base64 = base64_encode(signer_->public_key_file);
        c.current_version = current;
        c.install_dir = install_;
        // Copied at this moment: a test that wants a smaller limit must set max_package_bytes_
        // before it calls install() or updater().
        c.max_package_bytes = max_package_bytes_;
        auto u = Updater::create(c);
        EXPECT_TRUE(u) << (u ? "" : u.error().message());
        return std::move(*u);
    }

    /** check + download_and_install; the error text or "" on success.  */
    std::string install(std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>>* chunks = nullptr)
    {
        // A new updater and a new check for each call, so a test can change the routes between two
        // installs and the second one sees the change.
        auto u = updater();
        auto release = u.check();
        if (!release) return release.error().message();
        if (!*release) return "no release";
        // The chunks are recorded as they arrive, so after a refused download the vector still
        // tells how much had been handed over before the error.
        auto r = u.download_and_install(**release, [&](std::uint64_t n, std::optional<std::uint64_t> total) {
            if (chunks != nullptr) chunks->emplace_back(n, total);
        });
        return r ? "" : r.error().message();
    }

    // True only for the state SetUp() left: one entry in the install folder, the program with its
    // old bytes, and no folder beside it. A test that adds files of its own has to compare
    // tree_of() snapshots instead.
    bool install_untouched()
    {
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(install_)) ++entries;
        std::size_t siblings = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(install_.parent_path())) ++siblings;
        return entries == 1 && testing::read_text(install_ / "tavrilen") == "old" && siblings == 1;
    }

    testing::TempDir tmp_;
    LoopbackHttp server_;
    // Optional because making a key pair can fail; SetUp() asserts both before any test uses them.
    std::optional<testing::Signer> signer_, other_;
    fs::path install_;
    std::uint64_t max_package_bytes_ = kDefaultMaxPackageBytes;
};

/** Every entry under `root` by relative path: its kind, mode and bytes (or link target).  */
std::map<std::string, std::string> tree_of(const fs::path& root)
{
    // The root itself is not listed, so a change of its own mode does not show. Links to folders
    // are recorded but not entered, which is the iterator's default.
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // lstat describes a link itself; stat would describe its target, and a link replaced by a
        // copy of the target would go unnoticed.
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        // st_mode holds the file type as well as the permissions, in decimal: a regular file at
        // 0644 is octal 100644, written as "33188 ". A folder turned into a file therefore differs
        // even when the permissions agree.
        std::string what = std::to_string(st.st_mode) + " ";
        if (S_ISLNK(st.st_mode)) what += "-> " + fs::read_symlink(e.path()).string();
        else if (S_ISREG(st.st_mode)) what += testing::read_text(e.path());
        out[e.path().lexically_relative(root).string()] = what;
    }
    return out;
}

/** A random, incompressible text of `n` bytes.  */
std::string noise(std::size_t n)
{
    std::string out(n, '\0');
    // A fixed non-zero start makes the bytes the same on each run for the same length. Zero would
    // not do: shifts and XORs of zero stay zero.
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (char& c : out) {
        // One xorshift step on 64 bits. The three shifts must run in this order, each on the
        // result of the one before; the low 8 bits become the next byte.
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
    }
    return out;
}

TEST_F(Updates, OffersOnlyAStrictlyNewerRelease)
{
    const std::string pkg = make_targz(kGoodPackage);
    struct Case {
        const char* published;
        const char* notes;
        const char* want;  // the release's version, or "" for none
    };
    // 0.2.8 equals the running version and 0.2.7 is older. 0.2.8-rc.1 ranks below 0.2.8 in
    // semantic versioning although its text is longer, so a plain text comparison would wrongly
    // offer it. The null notes of 0.2.9 test a manifest without that field.
    const Case cases[] = {{"0.3.0", "novidades", "0.3.0"}, {"0.2.9", nullptr, "0.2.9"}, {"0.2.8", "x", ""},
                          {"0.2.7", "x", ""},               {"0.2.8-rc.1", "x", ""}};
    for (const Case& c : cases) {
        publish(c.published, pkg, nullptr, c.notes);
        auto r = updater().check();
        ASSERT_TRUE(r) << c.published << ": " << r.error().message();
        // No update is a successful check holding nullopt, not an error; the ASSERT above has
        // already ruled out an error.
        if (*c.want == '\0') {
            EXPECT_FALSE(r->has_value()) << c.published;
            continue;
        }
        ASSERT_TRUE(r->has_value()) << c.published;
        EXPECT_EQ((*r)->version, c.want);
        EXPECT_EQ((*r)->current, "0.2.8");
        EXPECT_EQ((*r)->notes.has_value(), c.notes != nullptr);
    }
}

TEST_F(Updates, InstallsAVerifiedPackageWithAProgressCallPerChunk)
{
    std::string big(3 << 20, '\0');
    // Varied bytes keep the archive large enough to arrive in several chunks; 3 MiB of zeros would
    // compress to a few KiB. The byte is bits 13 to 20 of the product, and the factor is odd, so
    // the pattern repeats only after 2^21 bytes (2 MiB), far beyond gzip's 32 KiB window.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
    auto entries = kGoodPackage;
    entries.push_back({"lib/big.bin", EntryKind::file, big, 0644});
    const std::string pkg = make_targz(entries);
    // The same package with and without an announced length: the total passed to the callback
    // differs, the summed bytes and the installed files must not.
    for (const bool announced : {true, false}) {
        publish("0.3.0", pkg, nullptr, "n", announced);
        std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
        ASSERT_EQ(install(&chunks), "") << announced;
        std::uint64_t sum = 0;
        for (const auto& [n, total] : chunks) {
            sum += n;
            EXPECT_EQ(total, announced ? std::optional<std::uint64_t>(pkg.size()) : std::nullopt);
        }
        EXPECT_EQ(sum, pkg.size());
        EXPECT_GT(chunks.size(), 1u);
        // No header of ours asks for a compressed or labelled answer: the bytes counted are
        // those on the wire, as the announced length counts them.
        for (const char* path : {"/pkg.tar.gz", "/app/latest.json"}) {
            std::string head = server_.last_request(path);
            // Header names are case-insensitive, so the head is lowered before the search. The
            // cast to unsigned char is needed because tolower is undefined for negative values.
            for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            EXPECT_EQ(head.find("accept-encoding:"), std::string::npos) << head;
            EXPECT_EQ(head.find("user-agent:"), std::string::npos) << head;
        }
        EXPECT_NE(server_.last_request("/pkg.tar.gz").find("Accept: application/octet-stream\r\n"), std::string::npos);
        EXPECT_EQ(testing::read_text(install_ / "lib" / "data.txt"), "novo");
        EXPECT_EQ(testing::read_text(install_ / "lib" / "big.bin"), big);
        EXPECT_EQ(::access((install_ / "tavrilen").c_str(), X_OK), 0);
        std::size_t siblings = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(install_.parent_path())) ++siblings;
        EXPECT_EQ(siblings, 1u) << "no temporary folder is left beside the program";
        testing::write_text(install_ / "tavrilen", "old");  // the next round starts from an old install
    }
}

TEST_F(Updates, WhatThePackageLacksStaysWithItsBytesAndModes)
{
    // A portable install with the user's data, models and files of their own beside the program.
    const auto file = [&](const std::string& rel, const std::string& bytes, fs::perms mode) {
        // The parent folder comes first, and the mode is set explicitly after writing so the umask
        // has no say in it. The modes below differ on purpose: a copy that fell back to default
        // permissions would show up in tree_of().
        fs::create_directories((install_ / rel).parent_path());
        testing::write_text(install_ / rel, bytes);
        fs::permissions(install_ / rel, mode);
    };
    file("portatil.txt", "", fs::perms(0644));
    file("dados/config.json", R"({"tema":"escuro"})", fs::perms(0600));
    file("dados/remoto.json", R"({"pin":"1234"})", fs::perms(0600));
    file("dados/logs/app.2026-01-01.log", "linha", fs::perms(0644));
    file("models/ggml-small.bin", noise(200'000), fs::perms(0640));
    file("meu-script.sh", "#!/bin/sh\n", fs::perms(0750));
    file("lib/minha-nota.txt", "nota", fs::perms(0604));  // a folder the package also has
    file("lib/data.txt", "velho", fs::perms(0644));        // a file the package brings anew
    fs::create_directory(install_ / "dados" / "setlists");
    fs::permissions(install_ / "dados" / "setlists", fs::perms(0700));
    // A relative link: tree_of() compares the stored text "models", so rewriting it as an absolute
    // path would count as a change.
    fs::create_symlink("models", install_ / "atalho");
    // What the package brings is taken out of the snapshot, including "lib", whose mode the
    // package may set. "lib/minha-nota.txt" stays in, as the user's own file inside a shared
    // folder.
    auto before = tree_of(install_);
    before.erase("tavrilen");
    before.erase("lib");
    before.erase("lib/data.txt");

    publish("0.3.0", make_targz(kGoodPackage));
    ASSERT_EQ(install(), "");
    auto after = tree_of(install_);
    EXPECT_EQ(testing::read_text(install_ / "tavrilen"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(testing::read_text(install_ / "lib" / "data.txt"), "novo");
    // operator[] yields "" for a path that has vanished, and each recorded text starts with a mode
    // number, so a lost file fails the comparison. Entries that are new in `after` are not looked
    // at here.
    for (const auto& [rel, what] : before) EXPECT_EQ(after[rel], what) << rel;
    std::size_t siblings = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(install_.parent_path())) ++siblings;
    EXPECT_EQ(siblings, 1u);
}

TEST_F(Updates, APackageNeverTakesThePlaceOfTheUsersData)
{
    // A package that holds the user's names itself: a config, a file named "models" and a
    // marker that would make an install portable.
    auto entries = kGoodPackage;
    entries.push_back({"dados/", EntryKind::dir, "", 0755});
    entries.push_back({"dados/config.json", EntryKind::file, R"({"tema":"do pacote"})", 0644});
    entries.push_back({"models", EntryKind::file, "não é pasta", 0644});
    entries.push_back({"portatil.txt", EntryKind::file, "", 0644});
    const std::string package = make_targz(entries);

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> user_data;
    };
    // Lies outside the install folder, so the case below can reach its data through a link, as
    // with a data folder kept elsewhere.
    const fs::path elsewhere = tmp_.path() / "dados-em-outro-disco";
    fs::create_directories(elsewhere);
    testing::write_text(elsewhere / "config.json", "{}");
    // The last case matters as much as the others: with no user data to protect, the package's
    // "dados", "models" and "portatil.txt" must still not appear.
    const Case cases[] = {
        {"a portable install with its data and models",
         [](const fs::path& dir) {
             fs::create_directories(dir / "dados" / "setlists");
             testing::write_text(dir / "dados" / "config.json", R"({"tema":"escuro"})");
             fs::create_directories(dir / "models");
             testing::write_text(dir / "models" / "ggml-small.bin", noise(5'000));
             testing::write_text(dir / "portatil.txt", "");
         }},
        {"data behind a link", [&](const fs::path& dir) { fs::create_directory_symlink(elsewhere, dir / "dados"); }},
        {"no data beside the program", [](const fs::path&) {}},
    };
    for (const Case& c : cases) {
        // Starts each case from a bare old install. remove_all deletes a link without following
        // it, so the folder behind "dados" survives.
        fs::remove_all(install_);
        fs::create_directories(install_);
        testing::write_text(install_ / "tavrilen", "old");
        c.user_data(install_);
        auto before = tree_of(install_);
        before.erase("tavrilen");

        publish("0.3.0", package);
        ASSERT_EQ(install(), "") << c.what;
        auto after = tree_of(install_);
        EXPECT_EQ(testing::read_text(install_ / "tavrilen"), "#!/bin/sh\necho new\n") << c.what;
        // Names that an install may add or replace; erasing one that is absent does nothing.
        for (const std::string_view name : {"tavrilen", "lib", "lib/data.txt", ".tavrilen-pacote"}) after.erase(std::string(name));
        // Map equality works in both directions: nothing of the user's may change or vanish, and
        // nothing else from the package may have been added.
        EXPECT_EQ(after, before) << c.what;
    }
}

TEST_F(Updates, EntriesTheEarlierInstallsDidNotBringStayTheUsers)
{
    // The first install runs over a program with no earlier package behind it. What it brings
    // counts as the program's own in the second install, so "lib/data.txt" may be replaced there.
    publish("0.3.0", make_targz({{"tavrilen", EntryKind::file, "v1", 0755},
                                 {"lib/data.txt", EntryKind::file, "v1", 0644},
                                 {"lib/velho.txt", EntryKind::file, "v1", 0644}}));
    ASSERT_EQ(install(), "");
    // The user's own files, beside and among the program's.
    testing::write_text(install_ / "meu.txt", "meu");
    testing::write_text(install_ / "lib" / "nota.txt", "minha nota");
    fs::create_directories(install_ / "plugins");
    testing::write_text(install_ / "plugins" / "x.txt", "meu plugin");
    // A plain file named "docs", where the next package wants a folder to hold "docs/a.txt". The
    // user's file wins and the package's entry is left out. "docs-b.txt" only shares the first
    // letters and is installed as usual.
    testing::write_text(install_ / "docs", "meu arquivo");

    // The next package brings the same names, and drops one of its own files.
    publish("0.3.0", make_targz({{"tavrilen", EntryKind::file, "v2", 0755},
                                 {"lib/data.txt", EntryKind::file, "v2", 0644},
                                 {"meu.txt", EntryKind::file, "do pacote", 0644},
                                 {"lib/nota.txt", EntryKind::file, "do pacote", 0644},
                                 {"plugins/x.txt", EntryKind::file, "do pacote", 0644},
                                 {"plugins/y.txt", EntryKind::file, "v2", 0644},
                                 {"docs/a.txt", EntryKind::file, "v2", 0644},
                                 {"docs-b.txt", EntryKind::file, "v2", 0644}}));
    ASSERT_EQ(install(), "");
    // "lib/velho.txt" is missing from the second package yet stays at v1: an install replaces its
    // own files but does not delete those a later package drops.
    const std::pair<const char*, const char*> expected[] = {
        {"tavrilen", "v2"},          {"lib/data.txt", "v2"},       {"lib/velho.txt", "v1"},
        {"meu.txt", "meu"},          {"lib/nota.txt", "minha nota"}, {"plugins/x.txt", "meu plugin"},
        {"plugins/y.txt", "v2"},     {"docs", "meu arquivo"},      {"docs-b.txt", "v2"},
    };
    for (const auto& [rel, bytes] : expected) EXPECT_EQ(testing::read_text(install_ / rel), bytes) << rel;
    // What the install brought, the file it carried over included, and nothing of the user's.
    const auto listed = read_shipped_list(testing::read_text(install_ / std::string(kShippedListName)));
    // "plugins" is listed because the install put "y.txt" in it, even though the user made the
    // folder, while the user's "plugins/x.txt" is not. "meu.txt", "lib/nota.txt" and "docs" are
    // left out, so a later install will still see them as the user's.
    EXPECT_EQ(listed, (std::set<std::string>{"docs-b.txt", "lib", "lib/data.txt", "lib/velho.txt", "plugins", "plugins/y.txt",
                                             "tavrilen"}));
}

TEST_F(Updates, AnInstallThatFailsAfterCarryingDataOverPutsItBack)
{
    // A folder the package also has, so deep that a file in it fits under the system's path
    // limit only in the installed folder: in the fresh folder, whose name is longer, moving it
    // fails after "dados" went over.
    const std::size_t fresh_longer = std::string(".tavrilen-update-XXXXXX").size() - install_.filename().string().size();
    // The length of the install path plus one slash, the part that comes before each relative
    // path.
    const std::size_t prefix = install_.string().size() + 1;
    // Makes the file's full path exactly 4093 bytes: prefix, folder, slash and a 100-byte name.
    // Linux allows 4095 before the terminating zero. The fresh folder's name is 23 bytes against
    // 15, so the same file there needs 4093 + 8 = 4101, while its folder, 101 bytes shorter, still
    // fits at 4000.
    const std::size_t target = 4093 - prefix - 1 - 100;  // the file's name: 100 bytes
    std::string deep = "deep";
    while (target - deep.size() > 250) deep += "/" + std::string(200, 'x');
    // The loop stops with 50 to 250 bytes to go, so after the slash this last name has 49 to 249
    // bytes, within the 255 a single name may have.
    deep += "/" + std::string(target - deep.size() - 1, 'x');
    ASSERT_GT(prefix + deep.size() + 1 + 100 + fresh_longer, 4095u);
    fs::create_directories(install_ / deep);
    testing::write_text(install_ / deep / std::string(100, 'f'), "guardado");
    fs::create_directories(install_ / "dados");
    testing::write_text(install_ / "dados" / "config.json", "{}");
    const auto before = tree_of(install_);

    publish("0.3.0", make_targz({{"tavrilen", EntryKind::file, "new", 0755}, {deep + "/", EntryKind::dir, "", 0755}}));
    EXPECT_TRUE(install().starts_with("nao consegui levar '"));
    // The whole tree is compared, with the program and "dados" in it: the failed install must undo
    // the moves it had already made.
    EXPECT_EQ(tree_of(install_), before);
    std::size_t siblings = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(install_.parent_path())) ++siblings;
    EXPECT_EQ(siblings, 1u);
}

TEST_F(Updates, APackageOverTheLimitIsRefusedAsItArrives)
{
    auto entries = kGoodPackage;
    // Random bytes do not compress, so the archive stays near 3 MiB and passes the 1 MiB limit set
    // below.
    entries.push_back({"lib/big.bin", EntryKind::file, noise(3 << 20), 0644});
    const std::string pkg = make_targz(entries);
    max_package_bytes_ = std::uint64_t{1} << 20;
    for (const bool announced : {true, false}) {
        publish("0.3.0", pkg, nullptr, "n", announced);
        std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> chunks;
        EXPECT_EQ(install(&chunks), "o pacote de atualização passa do limite de 1 MiB") << announced;
        std::uint64_t held = 0;
        // Without an announced length some chunks may arrive before the refusal, but their sum
        // must stay within the limit: the chunk that would pass it is not reported.
        for (const auto& [n, total] : chunks) held += n;
        EXPECT_LE(held, max_package_bytes_);
        if (announced) {
            EXPECT_TRUE(chunks.empty()) << "refused on its announced length";
        }
        EXPECT_TRUE(install_untouched());
    }
    EXPECT_EQ(package_too_large_text(kDefaultMaxPackageBytes), "o pacote de atualização passa do limite de 512 MiB");
    // 1000 is not a whole number of MiB, so the text falls back to bytes.
    EXPECT_EQ(package_too_large_text(1000), "o pacote de atualização passa do limite de 1000 bytes");
}

TEST_F(Updates, AReleaseWithoutAPackageForThisPlatformIsNoUpdate)
{
    // Set by hand because publish() writes a "linux-x86_64" entry. Version 9.0.0 is far newer than
    // 0.2.8, so only the missing platform can explain the empty result, and "linux-x86_64-deb"
    // must not match by its beginning.
    server_.set("/app/latest.json",
                {200, "OK", std::make_shared<const std::string>(R"({"version":"9.0.0","platforms":{
                    "windows-x86_64":{"url":"https://x/w.exe","signature":"s"},
                    "linux-x86_64-deb":{"url":"https://x/l.deb","signature":"s"}}})")});
    auto r = updater().check();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_FALSE(r->has_value());
}

TEST_F(Updates, AnInnerProgramFolderIsTakenAsThePackage)
{
    // The program sits one folder down, and its contents must land directly in the install folder,
    // without the "tavrilen-0.3.0" level.
    publish("0.3.0", make_targz({{"tavrilen-0.3.0/", EntryKind::dir, "", 0755},
                                 {"tavrilen-0.3.0/tavrilen", EntryKind::file, "bin", 0755}}));
    ASSERT_EQ(install(), "");
    EXPECT_EQ(testing::read_text(install_ / "tavrilen"), "bin");
}

TEST_F(Updates, RefusesAndLeavesTheProgramAsItWas)
{
    const std::string good = make_targz(kGoodPackage);
    const std::string bad_package(kBadPackage);
    struct Case {
        const char* name;
        std::string package;
        bool other_key;
        std::string want_prefix;
    };
    // Apart from the first, the packages carry a valid signature, so it is the package check that
    // refuses them. Most also hold a proper program, leaving one fault each: "lib/../../x" climbs
    // one level above the root, and a hard link is refused even when it points inside the package.
    const Case cases[] = {
        {"otherKey", good, true, std::string(kOtherKey)},
        {"absolute", make_targz({{"/tmp/x", EntryKind::file, "x"}, {"tavrilen", EntryKind::file, "b", 0755}}), false, bad_package},
        {"dotdot", make_targz({{"tavrilen", EntryKind::file, "b", 0755}, {"lib/../../x", EntryKind::file, "x"}}), false, bad_package},
        {"symlink", make_targz({{"tavrilen", EntryKind::file, "b", 0755}, {"l", EntryKind::symlink, "/etc"}}), false, bad_package},
        {"hardlink", make_targz({{"tavrilen", EntryKind::file, "b", 0755}, {"h", EntryKind::hardlink, "tavrilen"}}), false, bad_package},
        {"device", make_targz({{"tavrilen", EntryKind::file, "b", 0755}, {"d", EntryKind::device, ""}}), false, bad_package},
        {"noProgram", make_targz({{"other", EntryKind::file, "b", 0755}}), false, bad_package},
        {"notExecutable", make_targz({{"tavrilen", EntryKind::file, "b", 0644}}), false, bad_package},
        {"notAnArchive", "not a tar at all", false, bad_package},
    };
    for (const Case& c : cases) {
        publish("0.3.0", c.package, c.other_key ? &*other_ : nullptr);
        const std::string got = install();
        EXPECT_TRUE(got.starts_with(c.want_prefix)) << c.name << ": " << got;
        // Checked after each case, which also guarantees that the next one starts from the same
        // old install.
        EXPECT_TRUE(install_untouched()) << c.name;
    }

    // Altered in transit: the server sends other bytes than those signed.
    publish("0.3.0", good);
    // Same length, last byte replaced: a size check alone would let it through, so the refusal has
    // to come from the signature.
    const std::string tampered = good.substr(0, good.size() - 1) + "\x01";
    server_.set("/pkg.tar.gz", {200, "OK", std::make_shared<const std::string>(tampered)});
    EXPECT_EQ(install(), kPackageMismatch);
    EXPECT_TRUE(install_untouched());

    server_.set("/pkg.tar.gz", {404, "Not Found", std::make_shared<const std::string>("nada")});
    EXPECT_EQ(install(), "Download request failed with status: 404 Not Found");
    EXPECT_TRUE(install_untouched());
}

TEST_F(Updates, AFolderTheUserCannotWriteIsLeftToThePackageManager)
{
    // Root bypasses permission bits, so the folder would count as writable and the test would
    // prove nothing.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write every folder";
    publish("0.3.0", make_targz(kGoodPackage));
    // Only the parent loses its write bit; the install folder itself stays writable. The update
    // needs to create and rename entries beside that folder, so the parent's permission counts
    // too.
    fs::permissions(install_.parent_path(), fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_EQ(install(), kSystemPackage);
    // Given back before the remaining check, since entries of "app" cannot be deleted without it
    // when the temporary folder is cleared.
    fs::permissions(install_.parent_path(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(server_.requests("/pkg.tar.gz"), 0) << "nothing is downloaded";
}

TEST(UpdateDownload, RunningOutOfMemoryIsATextNotACrash)
{
    LoopbackHttp server;
    server.set("/pkg", {200, "OK", std::make_shared<const std::string>(std::string(100'000, 'x'))});
    // The callback throws as a failing allocation would while storing a chunk. http_get must turn
    // that into an error result and not let the exception out to the caller.
    auto r = http_get(server.url("/pkg"), {}, [](std::span<const std::uint8_t>, std::optional<std::uint64_t>) -> Result<void> {
        throw std::bad_alloc();
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "memoria insuficiente para o pacote de atualizacao");
}

TEST(UpdateDownload, AFailureStatusIsWordedWithoutReadingItsBody)
{
    // A 2 GiB failure body, announced (and over the limit) or not.
    LoopbackHttp server;
    for (const bool announced : {true, false}) {
        testing::Route route{500, "Internal Server Error"};
        // The body is produced by the server as it sends, so 2 GiB need not be held in memory.
        route.generated_bytes = std::uint64_t{2} << 30;
        route.announce_length = announced;
        const std::string path = announced ? "/announced" : "/endless";
        server.set(path, route);
        HttpGetOptions options;
        // 1 MiB against an announced 2 GiB: both the status and the size are grounds for an error
        // here, and the status must be the one reported.
        options.max_bytes = 1 << 20;
        auto r = http_get(server.url(path), options,
                          [](std::span<const std::uint8_t>, std::optional<std::uint64_t>) -> Result<void> { return ok(); });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "Download request failed with status: 500 Internal Server Error") << path;
        // One eighth of the body. The bound is loose because the server may have pushed data into
        // socket buffers before it notices the closed connection.
        EXPECT_LT(server.body_bytes_sent(path), std::uint64_t{256} << 20) << path;
    }
}

TEST(UpdateDownload, ThePackageBufferKeepsEveryByteAsItGrows)
{
    PackageBuffer buffer;
    std::string want;
    // Tiny and large chunks in turn, 12 MiB + 6 bytes together, so the buffer has to grow while it
    // already holds data.
    for (std::size_t n : {std::size_t{1}, std::size_t{3} << 20, std::size_t{5}, std::size_t{9} << 20}) {
        std::string chunk(n, '\0');
        // The value depends on the offset in the whole buffer, not in the chunk: offset 8 gives 8
        // * 31 >> 3 = 31. A chunk stored a few bytes off would therefore fail the memcmp.
        for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>((want.size() + i) * 31 >> 3);
        ASSERT_TRUE(buffer.append({reinterpret_cast<const std::uint8_t*>(chunk.data()), n}));
        want += chunk;
    }
    PackageBuffer moved = std::move(buffer);
    ASSERT_EQ(moved.size(), want.size());
    EXPECT_EQ(std::memcmp(moved.bytes().data(), want.data(), want.size()), 0);
    // Reads the moved-from buffer on purpose: it must report itself empty and not keep the old
    // size.
    EXPECT_EQ(buffer.size(), 0u);
    // A size that can never be allocated has to come back as an error result, not as an exception.
    EXPECT_EQ(moved.reserve(SIZE_MAX).error().message(), kNoMemoryForPackage);
}

TEST(UpdateSettings, RefuseWhatCannotBeTrusted)
{
    EXPECT_TRUE(check_update_url("https://example.org/app/latest.json"));
    EXPECT_TRUE(check_update_url("http://127.0.0.1:8000/app/latest.json"));
    // Plain http is accepted for a loopback host only, and the host must match as a whole:
    // "127.0.0.1.evil.org" begins like the loopback address but names another machine.
    for (const char* bad : {"http://example.org/a", "http://127.0.0.1.evil.org/a", "ftp://127.0.0.1/a", "file:///etc/x", "nada"}) {
        EXPECT_FALSE(check_update_url(bad)) << bad;
    }
    // Endpoint and version are both acceptable, so the error can only come from the key.
    UpdaterConfig c{"https://example.org/app/latest.json", "bm90IGEga2V5", "0.2.8", "/tmp"};
    auto u = Updater::create(c);
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message(), "atualizador: " + std::string(kBadPublicKey));
    EXPECT_EQ(download_status_text(503), "Download request failed with status: 503 Service Unavailable");
}

}  // namespace
}  // namespace tavrilen::platform
