/*
 * Answers dialog requests with a preset path while recording them, and turns file extensions into
 * glob patterns for any letter case.
 */
#include "platform/shell/dialogs.h"

#include <cctype>

#include "platform/utf8.h"

namespace tavrilen::platform {

std::optional<std::string> FixedDialogs::pick(const DialogRequest& request)
{
    {
        // Only the record needs the lock, as nothing here changes answer_ after construction.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    if (!answer_) return std::nullopt;
    return dialog_path_text(*answer_);
}

std::vector<DialogRequest> FixedDialogs::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string dialog_path_text(std::string_view path_bytes) { return to_utf8_lossy(path_bytes); }

std::string any_case_pattern(std::string_view extension)
{
    std::string out = "*.";
    for (const char c : extension) {
        // Bytes above 127 may be negative as char, which isalpha must not be given.
        const auto u = static_cast<unsigned char>(c);
        if (std::isalpha(u) != 0) {
            out += '[';
            out += static_cast<char>(std::tolower(u));
            out += static_cast<char>(std::toupper(u));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace tavrilen::platform
