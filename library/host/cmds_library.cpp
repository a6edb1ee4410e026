/*
 * Changes the songs folder, the role words and the guide language, and reads the library again on
 * request. The three changes go into the config first, are saved, and only then reach the running
 * state. A new folder, new words and a refresh share the same ending: reload_library, then
 * rebuild_player_list, so the player's rows are made after the library is current. New role words
 * pass role_rules_problems first, so a refused set leaves the config and the library as they were.
 */
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/host/engine.h"
#include "library/host/handlers.h"
#include "library/host/library.h"
#include "library/song/text_fold.h"
#include "library/song/text_trim.h"
#include "platform/join_texts.h"

namespace tavrilen::library {

namespace {

/** "~" and "~/x" as the home folder and x under it (the way a folder is written on Linux); any
    other text, and any text when HOME is not set, as it is.  */
std::filesystem::path home_expanded(std::string_view text)
{
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset; otherwise "~/x" would turn into the relative path "x".
    if (home == nullptr || *home == '\0') return std::filesystem::path(std::string(text));
    if (text == "~") return std::filesystem::path(home);
    if (text.starts_with("~/")) return std::filesystem::path(home) / std::string(text.substr(2));
    return std::filesystem::path(std::string(text));
}

}  // namespace

std::optional<std::string> role_rules_problems(const RoleRules& rules)
{
    std::vector<std::string> problems;
    const std::array<std::pair<const std::vector<std::string>*, std::string_view>, 3> lists{{
        {&rules.click, "clique"},
        {&rules.guide_pt, "guia em portugues"},
        {&rules.guide_en, "guia em ingles"},
    }};
    for (const auto& [terms, label] : lists) {
        for (const std::string& t : *terms) {
            if (fold_text(t).empty()) {
                problems.push_back("a lista de nomes de " + std::string(label) + " tem um termo vazio");
                // One message per list is enough, however many of its terms fold to nothing.
                break;
            }
        }
    }
    for (const std::string& pt : rules.guide_pt) {
        // Terms are compared folded, so two spellings that fold alike clash. A term folding to
        // empty in both guide lists gives three messages: one per list and one for the clash.
        const std::string folded = fold_text(pt);
        for (const std::string& en : rules.guide_en) {
            if (fold_text(en) == folded) {
                problems.push_back("'" + pt + "' esta nas listas de guia em portugues e em ingles ao mesmo tempo");
                break;
            }
        }
    }
    if (problems.empty()) return std::nullopt;
    return platform::join_texts(problems, "; ");
}

HostOutcome handle_cmd(HostState& s, cmd::SetRoot& c)
{
    s.config.root = home_expanded(trim_white_space(c.root));
    save_host_config(s);
    reload_library(s);
    rebuild_player_list(s);
    // The folder is already saved here, so one that can't be read stays the configured root and
    // the answer carries the library's error.
    if (s.library_error) return Error{*s.library_error};
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::SetRules& c)
{
    if (auto problems = role_rules_problems(c.rules)) return Error{std::move(*problems)};
    s.config.rules = std::move(c.rules);
    save_host_config(s);
    reload_library(s);
    rebuild_player_list(s);
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::SetLanguage& c)
{
    s.config.language = c.lang;
    save_host_config(s);
    // Without a player or an engine the language is only stored.
    if (s.player && s.engine) set_guide_language(*s.player, *s.engine, c.lang);
    return HostReply{ReplyOk{}};
}

HostOutcome handle_cmd(HostState& s, cmd::Refresh&)
{
    reload_library(s);
    rebuild_player_list(s);
    return HostReply{ReplyOk{}};
}

}  // namespace tavrilen::library
