/*
 * Builds a sealed notice: header and body are laid out in a wiped buffer, signed or given a zero
 * signature, padded, and sealed to the recipient's card behind a clear prefix. seal does the work,
 * and seal_notice first refuses what a signed notice may not carry. signed_message and
 * sealing_info are shared with the opening side, which must rebuild identical bytes or the
 * signature or the opening fails.
 */
#include "notify/seal.hpp"

#include <algorithm>
#include <string_view>

#include "share.hpp"

namespace kovra_ridez_core::notify {

namespace {

constexpr std::string_view notice_signature_label = "QEL note sign";
static_assert(notice_signature_label.size() == 13);
constexpr std::string_view notice_sealing_label = "QEL note seal";
static_assert(notice_sealing_label.size() == 13);

constexpr std::string_view notice_magic = "QELB";
constexpr std::uint8_t notice_version = 1;

// Most significant byte first, as the opening side reads it: 300 becomes six zero bytes, then 0x01
// and 0x2C.
void push_be64(SecretBytes& out, std::uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}
void push_be32(SecretBytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

bool received_only(std::uint32_t code) {
    return code >= 20 && code <= 29;
}

}  // namespace

Bytes signed_message(const Id& recipient, std::uint32_t generation, ByteView header_and_body) {
    Bytes out;
    out.reserve(notice_signature_label.size() + recipient.size() + 4 + header_and_body.size());
    append(out, notice_signature_label);
    append(out, recipient);
    put_u32(out, generation);
    append(out, header_and_body);
    return out;
}

Bytes sealing_info(const Id& recipient, std::uint32_t generation) {
    Bytes out;
    out.reserve(notice_sealing_label.size() + recipient.size() + 4);
    append(out, notice_sealing_label);
    append(out, recipient);
    put_u32(out, generation);
    return out;
}

Result<Bytes> seal(const manifest::SigningIdentity* signer, const Id& sender,
                   const NotifyCard& card, const NoticeBody& body, const Id& batch,
                   std::int32_t seq, std::uint64_t sent_ms) {
    if (is_zero(card.account) || seq <= 0 || card.generation == 0 || is_zero(batch))
        return fail(Error::Format);
    auto encoded = body.encode();
    if (!encoded) return fail(encoded.error());
    if (encoded->size() > 0xFFFF) return fail(Error::Format);
    // Leaves out the signature, which the padding adds later: a 200-byte body gives 246 here, 310
    // with the signature, and 512 once padded. The limit of 960 keeps 64 bytes free within
    // max_plain, so a body can have at most 914 bytes.
    const std::size_t used = header_size + encoded->size();
    if (used > max_header_and_body) return fail(Error::Format);

    SecretBytes plain;
    // Reserving the largest size up front means no append below reallocates and moves the
    // plaintext.
    plain.reserve(max_plain);
    if (signer)
        plain.insert(plain.end(), sender.begin(), sender.end());
    else
        plain.resize(sender.size(), 0);
    push_be64(plain, sent_ms);
    plain.insert(plain.end(), batch.begin(), batch.end());
    push_be32(plain, static_cast<std::uint32_t>(seq));
    plain.push_back(static_cast<std::uint8_t>(encoded->size() >> 8));
    plain.push_back(static_cast<std::uint8_t>(encoded->size()));
    plain.insert(plain.end(), encoded->begin(), encoded->end());
    if (signer) {
        // `plain` holds exactly header and body at this point. Signing has to come before the
        // signature and padding are appended, because the recipient checks those bytes alone.
        Bytes message = signed_message(card.account, card.generation, plain);
        const auto signature = signer->sign(message);
        wipe(message.data(), message.size());
        plain.insert(plain.end(), signature.begin(), signature.end());
    } else {
        plain.resize(plain.size() + notice_signature_size, 0);
    }
    // The smallest multiple of 256 that holds header, body and signature.
    plain.resize((used + notice_signature_size + plain_block - 1) / plain_block * plain_block, 0);

    // These 9 bytes serve as associated data first and only then as the start of the output, so
    // the sealed part is appended after the sealing call.
    Bytes prefix = to_bytes(notice_magic);
    prefix.push_back(notice_version);
    put_u32(prefix, card.generation);
    auto sealed = share::seal_bytes_with_aad(card.key, plain,
                                             sealing_info(card.account, card.generation), prefix);
    if (!sealed) return fail(sealed.error());
    append(prefix, *sealed);
    return prefix;
}

Result<Bytes> seal_notice(const manifest::SigningIdentity& signer, const Id& sender,
                          const NotifyCard& card, const NoticeBody& body, const Id& batch,
                          std::int32_t seq, std::uint64_t sent_ms) {
    // A zero sender is how the opening side recognises an unsigned notice, and it would refuse one
    // that carries a signature. It also refuses signed notices of codes 20 to 29.
    if (is_zero(sender) || received_only(body::code(body.kind))) return fail(Error::Format);
    return seal(&signer, sender, card, body, batch, seq, sent_ms);
}

}  // namespace kovra_ridez_core::notify
