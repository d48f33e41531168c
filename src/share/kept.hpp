// What sharing remembers between sessions: the whole state of one account
// (`Kept`) and each share as this computer knows it (`KeptShare`), stored as
// one CBOR map sealed in "state.qel". Ids and keys are written as arrays of
// integers, one per byte; the writer's order is fixed so that a state read
// and written again gives the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "bytes.hpp"
#include "secret.hpp"
#include "share/wire.hpp"

namespace ridez_desktop::share {

// The checked details of an incoming share.
struct Invite {
    std::optional<std::string> problem;     // "broken" or "key_changed" after a failed check
    std::optional<std::string> owner_name;  // the name on the owner's member card
    bool name_verified = false;
    std::optional<std::string> item;  // the shared root's name
    bool folder = false;
    std::string role;

    friend bool operator==(const Invite&, const Invite&) = default;
};

// The last link of a share chain verified here: its sequence number and the
// SHA-256 of its bytes.
struct Checkpoint {
    std::uint64_t seq = 0;
    std::array<std::uint8_t, 32> digest{};

    friend bool operator==(const Checkpoint&, const Checkpoint&) = default;
};

struct CardSeen {
    kovra_ridez_core::Id account{};
    std::uint32_t revision = 0;

    friend bool operator==(const CardSeen&, const CardSeen&) = default;
};

struct FamilyRef {
    kovra_ridez_core::Id id{};
    std::string space;

    friend bool operator==(const FamilyRef&, const FamilyRef&) = default;
};

// The last contact book blob known here, with its revision.
struct KeptBook {
    std::uint64_t revision = 0;
    kovra_ridez_core::Bytes sealed;

    friend bool operator==(const KeptBook&, const KeptBook&) = default;
};

// One share. `root_key` is a wiping key, so every copy of a record wipes its
// share key when it goes.
struct KeptShare {
    kovra_ridez_core::Id id{};
    kovra_ridez_core::Id owner{};
    std::string owner_uuid;
    kovra_ridez_core::Id root{};
    std::string role;
    std::optional<std::string> view;
    std::string state;
    bool available = false;
    std::uint32_t key_version = 0;
    std::uint64_t chain_seq = 0;
    std::uint64_t last = 0;
    std::uint32_t member_count = 0;
    std::string updated_at;
    std::optional<Checkpoint> checkpoint;
    std::optional<kovra_ridez_core::Key> root_key;
    std::vector<CardSeen> cards_seen;
    std::uint32_t my_card = 0;
    std::vector<kovra_ridez_core::Id> my_card_devices;
    std::optional<Invite> invite;
    std::optional<FamilyRef> family;
    std::optional<std::uint64_t> held_until;
    bool chosen = false;
    std::optional<std::uint64_t> closing_until;

    // A share seen for the first time: everything else at its default.
    static KeptShare fresh(const kovra_ridez_core::Id& id, const kovra_ridez_core::Id& owner,
                           std::string owner_uuid, const kovra_ridez_core::Id& root);

    // "left", "closed" and "removed" end a share; any other state is live.
    bool ended() const;

    // Copies the server's fields of the share, and only those: never the ids,
    // checkpoint, keys, cards, invitation or `held_until`.
    void take(const wire::ShareJson& json);

    // Raises the seen revision of the account's member card, never lowers it.
    void see_card(const kovra_ridez_core::Id& account, std::uint32_t revision);
    // The highest seen revision of the account's card, 0 when none.
    std::uint32_t card_seen(const kovra_ridez_core::Id& account) const;

    friend bool operator==(const KeptShare&, const KeptShare&) = default;
};

struct Kept {
    std::uint8_t format = 1;
    std::uint64_t contacts_seen = 0;
    std::optional<KeptBook> contacts;
    std::uint64_t seq = 0;
    std::vector<KeptShare> shares;

    KeptShare* find(const kovra_ridez_core::Id& id);
    const KeptShare* find(const kovra_ridez_core::Id& id) const;

    friend bool operator==(const Kept&, const Kept&) = default;
};

// The CBOR form. Encoding fails (none) only for a text that is not UTF-8.
std::optional<kovra_ridez_core::SecretBytes> encode_kept(const Kept& kept);
std::optional<kovra_ridez_core::SecretBytes> encode_invite(const Invite& invite);

// Reading says why it failed ("missing field `seq`", "duplicate field `id`",
// "invalid value `root_key`", "not a map", "not CBOR"). Any format number is
// read; dropping a state of another format is the registry's business.
std::expected<Kept, std::string> decode_kept(kovra_ridez_core::ByteView bytes);
std::expected<Invite, std::string> decode_invite(kovra_ridez_core::ByteView bytes);

}  // namespace ridez_desktop::share
