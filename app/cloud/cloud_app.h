// The cloud store's view of the running application: where nuvem.json lives, the credential
// store, the page's events, the dialogs, the transfer cancel flag and the settings. Start-up
// builds one and hands it to the router's cloud seam; tools and tests build their own.
//
// Design note
//   Every command body runs on the shell's blocking pool, reads the account afresh (no cache,
//   no lock: the last writer of nuvem.json wins) and sends each request on a new connection.
//   Secrets (token, codes, verifier, state, tickets) live only in the credential store and in
//   the locals of one body; nothing here logs them.  [any]
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/cloud/request.h"
#include "platform/result.h"
#include "platform/secrets/secret_store.h"
#include "platform/shell/dialogs.h"
#include "platform/shell/events.h"

namespace tavrilen::app::cloud {

/** The cloud service's base address in this version; fixed at run time.  */
inline constexpr std::string_view kDefaultCloudServer = "https://nuvem.tavrilen.app";
/** The identity provider's authorization endpoint of the Google sign-in.  */
inline constexpr std::string_view kGoogleAuthorizationEndpoint = "https://accounts.google.com/o/oauth2/v2/auth";

inline constexpr std::uint64_t kDefaultSectionsZipCap = 99'614'720;

struct CloudSettings {
    /** default_cloud_server (tests point it at the stand-in).  */
    std::string default_cloud_server{kDefaultCloudServer};
    std::string google_authorization_endpoint{kGoogleAuthorizationEndpoint};
    AgentSettings agent;
    /** How long the Google sign-in waits for the browser, and its polling step.  */
    std::chrono::milliseconds google_wait{300'000};
    std::chrono::milliseconds google_poll{150};
    /** The program that opens addresses in the browser, given the address as its one argument.  */
    std::string browser_program = "xdg-open";
    /** The largest file sent in one request, and the size of each part of a larger one.  */
    std::uint64_t upload_part_bytes = 67'108'864;
    /** The section analysis: the wait before each question about a job, and how long after
        the job was created its answer may still be awaited.  */
    std::chrono::milliseconds sections_poll{3'000};
    std::chrono::milliseconds sections_deadline{1'200'000};
    /** The largest section-analysis zip that is sent (95 MiB); one of exactly this size goes.  */
    std::uint64_t sections_zip_cap = kDefaultSectionsZipCap;
};

struct CloudApp {
    /** The shell's per-application data folder (not created), or the shell's error.  */
    std::function<Result<std::filesystem::path>()> app_data_folder;
    std::shared_ptr<platform::SecretStore> secrets;
    std::shared_ptr<platform::EventSink> events;
    std::shared_ptr<platform::DialogProvider> dialogs;
    /** The transfer cancel flag, raised by cloud_cancel and cleared when an upload starts.  */
    std::atomic<bool>* cancel = nullptr;
    CloudSettings settings;

    [[nodiscard]] Agent agent() const { return Agent(settings.agent); }
};

}  // namespace tavrilen::app::cloud

namespace tavrilen::app::cloud {

/** The program's cloud store: the desktop keyring, or the test store named by the test setting
    TAVRILEN_TEST_SECRETS ("file:PATH"); the other parts as given.  [main] */
[[nodiscard]] std::shared_ptr<CloudApp> desktop_cloud_app(std::function<Result<std::filesystem::path>()> app_data_folder,
                                                           std::shared_ptr<platform::EventSink> events,
                                                           std::shared_ptr<platform::DialogProvider> dialogs,
                                                           std::atomic<bool>* cancel);

}  // namespace tavrilen::app::cloud
