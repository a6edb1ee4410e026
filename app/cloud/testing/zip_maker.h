// Zips for the cloud store's tests, written at test time with libzip: named entries, stored or
// deflated, and a patch of an entry's recorded size or CRC to stand for a damaged or hostile zip.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace tavrilen::app::cloud::testing {

struct ZipItem {
    std::string name;  // a name ending in "/" makes a folder entry
    std::string data;
    bool deflate = false;
};

inline void make_zip(const std::filesystem::path& path, const std::vector<ZipItem>& items)
{
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr) << "zip_open " << err;
    for (const ZipItem& item : items) {
        zip_int64_t index = 0;
        if (item.name.ends_with('/')) {
            index = zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* src = zip_source_buffer(za, item.data.data(), item.data.size(), 0);
            index = zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_UTF_8);
            if (index >= 0)
                zip_set_file_compression(za, static_cast<zip_uint64_t>(index), item.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        }
        ASSERT_GE(index, 0) << item.name << ": " << zip_strerror(za);
    }
    ASSERT_EQ(zip_close(za), 0) << zip_strerror(za);
}

/** Rewrites a 32-bit field of the first entry, in its local header and its directory record.  */
enum class ZipField { Crc, Size };
inline void patch_first_entry(const std::filesystem::path& path, ZipField field, std::uint32_t value)
{
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const auto put = [&](std::size_t at) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    const std::size_t local = bytes.find(std::string("PK\3\4", 4));
    const std::size_t central = bytes.find(std::string("PK\1\2", 4));
    ASSERT_NE(local, std::string::npos);
    ASSERT_NE(central, std::string::npos);
    put(local + (field == ZipField::Crc ? 14 : 22));
    put(central + (field == ZipField::Crc ? 16 : 24));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

/** Gives the entries named `from` the name bytes `to` (as long as `from`), in the local headers
    and the directory, and sets or clears their UTF-8 flag: names a zip tool never writes.  */
inline void rename_entry_bytes(const std::filesystem::path& path, const std::string& from, const std::string& to,
                               bool utf8_flag)
{
    ASSERT_EQ(from.size(), to.size());
    std::string bytes;
    {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Local header: flags at 6, name length at 26, name at 30. Directory record: 8, 28, 46.
    for (const auto& [signature, flags_at, length_at, name_at] :
         {std::tuple{std::string("PK\3\4", 4), 6, 26, 30}, std::tuple{std::string("PK\1\2", 4), 8, 28, 46}}) {
        for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
            const std::size_t length = static_cast<unsigned char>(bytes[at + length_at]) |
                                       (static_cast<unsigned char>(bytes[at + length_at + 1]) << 8);
            if (bytes.compare(at + name_at, length, from) != 0) continue;
            bytes.replace(at + name_at, length, to);
            auto& high = bytes[at + flags_at + 1];  // bit 11 of the flags: the name is UTF-8
            high = static_cast<char>(utf8_flag ? (high | 0x08) : (high & ~0x08));
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace tavrilen::app::cloud::testing
