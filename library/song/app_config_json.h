// JSON forms of the configuration records (app_config.h).
//
//   AppConfig       version (required), root (text or null), rules, language, engine (null or
//                   the engine settings of engine_settings_json.h), record; only version is
//                   required, and only root and engine take null.
//   RoleRules       click, guide_pt, guide_en: lists of texts, all three required.
//   RecordSettings  input (null or InputDevice), channels (u64 list; [0] when the key is
//                   missing from a "record" object), offset_ms.
//   InputDevice     backend, name, id (required), channels (u16, 0).
//
// Errors name "struct AppConfig", "struct RoleRules", "struct RecordSettings", "struct
// InputDevice". Writers write every key in this order; they are templates over json::TextWriter
// and json::TreeWriter. A root that is not valid UTF-8 cannot be written.
#pragma once

#include "engine/settings.h"
#include "library/song/app_config.h"
#include "library/song/engine_settings_json.h"
#include "library/song/song_config_json.h"
#include "platform/json/read.h"
#include "platform/result.h"
#include "platform/utf8.h"

namespace tavrilen::library {

// ---- Readers  [any] -----------------------------------------------------------------------------

[[nodiscard]] Result<RoleRules> read_role_rules(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<InputDevice> read_input_device(const json::Value& v, json::Dialect d);
[[nodiscard]] Result<RecordSettings> read_record_settings(const json::Value& v, json::Dialect d);
/** The record alone: no version rule (see parse_config_text).  */
[[nodiscard]] Result<AppConfig> read_app_config_value(const json::Value& v, json::Dialect d);

// ---- Writers  [any] -----------------------------------------------------------------------------

template <class W>
void write_word_list(W& w, const std::vector<std::string>& words)
{
    w.begin_array();
    for (const auto& word : words) w.string(word);
    w.end_array();
}

template <class W>
void write_role_rules(W& w, const RoleRules& r)
{
    w.begin_object();
    w.key("click");
    write_word_list(w, r.click);
    w.key("guide_pt");
    write_word_list(w, r.guide_pt);
    w.key("guide_en");
    write_word_list(w, r.guide_en);
    w.end_object();
}

template <class W>
void write_input_device(W& w, const InputDevice& i)
{
    w.begin_object();
    w.str_field("backend", engine::backend_name(i.backend));
    w.str_field("name", i.name);
    w.str_field("id", i.id);
    w.u64_field("channels", i.channels);
    w.end_object();
}

template <class W>
void write_record_settings(W& w, const RecordSettings& r)
{
    w.begin_object();
    w.key("input");
    if (r.input) {
        write_input_device(w, *r.input);
    } else {
        w.null();
    }
    w.key("channels");
    w.begin_array();
    for (std::uint64_t c : r.channels) w.u64(c);
    w.end_array();
    w.f64_field("offset_ms", r.offset_ms);
    w.end_object();
}

/** Fails, writing nothing, with "path contains invalid UTF-8 characters" for a root that is not
    valid UTF-8.  */
template <class W>
[[nodiscard]] Result<void> write_app_config(W& w, const AppConfig& c)
{
    if (c.root && !platform::is_valid_utf8(c.root->native())) {
        return Error{"path contains invalid UTF-8 characters"};
    }
    w.begin_object();
    w.u64_field("version", c.version);
    if (c.root) {
        w.str_field("root", c.root->native());
    } else {
        w.null_field("root");
    }
    w.key("rules");
    write_role_rules(w, c.rules);
    w.key("language");
    write_lang(w, c.language);
    write_engine_settings_json(w, c.engine);
    w.key("record");
    write_record_settings(w, c.record);
    w.end_object();
    return ok();
}

}  // namespace tavrilen::library
