#include "secrets/secrets.hpp"

// The D-Bus path calls tell a locked item from a missing one; libsecret marks
// them as open to change, yet they are part of every release since 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"

namespace ridez_desktop::secrets {

namespace core = kovra_ridez_core;

namespace {

std::string error_text(std::string_view key, std::string_view detail) {
    return i18n::tf(key, {{"error", detail}});
}

// The stored text of a value; the encoder's own copy is wiped by the caller.
std::string encode(ByteView value) {
    return b64::encode(value);
}

// Decoded bytes of a stored text, or none when the text is not base64url.
std::optional<SecretBytes> decode(std::string_view text) {
    auto bytes = b64::decode(text);
    if (!bytes) return std::nullopt;
    SecretBytes out(bytes->begin(), bytes->end());
    core::wipe(bytes->data(), bytes->size());
    return out;
}

// Copies of one damaged item kept before giving up rather than replacing one.
constexpr unsigned max_kept_copies = 1000;

void wipe_string(std::string& s) {
    core::wipe(s.data(), s.size());
    s.clear();
}

// A damaged item is reported, never taken for absent: callers that make a new
// value when an item is absent would otherwise write over it.
std::string damaged_text() {
    return error_text("secrets.read", "the stored value is not valid base64url");
}

const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.dalvem.kovra.ridez.Item",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// `entry`: a connection to the Secret Service, or the "unreachable" text.
Result<void> entry() {
    GError* error = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (svc == nullptr) {
        std::string text =
            error_text("secrets.unreachable", error ? error->message : "no Secret Service");
        if (error) g_error_free(error);
        return std::unexpected(std::move(text));
    }
    g_object_unref(svc);
    return {};
}

std::string take_error(std::string_view key, GError* error) {
    std::string text = error_text(key, error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return text;
}

constexpr std::string_view locked_detail = "the keychain is locked";

// Whether an item of that name is there, locked or not. A lookup or a delete
// that finds only a locked item which could not be unlocked (the prompt was
// dismissed, or none could be shown) answers as if there were no item, without
// an error; this tells the two apart. Gives the detail text of the failure:
// empty when there is no such item.
Result<std::string> still_there(const std::string& account, std::string_view key) {
    GError* error = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (svc == nullptr) return std::unexpected(take_error(key, error));
    GHashTable* attributes = secret_attributes_build(schema(), "service", service.data(), "account",
                                                     account.c_str(), nullptr);
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    const gboolean searched = secret_service_search_for_dbus_paths_sync(
        svc, schema(), attributes, nullptr, &unlocked, &locked, &error);
    g_hash_table_unref(attributes);
    g_object_unref(svc);
    std::string detail;
    if (searched && error == nullptr) {
        if (locked != nullptr && locked[0] != nullptr)
            detail = locked_detail;
        else if (unlocked != nullptr && unlocked[0] != nullptr)
            detail = "the item could not be read";
    }
    g_strfreev(unlocked);
    g_strfreev(locked);
    if (!searched || error != nullptr) return std::unexpected(take_error(key, error));
    return detail;
}

}  // namespace

Result<std::optional<SecretBytes>> SecretStore::read_stored(std::string_view name) {
    auto value = read(name);
    if (!value) return std::unexpected(value.error());
    if (!*value) return std::optional<SecretBytes>{};
    std::string text = encode(**value);
    SecretBytes out(text.begin(), text.end());
    wipe_string(text);
    return out;
}

Result<std::optional<SecretBytes>> Keychain::read_stored(std::string_view name) {
    if (auto ok = entry(); !ok) return std::unexpected(ok.error());
    const std::string account(name);
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(
        schema(), nullptr, &error, "service", service.data(), "account", account.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error("secrets.read", error));
    if (password == nullptr) {
        // Nothing came back: absent only when there truly is no such item.
        auto there = still_there(account, "secrets.read");
        if (!there) return std::unexpected(there.error());
        if (!there->empty()) return std::unexpected(error_text("secrets.read", *there));
        return std::optional<SecretBytes>{};
    }
    const std::string_view text(password);
    SecretBytes out(text.begin(), text.end());
    secret_password_free(password);  // wipes the text
    return std::optional<SecretBytes>(std::move(out));
}

Result<std::optional<SecretBytes>> Keychain::read(std::string_view name) {
    auto stored = read_stored(name);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::optional<SecretBytes>{};
    auto value = decode(
        std::string_view(reinterpret_cast<const char*>((*stored)->data()), (*stored)->size()));
    if (!value) return std::unexpected(damaged_text());
    return value;
}

Result<void> Keychain::write(std::string_view name, ByteView value) {
    if (auto ok = entry(); !ok) return std::unexpected(ok.error());
    const std::string account(name);
    const std::string label = std::string(service) + " " + account;
    std::string text = encode(value);
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr, &error,
        "service", service.data(), "account", account.c_str(), nullptr);
    wipe_string(text);
    if (!stored || error != nullptr) return std::unexpected(take_error("secrets.write", error));
    return {};
}

Result<void> Keychain::remove(std::string_view name) {
    if (auto ok = entry(); !ok) return std::unexpected(ok.error());
    const std::string account(name);
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(
        schema(), nullptr, &error, "service", service.data(), "account", account.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error("secrets.delete", error));
    if (removed) return {};
    // False without an error: nothing to delete, or a locked item left in place.
    auto there = still_there(account, "secrets.delete");
    if (!there) return std::unexpected(there.error());
    if (!there->empty()) return std::unexpected(error_text("secrets.delete", *there));
    return {};
}

Result<std::optional<SecretBytes>> MemoryStore::read(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(error_text("secrets.read", *error_));
    auto it = items_.find(name);
    if (it == items_.end()) return std::optional<SecretBytes>{};
    auto value = decode(
        std::string_view(reinterpret_cast<const char*>(it->second.data()), it->second.size()));
    if (!value) return std::unexpected(damaged_text());
    return value;
}

Result<std::optional<SecretBytes>> MemoryStore::read_stored(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(error_text("secrets.read", *error_));
    auto it = items_.find(name);
    if (it == items_.end()) return std::optional<SecretBytes>{};
    return std::optional<SecretBytes>(it->second);
}

Result<void> MemoryStore::write(std::string_view name, ByteView value) {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(error_text("secrets.write", *error_));
    std::string text = encode(value);
    items_[std::string(name)] = SecretBytes(text.begin(), text.end());
    wipe_string(text);
    return {};
}

Result<void> MemoryStore::remove(std::string_view name) {
    std::lock_guard lock(mutex_);
    if (error_) return std::unexpected(error_text("secrets.delete", *error_));
    if (auto it = items_.find(name); it != items_.end()) items_.erase(it);
    return {};
}

std::optional<std::string> MemoryStore::stored_text(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(name);
    if (it == items_.end()) return std::nullopt;
    return std::string(it->second.begin(), it->second.end());
}

void MemoryStore::set_stored_text(std::string_view name, std::string text) {
    std::lock_guard lock(mutex_);
    items_[std::string(name)] = SecretBytes(text.begin(), text.end());
    wipe_string(text);
}

void MemoryStore::fail_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
}

Result<StoredItem> inspect(SecretStore& store, std::string_view name) {
    auto stored = store.read_stored(name);
    if (!stored) return std::unexpected(stored.error());
    StoredItem out;
    if (!*stored) return out;
    auto value = decode(
        std::string_view(reinterpret_cast<const char*>((*stored)->data()), (*stored)->size()));
    if (!value) {
        out.state = ItemState::Damaged;
        out.value = std::move(**stored);
        return out;
    }
    out.state = ItemState::Present;
    out.value = std::move(*value);
    return out;
}

Result<StoredKey> inspect_key(SecretStore& store, std::string_view name) {
    auto item = inspect(store, name);
    if (!item) return std::unexpected(item.error());
    StoredKey out;
    out.state = item->state;
    // The buffer wipes its whole capacity when it goes.
    if (item->state == ItemState::Present) {
        if (item->value.size() == Key::size())
            out.key = Key(ByteView(item->value.data(), item->value.size()));
        else
            out.state = KeyState::Damaged;
    }
    return out;
}

Result<std::optional<Key>> read_key(SecretStore& store, std::string_view name) {
    auto value = store.read(name);
    if (!value) return std::unexpected(value.error());
    // The buffer wipes its whole capacity when it goes.
    if (!*value || (*value)->size() != Key::size()) return std::optional<Key>{};
    return std::optional<Key>(Key(ByteView((*value)->data(), (*value)->size())));
}

Result<std::optional<Key>> read_key_keeping_damaged(SecretStore& store, std::string_view name) {
    auto item = inspect(store, name);
    if (!item) return std::unexpected(item.error());
    if (item->state == ItemState::Absent) return std::optional<Key>{};
    if (item->state == ItemState::Present && item->value.size() == Key::size())
        return std::optional<Key>(Key(ByteView(item->value.data(), item->value.size())));

    for (unsigned n = 1; n <= max_kept_copies; ++n) {
        const std::string copy = std::string(name) + ".damaged." + std::to_string(n);
        auto taken = store.read_stored(copy);
        if (!taken) return std::unexpected(taken.error());
        if (*taken) continue;
        if (auto kept = store.write(copy, item->value); !kept) return std::unexpected(kept.error());
        return std::optional<Key>{};
    }
    return std::unexpected(error_text("secrets.write", "no free name to keep the damaged item"));
}

namespace item {
std::string account_key(const Id& account) {
    return "account-key." + b64::uuid(account);
}
std::string recovery_wrap(const Id& account) {
    return "recovery-wrap." + b64::uuid(account);
}
}  // namespace item

}  // namespace ridez_desktop::secrets
