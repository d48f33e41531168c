// Long-lived secrets live in the system keychain, never in files. Every area
// reaches them through `SecretStore`; values are stored as unpadded base64url
// so any bytes fit a password text.
#pragma once

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "secret.hpp"

namespace ridez_desktop::secrets {

using kovra_ridez_core::ByteView;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
using kovra_ridez_core::SecretBytes;

// Error texts are translated user texts.
template <class T>
using Result = std::expected<T, std::string>;

inline constexpr std::string_view service = "com.dalvem.kovra.ridez";

class SecretStore {
  public:
    virtual ~SecretStore() = default;
    // Absent only when the item does not exist; an item that exists but
    // cannot be read (a locked keychain) is an error, and so is a stored text
    // that is not base64url.
    virtual Result<std::optional<SecretBytes>> read(std::string_view name) = 0;
    virtual Result<void> write(std::string_view name, ByteView value) = 0;
    // Deleting an item that does not exist succeeds.
    virtual Result<void> remove(std::string_view name) = 0;
    // The item's stored text as it is, not decoded: what tells a damaged item
    // from a good one and lets it be kept. The default encodes what `read`
    // gives, for stores that never hold a damaged item.
    virtual Result<std::optional<SecretBytes>> read_stored(std::string_view name);
};

// The Secret Service (libsecret): a password item per name, with the
// attributes service and account.
class Keychain final : public SecretStore {
  public:
    Result<std::optional<SecretBytes>> read(std::string_view name) override;
    Result<void> write(std::string_view name, ByteView value) override;
    Result<void> remove(std::string_view name) override;
    Result<std::optional<SecretBytes>> read_stored(std::string_view name) override;
};

// For tests and for runs without a keychain: items kept in memory, already as
// their stored base64url texts so damaged items can be planted.
class MemoryStore final : public SecretStore {
  public:
    Result<std::optional<SecretBytes>> read(std::string_view name) override;
    Result<void> write(std::string_view name, ByteView value) override;
    Result<void> remove(std::string_view name) override;
    Result<std::optional<SecretBytes>> read_stored(std::string_view name) override;

    // The stored text of an item, as a keychain viewer would show it.
    std::optional<std::string> stored_text(std::string_view name) const;
    void set_stored_text(std::string_view name, std::string text);
    // Makes every later operation fail with this platform text.
    void fail_with(std::optional<std::string> error);

  private:
    mutable std::mutex mutex_;
    std::map<std::string, SecretBytes, std::less<>> items_;
    std::optional<std::string> error_;
};

enum class ItemState { Absent, Present, Damaged };

struct StoredItem {
    ItemState state = ItemState::Absent;
    // The value when Present; the stored text when Damaged.
    SecretBytes value;
};

// Reads an item and says whether it is absent, present, or damaged (a stored
// text that is not base64url); only a failure of the store is an error.
Result<StoredItem> inspect(SecretStore& store, std::string_view name);

using KeyState = ItemState;

struct StoredKey {
    KeyState state = KeyState::Absent;
    Key key;  // meaningful when Present
};

// Reads an item that should hold a 32-byte key and says whether it is absent,
// present, or damaged (not base64url, or another length).
Result<StoredKey> inspect_key(SecretStore& store, std::string_view name);

// A 32-byte key, or none for an absent item or one of another length.
Result<std::optional<Key>> read_key(SecretStore& store, std::string_view name);

// `read_key` for an item that the caller replaces with a new key when there is
// none ("index-key"): a damaged item is first copied to the first free name of
// "<name>.damaged.1", "<name>.damaged.2"... and then reads as absent, so what
// was sealed under it stays recoverable. The copy holds the item's value, or
// the bytes of its stored text when that was not base64url. When the copy
// cannot be made, the store's error is returned and the item is left alone.
Result<std::optional<Key>> read_key_keeping_damaged(SecretStore& store, std::string_view name);

namespace item {
inline constexpr std::string_view device = "device";
inline constexpr std::string_view app_session = "app-session";
inline constexpr std::string_view index_key = "index-key";
// The account id is written in canonical lower-case UUID text, so one
// account always maps to one item whatever case its id arrived in.
std::string account_key(const Id& account);
std::string recovery_wrap(const Id& account);
}  // namespace item

}  // namespace ridez_desktop::secrets
