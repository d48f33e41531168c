#include "secrets/secrets.hpp"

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

}  // namespace

Result<std::optional<SecretBytes>> Keychain::read(std::string_view name) {
    if (auto ok = entry(); !ok) return std::unexpected(ok.error());
    const std::string account(name);
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(
        schema(), nullptr, &error, "service", service.data(), "account", account.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error("secrets.read", error));
    if (password == nullptr) return std::optional<SecretBytes>{};
    auto value = decode(password);
    secret_password_free(password);  // wipes the text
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
    // False without an error means there was nothing to delete.
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.data(), "account",
                               account.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error("secrets.delete", error));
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

Result<StoredKey> inspect_key(SecretStore& store, std::string_view name) {
    auto value = store.read(name);
    if (!value) return std::unexpected(value.error());
    StoredKey out;
    if (!*value) return out;
    // The buffer wipes its whole capacity when it goes.
    if ((*value)->size() != Key::size()) {
        out.state = KeyState::Damaged;
        return out;
    }
    out.state = KeyState::Present;
    out.key = Key(ByteView((*value)->data(), (*value)->size()));
    return out;
}

Result<std::optional<Key>> read_key(SecretStore& store, std::string_view name) {
    auto stored = inspect_key(store, name);
    if (!stored) return std::unexpected(stored.error());
    if (stored->state != KeyState::Present) return std::optional<Key>{};
    return std::optional<Key>(stored->key);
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
