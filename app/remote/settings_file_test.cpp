/*
 * Checks how the saved remote settings are read and written, and the form of the pin and token
 * codes. A table of texts goes straight to the parser, while the other storage tests work on real
 * files in a temporary directory: write_remote_saved makes the file, and read_remote_saved or a
 * plain read looks at the result. Two of the tests change limits that hold beyond the test itself
 * and put the old values back before they end.
 */
#include "app/remote/settings_file.h"

#include <fstream>
#include <iterator>

#include <algorithm>
#include <csignal>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/remote/testing/remote_fixtures.h"

namespace tavrilen::app {
namespace {

// One text for the parser. `expected` is compared only when `valid` is true, so refused rows leave
// it as {}.
struct ReadCase {
    const char* name;
    const char* text;
    bool valid;
    RemoteSaved expected;
};

TEST(RemoteSettingsFile, ReadsOnlyAWellFormedFile)
{
    // The accepted rows fix the defaults: absent lyrics read as false and an absent token as an
    // empty text, while on and pin must be present. A pin of one digit is accepted, so the parser
    // does not ask for the form that is_remote_pin checks. A repeated key refuses the whole text,
    // even a key that is otherwise skipped.
    const ReadCase cases[] = {
        {"whole", R"({"on":true,"lyrics":true,"pin":"012345","token":"ab"})", true, {true, true, "012345", "ab"}},
        {"lyrics_and_token_absent", R"({"on":false,"pin":"1"})", true, {false, false, "1", ""}},
        {"other_keys_skipped", R"( {"x":[1],"pin":"1","on":true} )", true, {true, false, "1", ""}},
        {"byte_order_mark", "\xEF\xBB\xBF{\"on\":true,\"pin\":\"123456\"}", false, {}},
        {"key_twice", R"({"on":true,"on":false,"pin":"123456"})", false, {}},
        {"unknown_key_twice", R"({"on":true,"pin":"123456","x":1,"x":2})", false, {}},
        {"on_as_text", R"({"on":"true","pin":"123456"})", false, {}},
        {"pin_as_number", R"({"on":true,"pin":123456})", false, {}},
        {"lyrics_null", R"({"on":true,"lyrics":null,"pin":"123456"})", false, {}},
        {"token_number", R"({"on":true,"pin":"123456","token":5})", false, {}},
        {"on_missing", R"({"pin":"123456"})", false, {}},
        {"pin_missing", R"({"on":true})", false, {}},
        {"trailing_text", R"({"on":true,"pin":"123456"} x)", false, {}},
        {"not_an_object", R"([true])", false, {}},
        {"empty", "", false, {}},
    };
    for (const ReadCase& c : cases) {
        const auto got = parse_remote_saved(c.text);
        EXPECT_EQ(got.has_value(), c.valid) << c.name;
        // A wrongly accepted text has already failed above; its value has nothing to be compared
        // with.
        if (got && c.valid) {
            EXPECT_EQ(*got, c.expected) << c.name;
        }
    }
}

TEST(RemoteSettingsFile, AFileThatIsNoRegularFileOrTooLargeReadsAsNoneAtOnce)
{
    testing::TempDir dir;
    const auto good = dir.path() / "bom.json";
    // Written and read back first, so that the refusal of the same path further down can only come
    // from the lowered limit.
    ASSERT_TRUE(write_remote_saved(good, {true, false, "042137", ""}));
    ASSERT_TRUE(read_remote_saved(good));
    const auto fifo = dir.path() / "fila.json";  // nobody writes it: a blocking read would wait forever
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(read_remote_saved(fifo));
    // /dev/zero has no end, so a reader that followed the link and read up to the end of the file
    // would not return.
    std::filesystem::create_symlink("/dev/zero", dir.path() / "zeros.json");
    EXPECT_FALSE(read_remote_saved(dir.path() / "zeros.json"));
    // A limit set here is seen by later reads too, so the old one is kept and put back. The file
    // just written is longer than 16 bytes.
    const std::uint64_t limit = remote_file_limit().bytes();
    remote_file_limit().set(16);
    EXPECT_FALSE(read_remote_saved(good));
    remote_file_limit().set(limit);
}

TEST(RemoteSettingsFile, WritesTheExactTextPrivately)
{
    testing::TempDir dir;
    const auto file = dir.path() / "novo" / "dados" / "remoto.json";
    // An older file readable by everyone is tightened by the write.
    std::filesystem::create_directories(file.parent_path());
    { std::ofstream(file) << "old and longer text than the new one will be ....................................."; }
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(write_remote_saved(file, {true, false, "042137", "00112233445566778899AABBCCDDEEFF"}));
    std::ifstream in(file, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The exact comparison also shows that no tail of the longer old text is left and that the
    // token keeps its upper case letters.
    EXPECT_EQ(text, "{\n  \"on\": true,\n  \"lyrics\": false,\n  \"pin\": \"042137\",\n  \"token\": "
                    "\"00112233445566778899AABBCCDDEEFF\"\n}");
    struct stat st{};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits, which must have gone from 0644
    // to 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600U);

    // Neither a nor b exists yet, so the write has to create both, each open to its owner only.
    const auto fresh = dir.path() / "a" / "b" / "remoto.json";
    ASSERT_TRUE(write_remote_saved(fresh, {false, true, "1", ""}));
    ASSERT_EQ(::stat(fresh.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);
    ASSERT_EQ(::stat(fresh.parent_path().parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700U);
}

/** The whole text of a file.  */
std::string text_of(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(RemoteSettingsFile, TheOldFileIsReplacedWholeOrLeftAsItWas)
{
    testing::TempDir dir;
    const auto file = dir.path() / "remoto.json";
    // Each record in this test has its own pin, so the pin found in the file tells which write it
    // came from.
    const RemoteSaved old{true, true, "111111", "00112233445566778899aabbccddeeff"};
    ASSERT_TRUE(write_remote_saved(file, old));
    const std::string old_text = text_of(file);

    // A reader that opened the file before a write keeps reading the old text whole: the new
    // text goes to a new file.
    const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(write_remote_saved(file, {false, false, "222222", ""}));
    // The buffer has 16 bytes to spare, so a text that had grown would show. A failed pread gives
    // -1, which becomes an empty text instead of a huge size.
    std::string seen(old_text.size() + 16, '\0');
    seen.resize(static_cast<std::size_t>(std::max<ssize_t>(0, ::pread(reader, seen.data(), seen.size(), 0))));
    ::close(reader);
    EXPECT_EQ(seen, old_text);
    EXPECT_EQ(read_remote_saved(file)->pin, "222222");

    // A write that fails half-way (the process may write no more than 16 bytes to a file) leaves
    // the file as it was, and no temporary file beside it.
    ASSERT_TRUE(write_remote_saved(file, old));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write call fails with an error instead.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = before;
    // Only the soft limit is lowered, because an unprivileged process could not raise the hard
    // limit again.
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    // The result is kept and checked after the limit is restored, since a failure message sent to
    // a log file would fall under the 16 bytes too.
    const bool written = write_remote_saved(file, {false, false, "333333", ""});
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(written);
    EXPECT_EQ(text_of(file), old_text);
    const auto entries = std::distance(std::filesystem::directory_iterator(dir.path()), {});
    EXPECT_EQ(entries, 1) << "a temporary file was left";
}

TEST(RemoteSettingsFile, CodesHaveTheirForm)
{
    // The codes differ from call to call, so many are drawn to catch a wrong form that turns up
    // only in some.
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(is_remote_pin(new_remote_pin()));
        const std::string t = new_remote_token();
        EXPECT_TRUE(is_remote_token(t));
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_NE(new_remote_token(), new_remote_token());
    EXPECT_FALSE(is_remote_pin("12345"));
    EXPECT_FALSE(is_remote_pin("12345a"));
    EXPECT_FALSE(is_remote_pin("1234567"));
    // Hex digits of both cases pass. The two refused tokens have a g in the last place, and 31
    // digits instead of 32.
    EXPECT_TRUE(is_remote_token("00112233445566778899AaBbCcDdEeFf"));
    EXPECT_FALSE(is_remote_token("00112233445566778899aabbccddeefg"));
    EXPECT_FALSE(is_remote_token("00112233445566778899aabbccddeef"));
}

}  // namespace
}  // namespace tavrilen::app
