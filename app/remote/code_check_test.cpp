/*
 * Drives the failure map with a hand-moved clock, so a minute of lock-out passes without sleeping.
 * Each test of the map builds its own Clocked, sends codes through its check() and reads the
 * outcome back through entry() and size(). Counts and lock-outs carry over from one call to the
 * next, so the order of calls within a test is part of what it proves. The tests widen from header
 * parsing and one client's count to a full map and crowds of addresses.
 */
#include "app/remote/code_check.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

namespace tavrilen::app {
namespace {

using std::chrono::seconds;

constexpr std::string_view kPin = "012345";
constexpr std::string_view kToken = "00112233445566778899AABBCCDDEEFF";

// The order of the members matters: the map's clock copies `start` and `elapsed` while the map is
// built, so both must be declared before it.
struct Clocked {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    // Shared, not plain: the clock inside the map holds its own copy of the pointer and so sees
    // every later write to `*elapsed`. A captured number would stay at 0.
    std::shared_ptr<seconds> elapsed = std::make_shared<seconds>(0);
    FailureMap map{[start = start, e = elapsed] { return start + *e; }};
    CodeCheck check(std::string_view code, std::string_view address = "10.0.0.7")
    {
        return map.check(address, code, kPin, kToken);
    }
};

TEST(RemoteCodeCheck, CodeComesFromTheFirstCodeHeaderTrimmed)
{
    // An empty first code header still wins over a filled later one, and a longer name that merely
    // starts like a code header does not match.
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
    // Both wrong codes are on record because the two right ones came before them; a right code
    // afterwards would have cleared the count.
    EXPECT_EQ(c.map.entry("10.0.0.7")->count, 2U);
}

TEST(RemoteCodeCheck, FiveWrongCodesLockTheClientForAMinute)
{
    Clocked c;
    // Four is one short of the lock. If the right code below did not clear them, the next wrong
    // code would be the fifth and the loop after it would meet Locked.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.check("999999"), CodeCheck::WrongCode);
    EXPECT_EQ(c.check(kPin), CodeCheck::Ok);  // the count is gone
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.check("999999"), CodeCheck::WrongCode);
    // The attempt that sets the lock is itself still answered WrongCode; only the next one sees
    // Locked.
    EXPECT_EQ(c.check("999999"), CodeCheck::WrongCode);  // the fifth locks
    EXPECT_EQ(c.check(kPin), CodeCheck::Locked);
    EXPECT_EQ(c.check(kPin, "10.0.0.8"), CodeCheck::Ok);  // another client is not locked
    *c.elapsed = seconds(59);
    // The lock was set at 0 s, so 59 s is its last full second and at exactly 60 s it is over.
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
    // Ten rounds are twice the limit, so if either kind were counted, Locked would show up from
    // the sixth round on.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(c.check(""), CodeCheck::WrongCode);
        EXPECT_EQ(c.check("999999", ""), CodeCheck::WrongCode);
    }
    EXPECT_EQ(c.map.size(), 0U);
    EXPECT_EQ(c.check(kPin), CodeCheck::Ok);
}

/** A distinct address for each number.  */
std::string address(int i) { return "10." + std::to_string(100 + i / 65536) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256); }

TEST(RemoteCodeCheck, ThinningDropsOnlyRecordsWithNoWrongCodeInTheLastMinute)
{
    Clocked c;
    const auto now = c.start;
    // 1020 stale records and the four below make exactly 1024, so the next new address finds the
    // map full. 61 s lies just outside the lock time, 59 s just inside.
    for (int i = 0; i < 1020; ++i) c.map.put(address(i), {2, {}, now - seconds(61)});  // stopped guessing
    c.map.put("10.9.0.1", {0, now + seconds(30), now - seconds(30)});              // locked
    c.map.put("10.9.0.2", {0, now - seconds(1), now - seconds(61)});               // lock ran out
    c.map.put("10.9.0.3", {4, {}, now - seconds(59)});                             // still guessing
    c.map.put("10.0.0.7", {3, {}, now - seconds(1)});
    ASSERT_EQ(c.map.size(), kRemoteFailureMapLimit);
    EXPECT_EQ(c.check("999999", "10.0.0.8"), CodeCheck::WrongCode);
    EXPECT_EQ(c.map.size(), 4U);
    EXPECT_TRUE(c.map.entry("10.9.0.1")->locked_until);
    EXPECT_EQ(c.map.entry("10.9.0.3")->count, 4U);
    EXPECT_FALSE(c.map.entry(address(0)));
    // A running count survives the thinning: two more wrong codes lock the client.
    EXPECT_EQ(c.check("999999"), CodeCheck::WrongCode);
    // The record was put in with 3, so this is the fifth wrong code and it locks.
    EXPECT_EQ(c.check("999999"), CodeCheck::WrongCode);
    EXPECT_EQ(c.check(kPin), CodeCheck::Locked);
}

TEST(RemoteCodeCheck, AFullMapLocksNewAddressesOutTogetherButNotAPhoneInUse)
{
    Clocked c;
    EXPECT_EQ(c.check(kPin, "10.0.0.2"), CodeCheck::Ok);  // the phone
    // address() yields 10.100.x.y for these numbers, so the fillers never collide with the
    // addresses written out by hand.
    for (int i = 0; i < static_cast<int>(kRemoteFailureMapLimit); ++i) {
        ASSERT_EQ(c.check("999999", address(i)), CodeCheck::WrongCode);
    }
    *c.elapsed = seconds(10);
    // New addresses share five wrong codes; then every new address is locked out, right code or not.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(c.check("999999", "10.8.0." + std::to_string(i)), CodeCheck::WrongCode) << i;
    EXPECT_EQ(c.check("999999", "10.8.0.9"), CodeCheck::Locked);
    // This address never sent a wrong code; having no record is enough to be refused.
    EXPECT_EQ(c.check(kPin, "10.8.0.10"), CodeCheck::Locked);
    EXPECT_EQ(c.map.size(), kRemoteFailureMapLimit);
    EXPECT_EQ(c.check(kPin, "10.0.0.2"), CodeCheck::Ok) << "the phone that passed goes on";
    *c.elapsed = seconds(20);
    EXPECT_EQ(c.check("999999", address(7)), CodeCheck::WrongCode) << "a recorded count goes on";
    EXPECT_EQ(c.map.entry(address(7))->count, 2U);
    // A minute after their last wrong code the records are over and make room again; the shared
    // lock-out has run out.
    *c.elapsed = seconds(70);
    // The shared lock-out began at 10 s and ends at exactly 70 s.
    EXPECT_EQ(c.check(kPin, "10.8.0.10"), CodeCheck::Ok);
    EXPECT_EQ(c.check("999999", "10.8.0.9"), CodeCheck::WrongCode);
    EXPECT_EQ(c.map.entry("10.8.0.9")->count, 1U);
    // Its last wrong code came at 20 s, only 50 s ago, so this record outlives the fillers from 0
    // s.
    EXPECT_EQ(c.map.entry(address(7))->count, 2U);
}

TEST(RemoteCodeCheck, NoAddressAndNoCrowdOfAddressesGuessesPastTheLimits)
{
    // Up to many more addresses than records, each guessing over and over for three minutes.
    const struct {
        int addresses;
        int rounds;
    } crowds[] = {{3, 200}, {1000, 8}, {4000, 6}};
    for (const auto& crowd : crowds) {
        Clocked run;
        std::vector<int> wrong_by_address[3];
        for (auto& w : wrong_by_address) w.assign(static_cast<std::size_t>(crowd.addresses), 0);
        std::size_t wrong_in_minute[3] = {};
        const int total = crowd.addresses * crowd.rounds;
        for (int n = 0; n < total; ++n) {
            // The addresses take turns, so each one's attempts are spread over the whole three
            // minutes.
            const int a = n % crowd.addresses;
            *run.elapsed = seconds(static_cast<long>(180LL * n / total));
            if (run.check("999999", address(a)) != CodeCheck::WrongCode) continue;
            // `n` stays below `total`, so the time stays below 180 s and the index is 0, 1 or 2.
            const auto minute = static_cast<std::size_t>(run.elapsed->count() / 60);
            ++wrong_in_minute[minute];
            ++wrong_by_address[minute][static_cast<std::size_t>(a)];
        }
        for (const auto& minute : wrong_by_address) {
            EXPECT_LE(*std::max_element(minute.begin(), minute.end()), 5) << crowd.addresses;
        }
        for (const std::size_t w : wrong_in_minute) EXPECT_LE(w, kRemoteWrongCodesPerMinute) << crowd.addresses;
        EXPECT_LE(run.map.size(), kRemoteFailureMapLimit);
        // After the crowd, one more address guesses 200 times: five are answered, then the right
        // code is refused too.
        int answered = 0;
        for (int i = 0; i < 200; ++i) answered += run.check("999999", "10.7.7.7") == CodeCheck::WrongCode;
        // An upper bound, since the crowd may already have used up some or all of the shared
        // budget.
        EXPECT_LE(answered, 5) << crowd.addresses;
        EXPECT_EQ(run.check(kPin, "10.7.7.7"), CodeCheck::Locked) << crowd.addresses;
    }
}

}  // namespace
}  // namespace tavrilen::app
