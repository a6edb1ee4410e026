// Open and save dialogs for files and folders, behind a small interface so that commands, the windowless
// bridge and tests choose who answers:
//
//   GtkDialogs (gtk_shell.h)  the system dialog, built and shown on the GTK main thread while the
//                             asking pool thread waits; several may be open at once
//   FixedDialogs              every dialog answers the same path or nothing (tests, the bridge's
//                             --pick, the window's TAVRILEN_TEST_PICK setting)
//
// Answers are paths as UTF-8 text; bytes that are not UTF-8 become U+FFFD.  [any]
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrilen::platform {

enum class DialogKind { folder, open_file, save_file };

/** What a dialog shows.  */
struct DialogRequest {
    DialogKind kind = DialogKind::open_file;
    std::string title;
    std::string filter_name;              // empty for folders
    std::vector<std::string> extensions;  // without the dot, matched in any case
    std::string proposed_name{};          // save_file: the file name offered at first
    friend bool operator==(const DialogRequest&, const DialogRequest&) = default;
};

/** Shows dialogs and waits for the user.  */
class DialogProvider {
public:
    virtual ~DialogProvider() = default;
    /** The chosen path, or none when the user cancels. Blocks the caller.  [pool thread] */
    virtual std::optional<std::string> pick(const DialogRequest& request) = 0;
};

/** Answers every dialog with one fixed path (or none) and records what was asked.  */
class FixedDialogs final : public DialogProvider {
public:
    explicit FixedDialogs(std::optional<std::string> answer) : answer_(std::move(answer)) {}
    std::optional<std::string> pick(const DialogRequest& request) override;
    /** The requests seen so far.  [any] */
    [[nodiscard]] std::vector<DialogRequest> requests() const;

private:
    std::optional<std::string> answer_;
    mutable std::mutex mutex_;
    std::vector<DialogRequest> requests_;
};

/** A file-system path's bytes as UTF-8 text, each ill-formed part replaced by U+FFFD.  [any] */
[[nodiscard]] std::string dialog_path_text(std::string_view path_bytes);

/** Glob patterns matching "*.ext" in any letter case ("mp3" -> "*.[mM][pP]3").  [any] */
[[nodiscard]] std::string any_case_pattern(std::string_view extension);

}  // namespace tavrilen::platform
