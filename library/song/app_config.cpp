/*
 * Loads, checks and saves the configuration file. Loading goes from the file's bytes through a
 * size limit, a UTF-8 check, the JSON parser and a version check to the record reader, and the
 * first failure ends it with a message. Only the outer loading function turns such a failure into
 * defaults plus a warning. Saving makes the whole text first and then replaces the file through a
 * temporary one.
 */
#include "library/song/app_config.h"

#include <system_error>

#include "engine/data_folder.h"
#include "library/song/app_config_json.h"
#include "library/song/doc_files.h"
#include "library/song/doc_version.h"
#include "platform/json/parse.h"
#include "platform/json/text_writer.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

// "config.json" -> "config.json.tmp" / "config.json.bad": the extension "json" replaced.
fs::path with_extension(const fs::path& path, std::string_view extension)
{
    fs::path out = path;
    // A leading dot in `extension` is not doubled, so ".json.bad" and "json.bad" give the same
    // name.
    out.replace_extension(std::string(extension));
    return out;
}

}  // namespace

fs::path config_path() { return engine::data_folder() / "config.json"; }

platform::SizeSetting& config_file_limit()
{
    // Built on the first call and shared from then on; callers get a reference to this one object.
    static platform::SizeSetting setting(kConfigFileLimitVariable, kDefaultConfigFileLimit, platform::SizeUnit::mb);
    return setting;
}

Result<AppConfig> parse_config_text(std::string_view text, std::string_view path_text)
{
    auto tree = json::parse(text);
    if (!tree) return Error{std::string(path_text) + " esta corrompido: " + tree.error().message()};
    // The object form and the array form alike.
    if (const json::Value* found = document_version(*tree)) {
        const std::uint64_t version = found->get<std::uint64_t>();
        // Above the u32 range the reader refuses the file as invalid.
        if (version >= 2 && version <= 0xFFFFFFFFULL) {
            return Error{"a configuracao e de uma versao mais nova (" + std::to_string(version) +
                         ") que este programa entende (" + std::to_string(kAppConfigVersion) + ")"};
        }
    }
    auto cfg = read_app_config_value(*tree, json::Dialect::file);
    if (!cfg) return Error{"configuracao invalida: " + cfg.error().message()};
    return cfg;
}

Result<AppConfig> parse_config(const fs::path& path)
{
    const std::string shown = platform::path_text(path);
    auto bytes = read_file_bytes(path, config_file_limit().bytes());
    if (!bytes) return std::move(bytes).error().wrap("nao consegui ler " + shown);
    if (!platform::is_valid_utf8(*bytes)) {
        return Error{"o conteudo nao e texto UTF-8 valido"}.wrap("nao consegui ler " + shown);
    }
    return parse_config_text(*bytes, shown);
}

ConfigLoad load_config(const fs::path& path)
{
    std::error_code ec;
    (void)fs::status(path, ec);
    // A missing file sets the error code too, so a first start ends here with the defaults and no
    // warning.
    if (ec) return {};
    auto cfg = parse_config(path);
    if (cfg) return {std::move(cfg).value(), {}};

    const fs::path bad = with_extension(path, ".json.bad");
    const bool copied = copy_aside(path, bad).ok();
    // Only the outermost message is shown; the causes wrapped inside it are left out.
    std::string warning = cfg.error().chain().front() + ". Usando a configuracao padrao";
    if (copied) warning += "; a antiga foi guardada em " + platform::path_text(bad);
    return {AppConfig{}, {std::move(warning)}};
}

Result<std::string> config_text(const AppConfig& cfg)
{
    std::string out;
    json::TextWriter w(out, json::Layout::pretty);
    if (auto r = write_app_config(w, cfg); !r) return std::move(r).error();
    return out;
}

Result<void> save_config(const AppConfig& cfg, const fs::path& path)
{
    // A bare "config.json" has an empty parent, which create_directories would report as an error.
    // A folder that already exists is not an error.
    if (path.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return Error{ec.message()}.wrap("nao consegui criar " + quoted_path(path.parent_path()));
    }
    // Made before the file is touched, so a configuration that cannot be turned into text leaves
    // the old file as it was.
    auto text = config_text(cfg);
    if (!text) return std::move(text).error();
    return write_via_temp(path, with_extension(path, ".json.tmp"), *text, TempOnFailure::keep);
}

}  // namespace tavrilen::library
