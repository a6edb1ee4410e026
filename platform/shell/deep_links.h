// Deep links on Linux: the "tavrilen" URL scheme registered with the desktop, and the hand-off
// of opened links from a second start of the program to the one already running.
//
// Registration: a "tavrilen.desktop" file in the user's applications folder
// ($XDG_DATA_HOME/applications, else ~/.local/share/applications) naming the program with "%u"
// and the MIME type "x-scheme-handler/tavrilen"; it becomes the scheme's handler through
// "xdg-mime default" only when no program handles the scheme yet.
//
// Hand-off: the running program listens on a Unix socket in $XDG_RUNTIME_DIR (else a private
// folder under the temporary folder); a second start connects, writes its links as one JSON
// array and ends. Only connections from the same user are read, at most kMaxHandOffBytes each.
//   [any]
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/result.h"

namespace tavrilen::platform {

inline constexpr std::string_view kUrlScheme = "tavrilen";
inline constexpr std::size_t kMaxHandOffBytes = 64 * 1024;

/** The text of tavrilen.desktop for the program at `exe`.  [any] */
[[nodiscard]] std::string desktop_entry_text(const std::filesystem::path& exe);

/** Writes tavrilen.desktop into `applications` and, when `xdg_mime` reports no handler of the
    scheme, makes it the handler. `xdg_mime` is the program run for "xdg-mime".  [any] */
[[nodiscard]] Result<void> register_url_scheme(const std::filesystem::path& exe,
                                               const std::filesystem::path& applications,
                                               const std::string& xdg_mime = "xdg-mime");

/** The user's applications folder.  [any] */
[[nodiscard]] std::filesystem::path user_applications_folder();

/** Where the running program listens for hand-offs.  [any] */
[[nodiscard]] std::filesystem::path hand_off_socket_path();

/** Gives `payload` to the program listening at `socket`; false when none listens.  [any] */
[[nodiscard]] bool hand_off_links(const std::filesystem::path& socket, std::string_view payload);

/** Listens at `socket` and calls `on_links` with every payload handed over, on its own thread.
    A socket file left by a program that ended is replaced.  */
class LinkListener {
public:
    static Result<std::unique_ptr<LinkListener>> start(std::filesystem::path socket,
                                                       std::function<void(std::string payload)> on_links);
    ~LinkListener();
    LinkListener(const LinkListener&) = delete;
    LinkListener& operator=(const LinkListener&) = delete;

private:
    LinkListener() = default;
    void loop();

    std::filesystem::path socket_;
    std::function<void(std::string)> on_links_;
    int fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace tavrilen::platform
