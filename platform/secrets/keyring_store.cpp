// The Secret Service through libsecret's synchronous calls, which run their own main context and
// so may be called from any thread.
#include <libsecret/secret.h>

#include <memory>

#include "platform/secrets/secret_store.h"
#include "platform/utf8.h"

namespace tavrilen::platform {

namespace {

const SecretSchema* schema()
{
    // SECRET_SCHEMA_DONT_MATCH_NAME: items made by other programs with the same attributes are
    // found too, as the Windows credential of the same target would be.
    static const SecretSchema s = {
        "app.tavrilen.player.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

struct ErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};

/** A GError in the store's English words. D-Bus and service failures mean the store could not
    be reached; the rest are failures of the store itself.  */
Error store_error(GError* raw)
{
    std::unique_ptr<GError, ErrorFree> e(raw);
    const std::string text = e->message != nullptr ? to_utf8_lossy(e->message) : "unknown error";
    const bool unreachable = e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR ||
                             (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED);
    return Error{(unreachable ? "Couldn't access platform secure storage: " : "Platform secure storage failure: ") +
                 text};
}

class KeyringStore final : public SecretStore {
public:
    Result<std::string> read(const SecretKey& key) override
    {
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", key.service.c_str(),
                                                    "username", key.user.c_str(), nullptr);
        if (error != nullptr) return store_error(error);
        if (secret == nullptr) return Error{std::string(kNoEntryText)};
        std::string out(secret);
        secret_password_free(secret);
        if (!is_valid_utf8(out)) return Error{"Data is not UTF-8 encoded"};
        return out;
    }

    Result<void> store(const SecretKey& key, std::string_view secret) override
    {
        const std::string text(secret);
        const std::string label = key.user + "." + key.service;
        GError* error = nullptr;
        const gboolean stored =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                                       &error, "service", key.service.c_str(), "username", key.user.c_str(), nullptr);
        if (error != nullptr) return store_error(error);
        if (!stored) return Error{"Platform secure storage failure: the keyring refused the item"};
        return ok();
    }

    Result<void> remove(const SecretKey& key) override
    {
        GError* error = nullptr;
        const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", key.service.c_str(),
                                                            "username", key.user.c_str(), nullptr);
        if (error != nullptr) return store_error(error);
        if (!removed) return Error{std::string(kNoEntryText)};
        return ok();
    }
};

}  // namespace

std::shared_ptr<SecretStore> make_keyring_store() { return std::make_shared<KeyringStore>(); }

}  // namespace tavrilen::platform
