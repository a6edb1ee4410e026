/*
 * Checks the version order and the choice of package with tables of short inputs, each run through
 * the public functions of the manifest reader. Accepted and refused texts are both covered, and
 * the failing input is printed in the loops.
 */
#include "platform/update/manifest.h"

#include <gtest/gtest.h>

namespace tavrilen::platform {
namespace {

TEST(Versions, OrderAsReleasesDo)
{
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    // Pairs worth noting: "beta.2" against "beta.10" needs numeric order, "alpha" against "1"
    // needs numbers to sort before words, and "+build.7" must not count.
    const Case cases[] = {
        {"0.2.8", "0.2.8", 0},       {"0.2.9", "0.2.8", 1},         {"0.10.0", "0.9.9", 1},
        {"1.0.0", "0.99.99", 1},     {"v0.3.0", "0.3.0", 0},        {"0.3.0-beta.1", "0.3.0", -1},
        {"0.3.0-beta.2", "0.3.0-beta.10", -1}, {"0.3.0-alpha", "0.3.0-1", 1}, {"0.3.0+build.7", "0.3.0", 0},
        {"0.3.0-rc.1", "0.3.0-rc.1.1", -1},
    };
    for (const Case& c : cases) {
        auto a = parse_version(c.a);
        auto b = parse_version(c.b);
        // Stops the test before a failed Result is dereferenced below.
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        EXPECT_EQ(compare_versions(*a, *b), c.want) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign; negating the wanted value works because
        // compare_versions answers exactly -1, 0 or 1.
        EXPECT_EQ(compare_versions(*b, *a), -c.want) << c.b << " vs " << c.a;
    }
    // Covers too few or too many numbers, a leading zero, and empty prerelease identifiers. In
    // "-1.2.3" the dash comes first, so no text is left for the numbers.
    for (const char* bad : {"", "1", "1.2", "1.2.x", "01.2.3", "1.2.3-", "1.2.3-a..b", "1.2.3.4", "-1.2.3"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
    }
}

TEST(ReleaseManifest, PlatformEntryFirstThenTopLevel)
{
    auto both = parse_release_manifest(R"({"version":"0.3.0","notes":"n","url":"top","signature":"ts",
        "platforms":{"linux-x86_64":{"url":"lin","signature":"ls"},"windows-x86_64":{"url":"w","signature":"ws"}}})");
    ASSERT_TRUE(both && both->package);
    EXPECT_EQ(both->package->url, "lin");
    EXPECT_EQ(both->package->signature, "ls");
    EXPECT_EQ(both->notes, "n");

    // The windows entry does not match the default platform key, so the top-level pair is used.
    auto top = parse_release_manifest(R"({"version":"0.3.0","url":"top","signature":"ts",
        "platforms":{"windows-x86_64":{"url":"w","signature":"ws"}}})");
    ASSERT_TRUE(top && top->package);
    EXPECT_EQ(top->package->url, "top");
    EXPECT_FALSE(top->notes.has_value());

    // The last two objects each carry a url without a signature, once at the top level and once in
    // the platform entry; both must be errors, not a manifest without a package.
    for (const char* bad : {R"({"version":"x","url":"u","signature":"s"})", R"({"url":"u","signature":"s"})",
                            R"({"version":"0.3.0","url":"u"})", R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"u"}}})",
                            "[]", "{"}) {
        EXPECT_FALSE(parse_release_manifest(bad)) << bad;
    }
}

TEST(ReleaseManifest, PlatformKeysMayNameTheInstallerKind)
{
    // The second case lists the plain key first, which shows that the order in the manifest does
    // not matter. Entries of other kinds or processors lead to no package, with the parse still
    // succeeding.
    const std::pair<const char*, const char*> cases[] = {
        // platforms, the package's url taken ("" for none)
        {R"({"linux-x86_64-tar.gz":{"url":"tgz","signature":"s"}})", "tgz"},
        {R"({"linux-x86_64":{"url":"plain","signature":"s"},"linux-x86_64-tar.gz":{"url":"tgz","signature":"s"}})", "tgz"},
        {R"({"linux-x86_64-deb":{"url":"deb","signature":"s"},"linux-x86_64":{"url":"plain","signature":"s"}})", "plain"},
        {R"({"linux-x86_64-deb":{"url":"deb","signature":"s"},"windows-x86_64-nsis":{"url":"w","signature":"s"}})", ""},
        {R"({"linux-aarch64":{"url":"arm","signature":"s"}})", ""},
        {R"({})", ""},
    };
    for (const auto& [platforms, want] : cases) {
        auto m = parse_release_manifest(std::string(R"({"version":"0.3.0","platforms":)") + platforms + "}");
        ASSERT_TRUE(m) << platforms << ": " << m.error().message();
        EXPECT_EQ(m->package ? m->package->url : "", want) << platforms;
    }
    // A version with notes alone is a valid manifest that offers no package.
    auto bare = parse_release_manifest(R"({"version":"0.3.0","notes":"só a versão"})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->package.has_value());
}

}  // namespace
}  // namespace tavrilen::platform
