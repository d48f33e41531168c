/*
 * Opens a sealed notice in stages and turns it into a Notice holding only as much detail as its
 * origin allows. unseal picks the key pair by the generation in the clear prefix, opens the
 * ciphertext and passes the plaintext to read_plaintext, which splits it into an Unsealed. A
 * notice with a zero sender then goes to finish_unsigned. One with a known sender must pass
 * check_signed before finish_signed, which checks nothing itself.
 */
#include "notify/open.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "notify/seal.hpp"
#include "share.hpp"

namespace kovra_ridez_core::notify {

Notice Notice::bare(std::uint32_t code, const Id& batch, std::uint32_t seq, std::uint64_t sent_ms) {
    Notice n;
    n.source = NoticeSource::Bare;
    n.kind = body::from_code(code);
    n.code = code;
    n.batch = batch;
    n.seq = seq;
    n.sent_ms = sent_ms;
    return n;
}

// The body's space name and sender name are not copied here: the finish functions set `space` and
// `sender` themselves, from sources they have chosen.
Notice Notice::with_body(Notice notice, NoticeBody&& body, bool keep_texts) {
    notice.until_ms = body.until_ms;
    notice.percent = body.percent;
    notice.photos = body.photos;
    notice.videos = body.videos;
    notice.files = body.files;
    notice.folders = body.folders;
    notice.family = body.family;
    notice.folder = body.folder;
    notice.member = body.member;
    if (keep_texts) {
        notice.sub_name = std::move(body.sub_name);
        notice.item_name = std::move(body.item_name);
    }
    return notice;
}

namespace open {

namespace {

constexpr std::string_view sealed_magic = "QELB";
constexpr std::uint8_t sealed_version = 1;
constexpr std::uint64_t day_ms = 86'400'000;
constexpr std::uint64_t ahead_ms = 300'000;

std::uint64_t get_be64(const std::uint8_t* p) {
    return std::uint64_t{get_u32(p)} << 32 | get_u32(p + 4);
}

}  // namespace

// The low-byte test admits only whole 256-byte blocks of plaintext: 1145 and 1401 both leave 121,
// while 1402 leaves 122 and is refused. The sizes are tested first, so the later reads of magic,
// version and generation stay in bounds.
Result<Unsealed> unseal(std::span<const NotifyKey> keys, const Id& own_account, ByteView sealed) {
    // 1401, 1657, 1913 or 2169 bytes.
    if (sealed.size() < sealed_overhead + 1 || sealed.size() > sealed_overhead + max_plain ||
        (sealed.size() & 0xFF) != (sealed_overhead & 0xFF) ||
        !std::equal(sealed_magic.begin(), sealed_magic.end(), sealed.begin()) ||
        sealed[4] != sealed_version)
        return fail(Error::Format);
    const std::uint32_t generation = get_u32(sealed.data() + 5);
    if (generation == 0) return fail(Error::Format);

    const auto pair = std::find_if(keys.begin(), keys.end(), [&](const NotifyKey& k) {
        return k.account == own_account && k.generation == generation;
    });
    if (pair == keys.end()) return fail(Error::Verify);
    const std::size_t size = sealed.size() - sealed_overhead;
    auto plain = share::open_bytes_with_aad(pair->private_key, sealed.subspan(prefix_size),
                                            sealing_info(own_account, generation),
                                            sealed.first(prefix_size), size);
    if (!plain) return fail(plain.error());
    auto u = read_plaintext(*plain);
    // read_plaintext cannot know the generation, which stands in the prefix, yet check_signed
    // needs it to rebuild the signed message.
    if (u) u->generation = generation;
    return u;
}

Result<Unsealed> read_plaintext(ByteView plain) {
    const std::size_t size = plain.size();
    // At least 256 bytes are certain after this, so the fixed header offsets below can be read.
    if (size == 0 || size > max_plain || size % plain_block != 0) return fail(Error::Format);
    const std::uint8_t* p = plain.data();
    const std::size_t body_size = std::size_t{p[44]} << 8 | p[45];
    // A 146-byte body gives 46 + 146 + 64 = 256 and fills one block; 147 bytes give 257 and need
    // 512. A longer plaintext than needed is refused, and `used > size` must be tested before
    // subspan(used).
    const std::size_t used = header_size + body_size + notice_signature_size;
    if (used > size || (used + plain_block - 1) / plain_block * plain_block != size ||
        !is_zero(plain.subspan(used)))
        return fail(Error::Format);
    Unsealed u;
    std::copy_n(p, u.sender.size(), u.sender.begin());
    const std::uint64_t sent_ms = get_be64(p + 16);
    Id batch;
    std::copy_n(p + 24, batch.size(), batch.begin());
    const std::uint32_t seq = get_u32(p + 40);
    if (is_zero(batch) || seq == 0 || seq > 0x7FFFFFFFu) return fail(Error::Format);

    auto decoded = body::decode(plain.subspan(header_size, body_size));
    if (!decoded) return fail(decoded.error());
    u.bare = Notice::bare(decoded->code, batch, seq, sent_ms);
    u.decoded = std::move(*decoded);
    // Kept byte for byte, since the signature covers the encoded form and not the decoded values.
    u.header_and_body.assign(plain.begin(),
                             plain.begin() + static_cast<std::ptrdiff_t>(header_size + body_size));
    std::copy_n(p + header_size + body_size, u.signature.size(), u.signature.begin());
    return u;
}

Result<bool> check_signed(const Unsealed& u, const Id& own_account, ByteView sender_key,
                          std::uint64_t now_ms) {
    if (u.decoded.code >= 20 && u.decoded.code <= 29) return fail(Error::Format);
    if (!prim::ed25519_point(sender_key)) return fail(Error::Format);
    Bytes message = signed_message(own_account, u.generation, u.header_and_body);
    const bool good = prim::ed25519_verify(sender_key, message, u.signature);
    wipe(message.data(), message.size());
    if (!good) return fail(Error::Verify);
    const std::uint64_t sent = u.bare.sent_ms;
    // Both ends of the window count as inside: with now_ms 100,000,000, sent times from 13,600,000
    // to 100,300,000 pass. The comparisons with day_ms and with the maximum keep the subtraction
    // and the addition from wrapping.
    const std::uint64_t earliest = now_ms > day_ms ? now_ms - day_ms : 0;
    const bool too_late =
        now_ms <= std::numeric_limits<std::uint64_t>::max() - ahead_ms && sent > now_ms + ahead_ms;
    return sent >= earliest && !too_late;
}

Result<Notice> finish_unsigned(Unsealed&& u, std::optional<NoticeSpace> space) {
    const auto& b = u.decoded.body;
    // An unsigned notice proves no author, so any text in it refuses the whole notice instead of
    // being dropped.
    if (!is_zero(u.signature) || u.decoded.code < 20 || u.decoded.code > 29 || b.space_name ||
        b.sub_name || b.item_name || b.sender_name)
        return fail(Error::Format);
    Notice n = std::move(u.bare);
    n.source = NoticeSource::Unsigned;
    n.space = std::move(space);
    return Notice::with_body(std::move(n), std::move(u.decoded.body), false);
}

Notice finish_signed(Unsealed&& u, const std::optional<std::string>& directory_name, bool verified,
                     std::optional<NoticeSpace> space) {
    Notice n = std::move(u.bare);
    n.source = NoticeSource::Signed;
    NoticeSender sender;
    sender.account = u.sender;
    // `verified` is taken over only together with the directory's name. A name claimed in the body
    // leaves it false.
    if (directory_name) {
        sender.name = directory_name;
        sender.verified = verified;
    } else {
        sender.name = u.decoded.body.sender_name;
    }
    n.sender = std::move(sender);
    n.space = std::move(space);
    return Notice::with_body(std::move(n), std::move(u.decoded.body), true);
}

}  // namespace open

}  // namespace kovra_ridez_core::notify
