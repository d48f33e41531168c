// Adding a device to an account with the help of an enrolled one. The new
// device publishes a request record and shows a pairing text; the enrolled
// device checks the record against the text, seals the account key to the new
// device and checks the signed challenge that comes back. The server carries
// every step but never holds the name key, so it can neither read the device
// name nor hand the new device an account key of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "error.hpp"
#include "manifest.hpp"
#include "prim/ed25519.hpp"
#include "prim/hash.hpp"
#include "secret.hpp"
#include "share.hpp"

namespace kovra_ridez_core::pairing {

inline constexpr std::size_t record_head_size = 1311;
inline constexpr std::size_t max_name = 256;
inline constexpr std::size_t text_size = 113;
inline constexpr std::size_t sealed_approval_size = 1200;
inline constexpr std::uint64_t max_ahead_ms = 60'000;
inline constexpr std::uint64_t max_behind_ms = 180'000;

// Text that holds a secret; wiped over its whole capacity when dropped.
using SecretText = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

using Challenge = std::array<std::uint8_t, 32>;

// The new device's side of one request.
struct Pending {
    Bytes record;
    SecretText text;  // "QELP1:" and the id, digest and name key
    std::string code;
    Id id{};
    prim::Digest digest{};
};

// What the pairing text names.
struct Scanned {
    Id id{};
    prim::Digest digest{};
    Key key;
};

// A request the enrolled device has checked.
struct Request {
    Bytes receiving_key;
    SecretBytes name;
    std::string code;
    Id account{};
    Id device{};
    prim::Ed25519Public signing_key{};
    std::uint64_t time = 0;
    prim::Digest digest{};
    // Derived from the name key: binds the approval to whoever read the text.
    Key approval_psk;
};

struct Approval {
    Bytes sealed;
    Challenge challenge{};
};

struct Accepted {
    Key account_key;
    prim::Ed25519Signature proof{};
};

// Format: a zero account or device id, or a name over 256 bytes. Random.
Result<Pending> request(const Id& account, const Id& device, const prim::Ed25519Public& signing_key,
                        const share::ReceivingKey& receiving_key, ByteView name,
                        std::uint64_t now_ms);

// Format for anything but "QELP1:" and 80 bytes of base64url, white space
// around it aside.
Result<Scanned> scan(std::string_view text);

// Verify: the record is not the one the text names. Format: a malformed
// record or keys. Refused: another account, or a time outside the window.
Result<Request> check(const Scanned& scanned, ByteView record, const Id& account,
                      std::uint64_t now_ms);

// Six digits in two groups of three, e.g. "042 917".
std::string security_code(const Key& name_key, const prim::Digest& digest);

// Random; Format for an unusable receiving key.
Result<Approval> approve(const Request& request, const Key& account_key);

// Format: a sealed approval of the wrong length, or a damaged pending text.
// Verify: it does not open (not sealed to us, or not by a holder of the text).
Result<Accepted> accept(const Pending& pending, const share::ReceivingKey& receiving_key,
                        const manifest::SigningIdentity& signing_key, ByteView sealed);

// Format: a proof not of 64 bytes or a signing key that does not decode.
// Verify: the proof does not verify.
Result<void> check_proof(const Request& request, const Approval& approval, ByteView proof);

}  // namespace kovra_ridez_core::pairing
