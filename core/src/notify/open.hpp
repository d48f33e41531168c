// Opening a sealed notice against the recipient's own key pairs and notify
// directory. The directory decides what is trusted: a notice from an account
// it does not know, of a kind this program does not know, or sent at an
// implausible time is accepted bare, with none of its detail; only a notice
// signed by the key the directory holds for its sender carries names.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "bytes.hpp"
#include "error.hpp"
#include "notify/body.hpp"
#include "notify/key.hpp"
#include "prim/ed25519.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::notify {

// How a notice was accepted.
enum class NoticeSource : std::uint8_t {
    Signed = 0,    // signed by the key the directory holds for the sender
    Bare = 1,      // accepted without any trusted detail
    Unsigned = 2,  // a server notice (codes 20 to 29)
};

struct NoticeSender {
    std::optional<std::string> name;
    Id account{};
    // The name is the directory's and marked there as the user's own.
    bool verified = false;
    friend bool operator==(const NoticeSender&, const NoticeSender&) = default;
};

struct NoticeSpace {
    std::optional<std::string> name;
    std::optional<Id> id;
    std::uint8_t kind = 0;    // 1 album, 2 folder, 3 file, 0 not told
    std::uint8_t origin = 0;  // as in the directory, 0 not told
    std::uint8_t mark = 0;    // 1 the family album space, 2 its folder space, 0 none
    friend bool operator==(const NoticeSpace&, const NoticeSpace&) = default;
};

struct Notice {
    NoticeSource source = NoticeSource::Bare;
    std::optional<NoticeKind> kind;  // none when the code names no kind
    std::uint32_t code = 0;
    Id batch{};
    std::uint32_t seq = 0;
    std::uint64_t sent_ms = 0;
    std::optional<NoticeSender> sender;  // Signed only
    std::optional<NoticeSpace> space;
    std::optional<std::uint64_t> until_ms;
    std::optional<std::string> sub_name;   // Signed only
    std::optional<std::string> item_name;  // Signed only
    std::optional<std::uint32_t> percent;
    std::uint32_t photos = 0;
    std::uint32_t videos = 0;
    std::uint32_t files = 0;
    std::uint32_t folders = 0;
    std::optional<Id> family;
    std::optional<Id> folder;
    std::optional<Id> member;

    // Only what the header says, and the kind of `code`.
    static Notice bare(std::uint32_t code, const Id& batch, std::uint32_t seq,
                       std::uint64_t sent_ms);
    // Counts, ids, time and percent of the body; the sub-folder and item
    // names only with `keep_texts`. Space and sender names never come this way.
    static Notice with_body(Notice notice, NoticeBody&& body, bool keep_texts);

    friend bool operator==(const Notice&, const Notice&) = default;
};

namespace open {

// What the opening found before it looked at the directory.
struct Unsealed {
    Notice bare;
    body::Decoded decoded;
    Id sender{};
    std::uint32_t generation = 0;
    SecretBytes header_and_body;
    prim::Ed25519Signature signature{};
};

// Steps that need no directory: size and layout, the pair of the generation,
// the HPKE open, then `read_plaintext`. Verify: no pair of `own_account` for
// the generation, or the open fails. Format: any other refusal.
Result<Unsealed> unseal(std::span<const NotifyKey> keys, const Id& own_account, ByteView sealed);

// Header, body, signature and fill of an opened plaintext of 256, 512, 768 or
// 1024 bytes; the generation is left for the caller. Format: a body that does
// not fit or is not the smallest padding, a non-zero fill byte, a zero batch,
// seq 0 or above 2,147,483,647, or a body that does not decode.
Result<Unsealed> read_plaintext(ByteView plain);

// A signed notice whose sender the directory knows, under `sender_key`.
// Format: a code of 20 to 29, or a key that is not a valid Ed25519 key.
// Verify: the signature does not hold. False: sent outside the window of 24
// hours before and 5 minutes after `now_ms`, so the notice stays bare.
Result<bool> check_signed(const Unsealed& u, const Id& own_account, ByteView sender_key,
                          std::uint64_t now_ms);

// The unsigned notice, or Format when it is not a clean server notice (a
// signature, a code outside 20 to 29, or a text).
Result<Notice> finish_unsigned(Unsealed&& u, std::optional<NoticeSpace> space);

Notice finish_signed(Unsealed&& u, const std::optional<std::string>& directory_name, bool verified,
                     std::optional<NoticeSpace> space);

// The space a body speaks of: the directory's entry under its id, else what
// the body itself says (its name only where `allow_claimed_name`); none when
// the body names neither an id nor a kind. `spaces` is the directory's map
// from share id to entry.
template <class Spaces>
std::optional<NoticeSpace> space(const Spaces& spaces, const NoticeBody& body,
                                 bool allow_claimed_name) {
    if (body.share) {
        if (auto it = spaces.find(*body.share); it != spaces.end()) {
            const auto& s = it->second;
            return NoticeSpace{std::string(s.name), *body.share, static_cast<std::uint8_t>(s.kind),
                               static_cast<std::uint8_t>(s.origin),
                               static_cast<std::uint8_t>(s.mark)};
        }
    }
    if (!body.share && body.space_kind == 0) return std::nullopt;
    NoticeSpace out;
    if (allow_claimed_name) out.name = body.space_name;
    out.id = body.share;
    out.kind = body.space_kind;
    return out;
}

// The steps after `unseal` that ask the recipient's `directory`, whose own
// account is the recipient: who signed, whether the kind may come that way,
// when it was sent, and which space it speaks of. The directory gives its own
// `account`, its `spaces` (a map from share id to entries with `name`, `kind`,
// `origin` and `mark`) and `known_account(id)`, an entry with `key`, `name`
// and `verified` that tests as false for an account it does not know.
template <class Directory>
Result<Notice> finish(Unsealed&& u, const Directory& directory, std::uint64_t now_ms) {
    if (is_zero(u.sender))
        return finish_unsigned(std::move(u), space(directory.spaces, u.decoded.body, false));
    if (u.decoded.code >= 20 && u.decoded.code <= 29) return fail(Error::Format);
    if (!body::from_code(u.decoded.code)) return std::move(u.bare);
    const auto known = directory.known_account(u.sender);
    if (!known) return std::move(u.bare);
    auto in_window = check_signed(u, directory.account, ByteView(known->key), now_ms);
    if (!in_window) return fail(in_window.error());
    if (!*in_window) return std::move(u.bare);
    auto found = space(directory.spaces, u.decoded.body, true);
    return finish_signed(std::move(u), known->name, known->verified, std::move(found));
}

// Opens `sealed` with the pair of its generation among `keys` (the current
// generation first) and the recipient's `directory`. Verify: no pair for the
// generation, a failed open or a bad signature. Format: every other refusal.
// The plaintext is wiped.
template <class Directory>
Result<Notice> open_notice(std::span<const NotifyKey> keys, const Directory& directory,
                           ByteView sealed, std::uint64_t now_ms) {
    auto u = unseal(keys, directory.account, sealed);
    if (!u) return fail(u.error());
    return finish(std::move(*u), directory, now_ms);
}

}  // namespace open

}  // namespace kovra_ridez_core::notify
