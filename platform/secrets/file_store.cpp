/*
 * Keeps secrets as entries of one JSON document on disk, and turns a setting string into a store.
 * Each operation locks the mutex, loads the document afresh and scans its entries for the key;
 * store and remove then build a new array and have save rewrite the whole file. Nothing is cached
 * between calls, so the file is the only state besides the lock. The mutex belongs to one object
 * and orders only the calls made through it.
 */
#include <mutex>

#include "platform/atomic_file.h"
#include "platform/json/parse.h"
#include "platform/json/print.h"
#include "platform/read_file.h"
#include "platform/secrets/secret_store.h"
#include "platform/utf8.h"

namespace tavrilen::platform {

namespace {

/** The largest store file read: a few accounts' entries take a few KB.  */
constexpr std::uint64_t kStoreFileLimit = std::uint64_t{1} << 20;

// {"entries": [{"secret": ..., "service": ..., "user": ...}, ...]}
class FileStore final : public SecretStore {
public:
    explicit FileStore(std::filesystem::path file) : file_(std::move(file)) {}

    Result<std::string> read(const SecretKey& key) override
    {
        std::lock_guard lock(mutex_);
        auto entries = load();
        if (!entries) return std::move(entries).error();
        for (const json::Value& e : *entries) {
            if (matches(e, key)) {
                // The first matching entry decides. If its secret is absent or not a string, the
                // caller gets the encoding error, not the "no entry" text.
                const json::Value* s = field(e, "secret");
                if (s == nullptr || !s->is_string()) return Error{"Data is not UTF-8 encoded"};
                return s->get<std::string>();
            }
        }
        return Error{std::string(kNoEntryText)};
    }

    Result<void> store(const SecretKey& key, std::string_view secret) override
    {
        std::lock_guard lock(mutex_);
        // Checked before loading, so a bad secret leaves the file untouched.
        if (!is_valid_utf8(secret)) return Error{"Data is not UTF-8 encoded"};
        auto entries = load();
        // Stopping here keeps a damaged or unreadable file from being replaced by one that holds
        // just the new entry.
        if (!entries) return std::move(entries).error();
        json::Value kept = json::Value::array();
        for (json::Value& e : *entries) {
            // Drops every entry with this key, so duplicates shrink to the one appended below.
            // Elements that don't match, even malformed ones, are carried over.
            if (!matches(e, key)) kept.push_back(std::move(e));
        }
        json::Value entry = json::Value::object();
        entry["service"] = key.service;
        entry["user"] = key.user;
        entry["secret"] = std::string(secret);
        kept.push_back(std::move(entry));
        return save(std::move(kept));
    }

    Result<void> remove(const SecretKey& key) override
    {
        std::lock_guard lock(mutex_);
        auto entries = load();
        if (!entries) return std::move(entries).error();
        json::Value kept = json::Value::array();
        bool found = false;
        for (json::Value& e : *entries) {
            if (matches(e, key)) {
                found = true;
            } else {
                kept.push_back(std::move(e));
            }
        }
        // Returns before save, so a failed removal doesn't rewrite the file.
        if (!found) return Error{std::string(kNoEntryText)};
        return save(std::move(kept));
    }

private:
    static const json::Value* field(const json::Value& e, const char* name)
    {
        if (!e.is_object()) return nullptr;
        auto it = e.find(name);
        return it == e.end() ? nullptr : &*it;
    }

    static bool matches(const json::Value& e, const SecretKey& key)
    {
        // An array element may be any JSON value. The null and is_string tests must precede
        // get_ref, which is asked for a string reference.
        const json::Value* s = field(e, "service");
        const json::Value* u = field(e, "user");
        return s != nullptr && u != nullptr && s->is_string() && u->is_string() &&
               s->get_ref<const std::string&>() == key.service && u->get_ref<const std::string&>() == key.user;
    }

    /** The entries; a missing file holds none.  */
    Result<json::Value> load() const
    {
        std::error_code ec;
        if (!std::filesystem::exists(file_, ec)) return json::Value::array();
        const auto text = read_file_bytes(file_, kStoreFileLimit);
        if (!text) return Error{"Platform secure storage failure: cannot read " + path_text(file_)};
        auto doc = json::parse(*text);
        // Each test guards the next one: {"entries": []} passes, while [] and {"entries": {}}
        // count as damaged.
        if (!doc || !doc->is_object() || !doc->contains("entries") || !(*doc)["entries"].is_array()) {
            return Error{"Platform secure storage failure: " + path_text(file_) + " is damaged"};
        }
        return std::move((*doc)["entries"]);
    }

    Result<void> save(json::Value entries) const
    {
        json::Value doc = json::Value::object();
        doc["entries"] = std::move(entries);
        // Mode 0600 is octal: the owner may read and write, others nothing.
        auto written = write_file_atomic(file_, json::to_pretty_text(doc), 0600);
        if (!written) return Error{"Platform secure storage failure: " + written.error().root_cause()};
        return ok();
    }

    std::filesystem::path file_;
    std::mutex mutex_;
};

}  // namespace

std::shared_ptr<SecretStore> make_file_store(std::filesystem::path file)
{
    return std::make_shared<FileStore>(std::move(file));
}

Result<std::shared_ptr<SecretStore>> secret_store_from_setting(std::string_view setting)
{
    if (setting.empty()) return make_keyring_store();
    // The prefix has 5 characters: "file:/tmp/s.json" gives the path "/tmp/s.json", while a bare
    // "file:" falls through to the error.
    if (setting.starts_with("file:") && setting.size() > 5) return make_file_store(std::string(setting.substr(5)));
    return Error{"cofre desconhecido: " + std::string(setting)};
}

}  // namespace tavrilen::platform
