// The account's identity keys, the server's view of the session, and the
// links of the account's device chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::wire {

// GET and PUT /v1/identity. The texts are kept exactly as sent: the session
// compares them with its own encoding of the derived keys.
struct IdentityBody {
    std::string signing_key;
    std::string receiving_key;
    std::string wrapped_signing_seed;
    std::string wrapped_receiving_seed;

    static json::ReadResult<IdentityBody> from_json(const json::Value& value);
    // Compact, keys in declaration order.
    kovra_ridez_core::Bytes to_bytes() const;
};

// GET /v1/session.
struct SessionInfo {
    std::string account;
    std::string username;
    std::string device;
    std::optional<bool> listed;

    static json::ReadResult<SessionInfo> from_json(const json::Value& value);
};

struct LinkJson {
    std::uint64_t seq = 0;
    std::string link;  // base64url

    static json::ReadResult<LinkJson> from_json(const json::Value& value);
    friend bool operator==(const LinkJson&, const LinkJson&) = default;
};

// GET /v1/devices.
struct DeviceLinks {
    std::vector<LinkJson> links;

    static json::ReadResult<DeviceLinks> from_json(const json::Value& value);
    // The decoded links in chain order; nothing unless the answer holds the
    // whole chain from its first link, without gaps, repeats or reordering.
    std::optional<std::vector<kovra_ridez_core::Bytes>> bytes() const;
};

}  // namespace ridez_desktop::wire
