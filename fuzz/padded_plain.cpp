// Padded sealing opened on hostile plain forms: the input writes the whole
// plain form (length prefix, content, padding), which is sealed under the key
// and context the reader uses, so the reader's unpadding and everything after
// it see exactly those bytes. The first byte picks the reader: the padded
// opener itself (fixed or block policy), the contact book, the member card
// (signed by its identity), a device label, or a pairing request's name. In
// some runs the plain form is instead the writer's own padding of the input,
// which must open to the same bytes.
#include <cstdlib>

#include "contacts.hpp"
#include "devices.hpp"
#include "keys.hpp"
#include "member_card.hpp"
#include "padded.hpp"
#include "pairing.hpp"
#include "prim/aead.hpp"
#include "share.hpp"
#include "support.hpp"

using namespace kovra_ridez_core;
using kovra_fuzz::id_of;
using kovra_fuzz::key_of;

namespace {

// The padded form's seal around a plain form given whole: nonce, ciphertext, tag.
Bytes seal_raw(const Key& key, ByteView aad, ByteView plain) {
    // The fixed nonce makes the same input give the same sealed bytes. Key and `aad` must equal
    // what the reader derives, or the tag check fails and the plain form is never looked at.
    Bytes nonce(prim::xnonce_size, 0x24);
    return concat({nonce, prim::xchacha_seal(key, nonce, aad, plain)});
}

// A plain form from the input: up to 8 KiB, mostly a whole number of blocks.
Bytes plain_form(kovra_fuzz::Input& in, std::size_t block) {
    const std::size_t blocks = in.byte() % 4;
    const std::size_t extra = in.byte() % 4 == 0 ? in.byte() : 0;
    // Zero blocks still adds one, so the form is not empty for any nonzero `block`. With blocks of
    // 32, a draw of 0 blocks and 10 extra bytes gives 42 bytes; with blocks of 4096, a draw of 3
    // is cut to 8192.
    Bytes plain(std::min<std::size_t>(blocks * block + extra, 8192) + (blocks == 0 ? block : 0), 0);
    // The `+ 1` lets the input fill the form completely and avoids a modulo by zero for an empty
    // one. Bytes the input does not fill stay zero.
    const ByteView given = in.bytes(in.u16() % (plain.size() + 1));
    std::copy(given.begin(), given.end(), plain.begin());
    return plain;
}

void fixed(kovra_fuzz::Input& in, bool writer) {
    const Key key = key_of(1);
    const ByteView aad = in.sized(32);
    const std::size_t max = in.u16();
    if (writer) {
        const ByteView data = in.rest();
        auto sealed = padded::seal(key, data, aad, max);
        // The writer may refuse the data, for instance under a small `max`; only what it did seal
        // has to open again.
        if (!sealed) return;
        auto opened = padded::open(key, *sealed, aad, max);
        if (!opened || !std::equal(opened->begin(), opened->end(), data.begin(), data.end()))
            std::abort();
        return;
    }
    const Bytes sealed = seal_raw(key, aad, plain_form(in, 32));
    // The length prefix is the input's choice here, so an accepted content must still keep to
    // `max`.
    if (auto opened = padded::open(key, sealed, aad, max); opened && opened->size() > max)
        std::abort();
}

void blocks(kovra_fuzz::Input& in, bool writer) {
    const Key key = key_of(2);
    // The policy itself comes from the input too: a prefix of 0 to 9 bytes and a block of 0 to
    // 4999, odd combinations included.
    const padded::BlockPolicy policy{.prefix = std::size_t{in.byte()} % 10,
                                     .block = std::size_t{in.u16()} % 5000,
                                     .max = std::size_t{in.u16()}};
    const ByteView aad = in.sized(32);
    if (writer) {
        const ByteView data = in.rest();
        auto sealed = padded::seal_blocks(policy, key, data, aad);
        if (!sealed) return;
        auto opened = padded::open_blocks(policy, key, *sealed, aad);
        if (!opened || !std::equal(opened->begin(), opened->end(), data.begin(), data.end()))
            std::abort();
        return;
    }
    // A block of 0 is replaced only for shaping the plain form; the opener still gets the policy
    // with 0.
    const Bytes sealed = seal_raw(key, aad, plain_form(in, policy.block ? policy.block : 1));
    (void)padded::open_blocks(policy, key, sealed, aad);
}

void contact_book(kovra_fuzz::Input& in, bool writer) {
    const Key account_key = key_of(3);
    const Id account = id_of(4);
    const std::uint64_t revision = 1;
    // Context and key are rebuilt by hand and must match what `ContactBook::open` uses byte for
    // byte: the label, the account and then the revision as a u64.
    Bytes ctx = concat({view(std::string_view("QEL contacts v1")), account});
    put_u64(ctx, revision);
    const Key book_key =
        keys::derive(account_key, std::nullopt, view(std::string_view("QEL contacts v1")));
    Bytes sealed;
    if (writer) {
        // The book's own padding around plain CBOR of the input's choice.
        const padded::BlockPolicy policy{.prefix = 4, .block = 4096, .max = 258'048};
        auto s = padded::seal_blocks(policy, book_key, in.rest(), ctx);
        if (!s) return;
        sealed = std::move(*s);
    } else {
        sealed = seal_raw(book_key, ctx, plain_form(in, 4096));
    }
    // Most inputs stop here. A book that opens may still fail to seal, which ends the run quietly,
    // but once sealed it must come back equal.
    if (auto book = contacts::ContactBook::open(account_key, account, revision, sealed, 1)) {
        auto again = book->seal(account_key, account, revision);
        if (!again) return;
        auto back = contacts::ContactBook::open(account_key, account, revision, *again, 1);
        if (!back || !(*back == *book)) std::abort();
    }
}

void member_card_of(kovra_fuzz::Input& in, bool writer) {
    static const auto identity = [] { return manifest::SigningIdentity::from_seed(key_of(5)); }();
    const Key share_key = key_of(6);
    const Id share = id_of(7), account = id_of(8);
    const std::uint32_t key_version = 1, revision = 2;
    // The context binds the card to share, account, key version and revision, in this order. It
    // serves both as associated data for the seal and as the start of the signed message.
    Bytes ctx = concat({view(std::string_view("QEL membercard v1")), share, account});
    put_u32(ctx, key_version);
    put_u32(ctx, revision);
    const Key card_key =
        keys::derive(share_key, std::nullopt, view(std::string_view("QEL membercard v1")));
    Bytes sealed;
    if (writer) {
        const padded::BlockPolicy policy{.prefix = 2, .block = 256, .max = 4096};
        auto s = padded::seal_blocks(policy, card_key, in.rest(), ctx);
        if (!s) return;
        sealed = std::move(*s);
    } else {
        sealed = seal_raw(card_key, ctx, plain_form(in, 256));
    }
    // Signed after sealing, over the context and the hash of the sealed bytes, so the signature
    // fits whatever plain form was chosen and does not stop the reader before the unpadding.
    const auto signature = identity.sign(concat({ctx, prim::sha256(sealed)}));
    if (auto c = member_card::open(share_key, share, account, key_version, revision, sealed,
                                   signature, identity.public_key(), 1)) {
        // Opening must not hand out a card that fails its own validation.
        if (!c->validate()) std::abort();
    }
}

void label(kovra_fuzz::Input& in, bool writer) {
    const Key account_key = key_of(9);
    const Id account = id_of(10), device = id_of(11);
    // `seal_label` and `open_label` take the account key, while `seal_raw` needs the key derived
    // from it, so the derivation is repeated here.
    const Key label_key =
        keys::derive(account_key, std::nullopt, view(std::string_view("QEL device label v1")));
    const Bytes aad = concat({view(std::string_view("QEL device label v1")), account, device});
    Bytes sealed;
    if (writer) {
        auto s = devices::seal_label(account_key, account, device, in.rest());
        if (!s) return;
        sealed = std::move(*s);
    } else {
        sealed = seal_raw(label_key, aad, plain_form(in, 32));
    }
    // Whatever length the plain form claims, a label that opens must stay within the limit.
    if (auto l = devices::open_label(account_key, account, device, sealed);
        l && l->size() > devices::max_plain_label)
        std::abort();
}

void pairing_name(kovra_fuzz::Input& in) {
    static const auto receiving = share::ReceivingKey::from_seed(key_of(12));
    static const auto signing = manifest::SigningIdentity::from_seed(key_of(13));
    kovra_fuzz::CountingSource counter;
    // Has to be in place before the request is made, so that the request draws its random bytes
    // from the counter and the run can be repeated.
    random::ScopedSource scoped(counter);
    const Id account = id_of(14), device = id_of(15);
    constexpr std::uint64_t now = 1'700'000'000'000;
    auto pending = pairing::request(account, device, signing.public_key(), receiving, {}, now);
    if (!pending) std::abort();
    // The sealing key is taken from the scanned text, as the scanning side would get it.
    auto scanned = pairing::scan(std::string_view(pending->text.data(), pending->text.size()));
    if (!scanned) std::abort();
    const Bytes aad =
        concat({view(std::string_view("QEL pairing name")), pending->id, account, device});
    const Bytes sealed = seal_raw(scanned->key, aad, plain_form(in, 32));
    // Keeps the real head of the record and swaps only the sealed name that follows it.
    Bytes record(pending->record.begin(), pending->record.begin() + pairing::record_head_size);
    // The last two bytes of the head hold the sealed length, high byte first. A plain form of 32
    // bytes seals to 24 + 32 + 16 = 72, written as 0x00 0x48. The longest one here is 391 bytes,
    // so two bytes are enough.
    record[pairing::record_head_size - 2] = static_cast<std::uint8_t>(sealed.size() >> 8);
    record[pairing::record_head_size - 1] = static_cast<std::uint8_t>(sealed.size());
    append(record, sealed);
    // The digest from the scan belongs to the record as requested; it is replaced to fit the
    // rewritten one, so that the check can get as far as the name.
    scanned->digest = prim::sha256(record);
    if (auto r = pairing::check(*scanned, record, account, now);
        r && r->name.size() > pairing::max_name)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    const std::uint8_t which = in.byte();
    const bool writer = which & 0x80;
    // The top bit takes part in the remainder as well: 0x80 is 128, and 128 % 6 = 2 picks the
    // contact book with the writer's padding.
    switch (which % 6) {
        case 0:
            fixed(in, writer);
            break;
        case 1:
            blocks(in, writer);
            break;
        case 2:
            contact_book(in, writer);
            break;
        case 3:
            member_card_of(in, writer);
            break;
        case 4:
            label(in, writer);
            break;
        default:
            pairing_name(in);
    }
    return 0;
}
