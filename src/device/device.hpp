// This computer as a device of the account: its id and keys, kept in one
// keychain item, and the display name it travels under.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "manifest.hpp"
#include "secrets/secrets.hpp"
#include "share.hpp"

namespace ridez_desktop::device {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;
using kovra_ridez_core::Id;
using secrets::Result;

// The item "device": id (16), signing seed (32), receiving seed (32).
inline constexpr std::size_t item_size = 80;

struct DeviceIdentity {
    kovra_ridez_core::manifest::SigningIdentity signing;
    kovra_ridez_core::share::ReceivingKey receiving;
    Id id{};

    // None for an absent item, one of the wrong length, or one whose stored
    // text is not base64url; only a keychain failure is an error.
    static Result<std::optional<DeviceIdentity>> load(secrets::SecretStore& store);
    static Result<DeviceIdentity> load_or_create(secrets::SecretStore& store);
    static Result<void> forget(secrets::SecretStore& store);
};

inline constexpr std::size_t name_limit = 64;      // characters of this computer's name
inline constexpr std::size_t encoded_limit = 256;  // bytes of the byte form
// This computer's kind, a kind the page and the other devices know, and its
// name when the host gives none.
inline constexpr std::string_view this_kind = "linux";
inline constexpr std::string_view this_fallback = "Linux";

struct DeviceName {
    std::string k;  // kind
    std::string n;  // display name

    // This computer's name from the host's pretty name, else its host name.
    static DeviceName this_computer();
    // The same from a raw name (none when it could not be read).
    static DeviceName from_raw(std::optional<std::string> raw);

    // {"k":…,"n":…}, the name cut a whole character at a time to fit 256 bytes.
    Bytes encoded() const;
    // An object with text members k and n (others ignored), or an array [k, n].
    static std::optional<DeviceName> decode(ByteView bytes);

    friend bool operator==(const DeviceName&, const DeviceName&) = default;
};

// Drops control, zero-width and bidirectional formatting characters (invalid
// UTF-8 becomes U+FFFD), trims white space, keeps the first 64 characters.
std::string clean_name(std::string_view raw);

// The platform's computer name: PRETTY_HOSTNAME of a machine-info file, else
// the host name. The readers are parameters so tests can give their own.
std::optional<std::string> pretty_hostname(std::string_view machine_info);
std::optional<std::string> computer_name(
    const std::string& machine_info_path,
    const std::function<std::optional<std::string>()>& host_name);

}  // namespace ridez_desktop::device
