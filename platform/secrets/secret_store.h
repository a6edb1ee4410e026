// The desktop credential store: one secret text per (service, user) pair.
//
// On Linux the store is the Secret Service (libsecret, the desktop keyring): an item in the
// default collection with the attributes "service" and "username". A store kept in a private
// JSON file exists for tests only and is chosen by an explicit setting, never as a fallback when
// the keyring is missing: without a Secret Service, storing fails.
//
// Error texts (English, as the store reports them):
//   "No matching entry found in secure storage"
//   "Couldn't access platform secure storage: {system text}"   (no keyring, locked, refused)
//   "Platform secure storage failure: {system text}"           (anything else)
//   "Data is not UTF-8 encoded"
//
// Secrets never reach a log or an error text.  [any]
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrilen::platform {

inline constexpr std::string_view kNoEntryText = "No matching entry found in secure storage";

/** Which entry: the service name and the user name.  */
struct SecretKey {
    std::string service;
    std::string user;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    /** The stored secret; kNoEntryText when there is none.  [any] */
    [[nodiscard]] virtual Result<std::string> read(const SecretKey& key) = 0;
    /** Stores the secret, replacing an earlier one.  [any] */
    [[nodiscard]] virtual Result<void> store(const SecretKey& key, std::string_view secret) = 0;
    /** Deletes the entry; kNoEntryText when there was none.  [any] */
    [[nodiscard]] virtual Result<void> remove(const SecretKey& key) = 0;
};

/** The desktop keyring through libsecret.  */
[[nodiscard]] std::shared_ptr<SecretStore> make_keyring_store();

/** Test store: a 0600 JSON file holding the secrets as text, written atomically.  */
[[nodiscard]] std::shared_ptr<SecretStore> make_file_store(std::filesystem::path file);

/** The store a setting names: empty for the keyring, "file:PATH" for the test store. Anything
    else is refused with "cofre desconhecido: {setting}".  [any] */
[[nodiscard]] Result<std::shared_ptr<SecretStore>> secret_store_from_setting(std::string_view setting);

}  // namespace tavrilen::platform
