#include "platform/size_setting.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tavrilen::platform {
namespace {

TEST(SizeSetting, AWholeNumberOfUnitsReplacesTheDefault)
{
    const struct {
        const char* value;  // nullptr: not set
        SizeUnit unit;
        std::uint64_t want;
    } cases[] = {
        {nullptr, SizeUnit::kb, 4096},
        {"2048", SizeUnit::kb, 2048ULL << 10},
        {"3", SizeUnit::mb, 3ULL << 20},
        {"0", SizeUnit::kb, 4096},
        {"-1", SizeUnit::kb, 4096},
        {"12k", SizeUnit::kb, 4096},
        {"", SizeUnit::mb, 4096},
        {"99999999999999999999", SizeUnit::mb, 4096},
    };
    int n = 0;
    for (const auto& c : cases) {
        // A variable of its own per case: the setting is read once.
        const std::string name = "TAVRILEN_SIZE_SETTING_TEST_" + std::to_string(n++);
        if (c.value != nullptr) ::setenv(name.c_str(), c.value, 1);
        SizeSetting setting(name, 4096, c.unit);
        EXPECT_EQ(setting.bytes(), c.want) << (c.value ? c.value : "(not set)");
        setting.set(0);  // a limit of nothing holds too
        EXPECT_EQ(setting.bytes(), 0U);
        ::unsetenv(name.c_str());
    }
}

}  // namespace
}  // namespace tavrilen::platform
