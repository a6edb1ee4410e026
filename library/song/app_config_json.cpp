/*
 * Maps the configuration records to JSON through tables that tie each key to a member, a reader
 * and a rule for when the key is absent. The tables nest: the application's record uses the
 * readers for role words and recording settings, and the latter uses the one for the input device.
 * Each table is a function-local static, built on first use, so none depends on the start-up order
 * of other sources.
 */
#include "library/song/app_config_json.h"

#include "platform/json/document.h"
#include "platform/json/record.h"

namespace tavrilen::library {

namespace {

using json::field;
using json::Sort;

// All three word lists are marked required, although AppConfig marks the rules as a whole
// defaulted: a file may leave "rules" out and keep the default words.
const json::RecordSpec<RoleRules>& role_rules_spec()
{
    static const auto words = json::list_of(json::read_string);
    static const json::RecordSpec<RoleRules> spec{
        "struct RoleRules",
        {
            field("click", Sort::required, &RoleRules::click, words),
            field("guide_pt", Sort::required, &RoleRules::guide_pt, words),
            field("guide_en", Sort::required, &RoleRules::guide_en, words),
        }};
    return spec;
}

const json::RecordSpec<InputDevice>& input_device_spec()
{
    static const json::RecordSpec<InputDevice> spec{
        "struct InputDevice",
        {
            field("backend", Sort::required, &InputDevice::backend, read_backend),
            field("name", Sort::required, &InputDevice::name, json::read_string),
            field("id", Sort::required, &InputDevice::id, json::read_string),
            field("channels", Sort::defaulted, &InputDevice::channels, json::read_u16),
        }};
    return spec;
}

const json::RecordSpec<RecordSettings>& record_settings_spec()
{
    static const json::RecordSpec<RecordSettings> spec{
        "struct RecordSettings",
        {
            field("input", Sort::defaulted_optional, &RecordSettings::input, read_input_device),
            field("channels", Sort::defaulted, &RecordSettings::channels, json::list_of(json::read_u64)),
            field("offset_ms", Sort::defaulted, &RecordSettings::offset_ms, json::read_f64),
        }};
    return spec;
}

// Takes the text as a path without looking at the disk, so a songs folder that is currently absent
// still loads.
Result<std::filesystem::path> read_root(const json::Value& v)
{
    auto text = json::read_string(v);
    if (!text) return std::move(text).error();
    return std::filesystem::path(std::move(text).value());
}

// Adapts engine_settings_from_json to the reader signature; the dialect is not passed on. The
// result is already optional, like the member, which is why the field is `defaulted` and not
// `defaulted_optional`.
Result<std::optional<engine::EngineSettings>> read_engine(const json::Value& v, json::Dialect)
{
    return engine_settings_from_json(v);
}

// Only "version" is required; a file with nothing else gets the AppConfig defaults, such as
// Portuguese and no root. Any u32 is read here as a version, and newer ones are refused earlier,
// in parse_config_text.
const json::RecordSpec<AppConfig>& app_config_spec()
{
    static const json::RecordSpec<AppConfig> spec{
        "struct AppConfig",
        {
            field("version", Sort::required, &AppConfig::version, json::read_u32),
            field("root", Sort::defaulted_optional, &AppConfig::root, read_root),
            field("rules", Sort::defaulted, &AppConfig::rules, read_role_rules),
            field("language", Sort::defaulted, &AppConfig::language, read_lang),
            field("engine", Sort::defaulted, &AppConfig::engine, read_engine),
            field("record", Sort::defaulted, &AppConfig::record, read_record_settings),
        }};
    return spec;
}

}  // namespace

Result<RoleRules> read_role_rules(const json::Value& v, json::Dialect d)
{
    return json::document_order(role_rules_spec())(v, d);
}

Result<InputDevice> read_input_device(const json::Value& v, json::Dialect d)
{
    return json::document_order(input_device_spec())(v, d);
}

Result<RecordSettings> read_record_settings(const json::Value& v, json::Dialect d)
{
    // A "record" object without "channels" records channel 0; the default RecordSettings (no
    // "record" key at all) has no channels.
    RecordSettings start;
    start.channels = {0};
    // Both forms of a record start from the prepared value: {"offset_ms": 12.5} gives channel 0,
    // offset 12.5 and no input. Moving the channel into the RecordSettings defaults would also
    // change configurations with no "record" key.
    if (v.is_object() || v.is_array()) return record_settings_spec().read(v, d, std::move(start));
    return record_settings_spec().read(v, d);
}

Result<AppConfig> read_app_config_value(const json::Value& v, json::Dialect d)
{
    return json::document_order(app_config_spec())(v, d);
}

}  // namespace tavrilen::library
