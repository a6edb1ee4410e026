#include "app/remote/code_check.h"

#include <gtest/gtest.h>

namespace tavrilen::app {
namespace {

using std::chrono::seconds;

constexpr std::string_view kPin = "012345";
constexpr std::string_view kToken = "00112233445566778899AABBCCDDEEFF";

struct Clocked {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::shared_ptr<seconds> elapsed = std::make_shared<seconds>(0);
    FailureMap map{[start = start, e = elapsed] { return start + *e; }};
    CodeCheck check(std::string_view code, std::string_view address = "10.0.0.7")
    {
        return map.check(address, code, kPin, kToken);
    }
};

TEST(RemoteCodeCheck, CodeComesFromTheFirstCodeHeaderTrimmed)
{
    const struct {
        HeaderList headers;
        std::string_view code;
    } cases[] = {
        {{}, ""},
        {{{"X-Tavril-Key", kPin.data()}}, kPin},
        {{{"X-CODIGO", " \t012345\r\n"}}, kPin},
        {{{"Host", "x"}, {"x-codigo", ""}, {"x-tavril-key", "012345"}}, ""},
        {{{"x-tavril-key", "a"}, {"x-codigo", "b"}}, "a"},
        {{{"x-tavril-keys", "a"}}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(request_code(c.headers), c.code);
}

TEST(RemoteCodeCheck, PinOrTokenByteForByte)
{
    Clocked c;
    EXPECT_EQ(c.check(kPin), CodeCheck::Ok);
    EXPECT_EQ(c.check(kToken), CodeCheck::Ok);
    EXPECT_EQ(c.check("12345"), CodeCheck::WrongCode);                             // leading zero dropped
    EXPECT_EQ(c.check("00112233445566778899aabbccddeeff"), CodeCheck::WrongCode);  // case differs
    EXPECT_EQ(c.map.entry("10.0.0.7")->count, 2U);
}

TEST(RemoteCodeCheck, FiveWrongCodesLockTheClientForAMinute)
{
    Clocked c;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.check("999999"), CodeCheck::WrongCode);
    EXPECT_EQ(c.check(kPin), CodeCheck::Ok);  // the count is gone
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.check("999999"), CodeCheck::WrongCode);
    EXPECT_EQ(c.check("999999"), CodeCheck::WrongCode);  // the fifth locks
    EXPECT_EQ(c.check(kPin), CodeCheck::Locked);
    EXPECT_EQ(c.check(kPin, "10.0.0.8"), CodeCheck::Ok);  // another client is not locked
    *c.elapsed = seconds(59);
    EXPECT_EQ(c.check(kToken), CodeCheck::Locked);
    *c.elapsed = seconds(60);
    EXPECT_EQ(c.check("999999"), CodeCheck::WrongCode);  // a new count starts at 1
    EXPECT_EQ(c.map.entry("10.0.0.7")->count, 1U);
    EXPECT_FALSE(c.map.entry("10.0.0.7")->locked_until);
    EXPECT_EQ(c.check(kPin), CodeCheck::Ok);
}

TEST(RemoteCodeCheck, EmptyCodesAndUnknownAddressesAreNeverCounted)
{
    Clocked c;
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(c.check(""), CodeCheck::WrongCode);
        EXPECT_EQ(c.check("999999", ""), CodeCheck::WrongCode);
    }
    EXPECT_EQ(c.map.size(), 0U);
    EXPECT_EQ(c.check(kPin), CodeCheck::Ok);
}

TEST(RemoteCodeCheck, ThinningKeepsOnlyLockedRecords)
{
    Clocked c;
    const auto now = c.start;
    for (int i = 0; i < 1022; ++i) c.map.put("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), {2, {}});
    for (int i = 0; i < 3; ++i) c.map.put("10.9.0." + std::to_string(i), {0, now + seconds(30)});
    c.map.put("10.0.0.7", {3, {}});  // 1026 records, one of them the client with three wrong codes
    ASSERT_EQ(c.map.size(), 1026U);
    EXPECT_EQ(c.check("999999"), CodeCheck::WrongCode);
    EXPECT_EQ(c.map.size(), 4U);
    EXPECT_EQ(c.map.entry("10.0.0.7")->count, 1U);
    EXPECT_TRUE(c.map.entry("10.9.0.2")->locked_until);
}

}  // namespace
}  // namespace tavrilen::app
