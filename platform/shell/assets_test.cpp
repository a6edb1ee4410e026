/*
 * Tests path lookup, content types and decompression against a fixture table, the program's own
 * table and small tables made in place. The parameterised cases cover what a request path resolves
 * to. The table tests check what lookup relies on: sorted, unique paths and entries that unpack to
 * their stated size.
 */
#include "platform/shell/assets.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace tavrilen::platform {

/** The table made at build time from testing/fixture.  */
std::span<const AssetEntry> fixture_asset_table();

namespace {

// Binary mode keeps the bytes exact. A file that can't be opened reads as empty, which shows up as
// a mismatch in the comparison.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `path` is what is requested; `key` is the table entry expected to answer, which differs when a
// fallback applies.
struct LookupCase {
    const char* name;
    const char* path;
    const char* key;
    const char* type;
};

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, FindsTheFileWithItsFallbacksAndType)
{
    const LookupCase& c = GetParam();
    auto file = asset_lookup(fixture_asset_table(), c.path);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path, c.key);
    EXPECT_EQ(file->content_type, c.type);
}

// The fallback cases depend on the fixture lacking the literal key: "/setup" must be absent for
// "/setup.html" to answer. In "deep_unknown" the request ends in ".js" yet expects "text/html",
// because the type comes from the page served. The closing lambda makes each name a test name
// suffix, so names must be unique and use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    ::testing::Values(LookupCase{"empty", "", "/index.html", "text/html"},
                      LookupCase{"root", "/", "/index.html", "text/html"},
                      LookupCase{"with_slash", "/index.html", "/index.html", "text/html"},
                      LookupCase{"without_slash", "index.html", "/index.html", "text/html"},
                      LookupCase{"css", "/assets/style-ab12cd34.css", "/assets/style-ab12cd34.css", "text/css"},
                      LookupCase{"js", "assets/index-ab12cd34.js", "/assets/index-ab12cd34.js", "text/javascript"},
                      LookupCase{"svg", "/icone.svg", "/icone.svg", "image/svg+xml"},
                      LookupCase{"png_by_bytes", "/apple-touch-icon.png", "/apple-touch-icon.png", "image/png"},
                      LookupCase{"woff_by_bytes", "/assets/saira-ab12cd34.woff", "/assets/saira-ab12cd34.woff",
                                 "application/font-woff"},
                      LookupCase{"html_added", "/setup", "/setup.html", "text/html"},
                      LookupCase{"index_added", "/guia", "/guia/index.html", "text/html"},
                      LookupCase{"index_added_after_slash", "/guia/", "/guia/index.html", "text/html"},
                      LookupCase{"unknown_gives_page", "/remoto", "/index.html", "text/html"},
                      LookupCase{"deep_unknown", "/a/b/c.js", "/index.html", "text/html"},
                      LookupCase{"dots", "/../../etc/passwd", "/index.html", "text/html"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(AssetTable, EveryEntryDecompressesToTheBuiltBytes)
{
    const std::filesystem::path dir = TAVRILEN_FIXTURE_DIR;
    std::size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
        if (e.is_regular_file()) ++files;
    }
    const auto table = fixture_asset_table();
    // Equal counts, together with the strict order and the byte comparison below, mean that each
    // fixture file has exactly one entry.
    ASSERT_EQ(table.size(), files);
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i > 0) {
            // Strictly less, not less or equal: this rules out duplicates as well as disorder,
            // either of which would upset the binary search.
            EXPECT_LT(table[i - 1].path, table[i].path);
        }
        auto bytes = decompress_asset(table[i]);
        ASSERT_TRUE(bytes) << table[i].path;
        // substr(1) drops the leading slash. Joining dir with an absolute path would discard dir
        // and read from the root.
        EXPECT_EQ(*bytes, file_bytes(dir / std::string(table[i].path.substr(1)))) << table[i].path;
    }
}

TEST(AssetTable, TheProgramsTableHoldsItsPageAndEveryEntryDecompresses)
{
    const auto table = app_asset_table();
    // "/index.html" is the last fallback of asset_lookup, so without it unknown paths would find
    // nothing.
    ASSERT_NE(find_asset(table, "/index.html"), nullptr);
    for (const AssetEntry& e : table) {
        auto bytes = decompress_asset(e);
        ASSERT_TRUE(bytes) << e.path;
        EXPECT_EQ(bytes->size(), e.plain_size);
    }
}

TEST(AssetTable, ACorruptEntryIsNotServed)
{
    static constexpr std::uint8_t kJunk[] = {1, 2, 3, 4, 5};
    // The entry claims 10 plain bytes, but its data doesn't decode to them. The lookup finds the
    // key and must still return nothing.
    const AssetEntry table[] = {{"/index.html", kJunk, 10}};
    EXPECT_FALSE(decompress_asset(table[0]));
    EXPECT_FALSE(asset_lookup(table, "/"));
    // With no entries even the final fallback misses.
    EXPECT_FALSE(asset_lookup(std::span<const AssetEntry>{}, "/"));
}

}  // namespace
}  // namespace tavrilen::platform
