/*
 * Checks how Error chains its contexts and how Result carries a value, an error or nothing.
 */
#include "platform/result.h"

#include <gtest/gtest.h>

namespace tavrilen {
namespace {

// Both returns rely on Result's implicit constructors.
Result<int> parse_positive(int v)
{
    if (v <= 0) return Error{"valor invalido"};
    return v;
}

TEST(Error, ChainJoinsOutermostFirst)
{
    // Each wrap inserts at the front, so the last one applied is printed first and the root cause
    // stays at the back.
    Error e = Error{"permission denied"}.wrap("abrir 'a.json'").wrap("nao consegui salvar");
    EXPECT_EQ(e.message(), "nao consegui salvar: abrir 'a.json': permission denied");
    EXPECT_EQ(e.root_cause(), "permission denied");
}

TEST(Result, HoldsValueOrError)
{
    auto good = parse_positive(3);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 3);
    auto bad = parse_positive(0);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().message(), "valor invalido");
    EXPECT_EQ(bad.value_or(7), 7);
    Result<void> v = ok();
    EXPECT_TRUE(v.ok());
    Result<void> f = Error{"x"};
    EXPECT_EQ(f.error().message(), "x");
}

}  // namespace
}  // namespace tavrilen
