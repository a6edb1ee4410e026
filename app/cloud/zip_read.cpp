// Placeholder bodies until the zip reader lands; the interface above is final.
#include "app/cloud/zip_read.h"

namespace tavrilen::app::cloud {

namespace {
constexpr std::string_view kNoZipYet = "comando ainda nao disponivel nesta versao";
}

struct ZipReader::Impl {};

bool is_audio_file(std::string_view) { return false; }

bool is_plain_file_name(std::string_view name) noexcept
{
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

Result<ZipCheck> check_upload_zip(const std::filesystem::path&) { return Error{std::string(kNoZipYet)}; }

ZipReader::ZipReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

Result<ZipReader> ZipReader::open(const std::filesystem::path&) { return Error{std::string(kNoZipYet)}; }

Result<void> ZipReader::unpack(const ZipCheckEntry&, const std::filesystem::path&) { return Error{std::string(kNoZipYet)}; }

}  // namespace tavrilen::app::cloud
