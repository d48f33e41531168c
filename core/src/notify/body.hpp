// The content of a notice between accounts: what happened, where, to how many
// items, about whom and until when. It travels sealed (notify/seal.hpp), so it
// is small: spaces and people are named by ids the recipient resolves in its
// own directory, and every text is a bounded safe name checked on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "bytes.hpp"
#include "error.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::cbor {
class Value;
}

namespace kovra_ridez_core::notify::body {

// The kind of a notice; its value is its wire code. Kinds 20 to 23 only ever
// arrive unsigned, from the server, and are never sealed here.
enum class NoticeKind : std::uint32_t {
    Added = 1,
    Updated = 2,
    AddedToSpace = 3,
    Shared = 4,
    FamilyInvite = 5,
    FamilyJoined = 6,
    FamilyLeft = 7,
    FamilyRemoved = 8,
    FamilyDissolved = 9,
    SpaceClosed = 10,
    StorageAlert = 20,
    CopiesEnding = 21,
    DissolvedAlert = 22,
    ClosingAlert = 23,
};

// The kind of codes 1 to 10 and 20 to 23; none for every other code.
std::optional<NoticeKind> from_code(std::uint32_t code);

constexpr std::uint32_t code(NoticeKind kind) {
    return static_cast<std::uint32_t>(kind);
}

// An encoded body is always shorter than this, so header, body and signature
// fit the largest notice plaintext.
inline constexpr std::size_t max_encoded = 914;

struct NoticeBody {
    NoticeKind kind = NoticeKind::Added;     // "t"
    std::optional<Id> share;                 // "s"
    std::optional<Id> family;                // "f"
    std::uint8_t space_kind = 0;             // "k": 1 album, 2 folder, 3 file, 0 not told
    std::optional<std::string> space_name;   // "a"
    std::optional<std::string> sub_name;     // "u"
    std::optional<std::string> item_name;    // "n"
    std::uint32_t photos = 0;                // "p"
    std::uint32_t videos = 0;                // "v"
    std::uint32_t files = 0;                 // "d"
    std::uint32_t folders = 0;               // "c"
    std::optional<Id> folder;                // "i"
    std::optional<Id> member;                // "m"
    std::optional<std::uint64_t> until_ms;   // "e"
    std::optional<std::uint32_t> percent;    // "r"
    std::optional<std::string> sender_name;  // "g"

    // The one CBOR map of the body, at most `max_encoded` bytes. Texts of 256
    // bytes or more are cut to 255 at a grapheme boundary; while the map is
    // too long the longest text is cut further, or dropped. Format: an
    // all-zero id, or a text that is not a safe name once prepared.
    Result<SecretBytes> encode() const;

    friend bool operator==(const NoticeBody&, const NoticeBody&) = default;
};

struct Decoded {
    NoticeBody body;
    // The code found under "t"; `body.kind` is `Added` for codes that name no
    // kind, so callers decide by this.
    std::uint32_t code = 0;
};

// Format: not exactly one CBOR map, a text key given twice, no "t", or a
// value of the wrong type or range. Keys it does not know are skipped.
Result<Decoded> decode(ByteView bytes);

// A text string that is a safe name, else Format.
Result<std::string> text(const cbor::Value& value);

}  // namespace kovra_ridez_core::notify::body

namespace kovra_ridez_core::notify {
using body::NoticeBody;
using body::NoticeKind;
}  // namespace kovra_ridez_core::notify
