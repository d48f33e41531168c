// Signing identities, and the version manifest.
#pragma once

#include <array>
#include <cstdint>

#include "bytes.hpp"
#include "error.hpp"
#include "manifest/content_mac.hpp"
#include "prim/ed25519.hpp"
#include "prim/hash.hpp"
#include "secret.hpp"
#include "stream.hpp"

namespace kovra_ridez_core::manifest {

// ---- signing identity ---------------------------------------------------------

// An Ed25519 key pair made from a 32-byte seed; the seed is wiped when the
// identity is dropped.
class SigningIdentity {
  public:
    static SigningIdentity from_seed(const Key& seed);
    // The account's recovery authority, derived from the recovery secret alone,
    // so the same words give the same authority on any device.
    static SigningIdentity recovery_authority(const Key& recovery_secret);

    const prim::Ed25519Public& public_key() const noexcept { return public_; }
    prim::Ed25519Signature sign(ByteView msg) const;

  private:
    SigningIdentity(const Key& seed, const prim::Ed25519Public& pk) : seed_(seed), public_(pk) {}

    Key seed_;
    prim::Ed25519Public public_;
};

// ---- version manifest ---------------------------------------------------------

inline constexpr std::size_t body_size = 165;
inline constexpr std::size_t record_size = 293;
using Record = std::array<std::uint8_t, record_size>;

// Which kinds of record a verifier takes.
enum class Kind : std::uint8_t { Normal, Restore, Either };

// A stored version: normal ("QELM") when its content was uploaded for this very
// version, restore ("QELR") when it reuses the stored content of an earlier
// one, so the kind follows from whether the header id is the version id.
struct Manifest {
    Id account_id{};
    Id node_id{};
    Id version_id{};
    stream::HeaderBytes header{};
    std::uint64_t parts = 0;
    std::uint64_t size = 0;
    ContentMac mac{};
    Id device_id{};
    std::uint64_t created_ms = 0;

    // The signed record; `Format` when the manifest breaks a consistency rule
    // for the kind.
    Result<Record> sign(const SigningIdentity& identity, const SigningIdentity& device) const;
    Result<Record> sign_restored(const SigningIdentity& identity,
                                 const SigningIdentity& device) const;
    Result<Record> sign_as(bool restore, const SigningIdentity& identity,
                           const SigningIdentity& device) const;

    // The first 165 bytes of `body` as a body of the given kind, unsigned.
    static Result<Manifest> from_body(ByteView body, bool restore);
    // Checks both signatures: `Format` for a malformed record or key,
    // `Verify` for a signature that does not hold.
    static Result<Manifest> verify_as(ByteView record, Kind kind, ByteView identity_key,
                                      ByteView device_key);

    // A new unsigned restore manifest that reuses this version's content.
    Result<Manifest> restored(const Id& new_version, const Id& device,
                              std::uint64_t created_ms) const;
    // The version whose stored content this version uses (the header id).
    Result<Id> content_version() const;
    // `Verify` unless `mac` is the content MAC of `digest` under the content key.
    Result<void> check_content(const Key& content_key, const prim::Digest& digest) const;

    friend bool operator==(const Manifest&, const Manifest&) = default;
};

// A record of either kind, with only the identity signature checked.
Result<Manifest> verify_any_by_identity(ByteView record, ByteView identity_key);

// The signed message: label, then body.
Bytes labelled(ByteView label, ByteView body);

}  // namespace kovra_ridez_core::manifest
