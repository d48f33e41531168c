/*
 * Keeps a book of contacts with the keys first seen for each account and reports whether a card
 * still matches them. observe() pins keys on first sight and marks later differences,
 * mark_verified() accepts the keys of a card, and merge() joins two copies of the book. For
 * storage the book becomes a CBOR array of maps, which is padded to blocks and sealed under a key
 * derived from the account key, bound to account and revision; open() reverses this. Unknown map
 * entries are carried along unchanged.
 */
#include "contacts.hpp"

#include <utility>

#include "cbor_keys.hpp"
#include "changes/text.hpp"
#include "keys.hpp"
#include "padded.hpp"

namespace kovra_ridez_core::contacts {

namespace {

// Goes into both the key derivation and the sealing context, so changing it makes existing books
// unreadable.
constexpr std::string_view book_label = "QEL contacts v1";
static_assert(book_label.size() == 15);

// The largest form is 63 blocks of 4096 bytes, 258048 in all. Less the prefix of 4, that leaves
// 258044 for the plain form; sealed sizes run from 4136 to 258088. The asserts tie the public
// limits to these numbers.
constexpr padded::BlockPolicy policy{.prefix = 4, .block = 4096, .max = 258'048};
static_assert(max_plain == policy.max - policy.prefix);
static_assert(min_sealed == policy.block + 40 && max_sealed == policy.max + 40);

Key book_key(const Key& account_key) {
    return keys::derive(account_key, std::nullopt, view(book_label));
}

// Label, account and revision make 15 + 16 + 8 = 39 bytes. Sealing and opening must build the same
// context.
Bytes book_context(const Id& account, std::uint64_t revision) {
    Bytes ctx = concat({view(book_label), account});
    put_u64(ctx, revision);
    return ctx;
}

// What a `changed` mark holds for a pair of keys.
prim::Digest keys_digest(const prim::Ed25519Public& signing_key,
                         const prim::Digest& receiving_digest) {
    // Both inputs have a fixed length, so they need no separator, but their order is part of the
    // stored value.
    prim::Sha256 h;
    h.update(signing_key);
    h.update(receiving_digest);
    return h.finish();
}

bool same_keys(const Contact& c, const card::IdentityCard& card) {
    return c.signing_key == card.signing_key && c.receiving_digest == card.receiving_digest;
}

bool same_keys(const Contact& a, const Contact& b) {
    return a.signing_key == b.signing_key && a.receiving_digest == b.receiving_digest;
}

// A mark outranks an earlier verification, so a verified contact with a mark is reported as
// Changed until mark_verified() clears it.
Trust settled(const Contact& c) {
    if (c.changed) return Trust::Changed;
    return c.verified_ms ? Trust::Verified : Trust::Pinned;
}

// Reads one contact's map, keeping the bytes of unknown entries as they are.
Result<Contact> read_contact(cbor::Reader& r, ByteView plain) {
    auto count = r.enter(cbor::Value::Type::Map);
    if (!count) return fail(Error::Format);
    // The numbers are positions in the key list on the next line, so both must keep the same
    // order.
    enum : std::size_t { A, S, R, N, F, V, C };
    cbor::Fields fields{"a", "s", "r", "n", "f", "v", "c"};
    cbor::KeySet extra_keys;
    Contact c;
    for (std::uint64_t i = 0; r.more(*count, i); ++i) {
        // Taken before the key is read, so that an unknown entry's slice covers key and value
        // together.
        const std::size_t start = r.offset();
        auto key = r.item();
        if (!key) return fail(key.error());
        auto value = r.item();
        if (!value) return fail(value.error());
        auto slot = fields.claim(*key);
        if (!slot) return fail(slot.error());
        const cbor::Value& v = *value;
        switch (*slot) {
            case cbor::Fields::unknown:
                // An unknown key that appears twice makes the contact invalid.
                if (!extra_keys.insert(*key)) return fail(Error::Format);
                c.extra.emplace_back(std::move(*key), std::move(*value),
                                     plain.subspan(start, r.offset() - start));
                break;
            case A: {
                auto id = bytes<16>(v);
                if (!id) return fail(id.error());
                c.account = *id;
                break;
            }
            case S:
            case R:
            case C: {
                // Signing key, receiving digest and mark are all 32 bytes and share one read; the
                // slot tells where the value goes.
                auto b = bytes<32>(v);
                if (!b) return fail(b.error());
                if (*slot == S) c.signing_key = *b;
                if (*slot == R) c.receiving_digest = *b;
                if (*slot == C) c.changed = *b;
                break;
            }
            case N: {
                auto n = name(v);
                if (!n) return fail(n.error());
                c.name = std::move(*n);
                break;
            }
            default: {  // F, V
                auto u = v.as_uint();
                if (!u) return fail(Error::Format);
                if (*slot == F)
                    c.first_seen_ms = *u;
                else
                    c.verified_ms = *u;
                break;
            }
        }
    }
    r.leave();
    // Name, verification time and mark may be missing; the other four may not. The zero account
    // and signing keys that fail strong_key() are refused too.
    if (!fields.seen_all({A, S, R, F}) || is_zero(c.account) || !card::strong_key(c.signing_key))
        return fail(Error::Format);
    return c;
}

// The map of the plain form, in its fixed key order.
void write_contact(const Contact& c, cbor::SecretWriter& w) {
    // The count is written ahead of the entries and must match them exactly: a contact with a name
    // and one unknown entry gives 4 + 1 + 1 = 6. A new optional field has to be added here as
    // well.
    w.map(4 + c.name.has_value() + c.verified_ms.has_value() + c.changed.has_value() +
          c.extra.size());
    w.text("a").bytes(c.account);
    w.text("s").bytes(c.signing_key);
    w.text("r").bytes(c.receiving_digest);
    if (c.name) w.text("n").text(*c.name);
    w.text("f").uint(c.first_seen_ms);
    if (c.verified_ms) w.text("v").uint(*c.verified_ms);
    if (c.changed) w.text("c").bytes(*c.changed);
    // Written from the kept bytes, not encoded again, so entries of another writer come out as
    // they came in.
    for (const auto& e : c.extra) w.encoded(e.encoded);
}

}  // namespace

std::string_view trust_text(Trust trust) {
    switch (trust) {
        case Trust::Unknown:
            return "unknown";
        case Trust::Pinned:
            return "pinned";
        case Trust::Verified:
            return "verified";
        case Trust::Changed:
            return "changed";
    }
    // Reached only for a value outside the enum.
    return "unknown";
}

bool valid_username(std::string_view text) {
    // The limit counts bytes, not characters.
    return !text.empty() && text.size() <= max_name && changes::text::plain_text(text);
}

Result<std::string> name(const cbor::Value& value) {
    const auto* t = value.as_text();
    if (!t || !valid_username(*t)) return fail(Error::Format);
    return std::string(*t);
}

// An entry built in memory has no original bytes, so it is encoded here for write_contact() to
// use.
Contact::Extra::Extra(cbor::Value k, cbor::Value v) : key(std::move(k)), value(std::move(v)) {
    cbor::SecretWriter(encoded).value(key).value(value);
}

// The bytes are copied, so the contact does not depend on the buffer it was read from.
Contact::Extra::Extra(cbor::Value k, cbor::Value v, ByteView bytes)
    : key(std::move(k)), value(std::move(v)), encoded(secret_copy(bytes)) {}

cbor::Value Contact::to_value() const {
    // Written and read back, so the map has the order and the unknown
    // entries that the plain form has.
    SecretBytes form;
    cbor::SecretWriter w(form);
    write_contact(*this, w);
    auto value = cbor::decode(form, cbor::Mode::Lenient);
    // If the form cannot be read back, the result is an empty map and not an error.
    return value ? std::move(*value) : cbor::Value::map();
}

// ---- byte form and seal ---------------------------------------------------------

Result<ContactBook> ContactBook::from_plain(ByteView plain) {
    // Read leniently: an entry of another writer in a longer encoding than
    // ours must not cost the whole book.
    cbor::Reader r(plain, cbor::Mode::Lenient);
    auto count = r.enter(cbor::Value::Type::Array);
    if (!count) return fail(Error::Format);
    ContactBook book;
    for (std::uint64_t i = 0; r.more(*count, i); ++i) {
        auto c = read_contact(r, plain);
        if (!c) return fail(c.error());
        // Copied first because the contact is moved in the same call that takes its account as
        // key.
        const Id account = c->account;
        // Two entries for one account make the whole book invalid; neither is preferred.
        if (!book.contacts_.emplace(account, std::move(*c)).second) return fail(Error::Format);
    }
    r.leave();
    // Bytes left over after the array are refused.
    if (!r.at_end()) return fail(Error::Format);
    return book;
}

Result<SecretBytes> ContactBook::plain() const {
    SecretBytes out;
    // Room for the largest form is reserved once, so the secret text is not moved about while it
    // grows. The capacity is also the writer's limit, and an overflow shows up in the status
    // below.
    out.reserve(policy.max);
    cbor::SecretWriter w(out, out.capacity());
    w.array(contacts_.size());
    for (const auto& [account, c] : contacts_) write_contact(c, w);
    if (auto ok = w.status(); !ok) return fail(ok.error());
    return out;
}

Result<Bytes> ContactBook::seal(const Key& account_key, const Id& account,
                                std::uint64_t revision) const {
    // Revisions start at 1; open() refuses 0 as well.
    if (revision == 0) return fail(Error::Format);
    auto form = plain();
    if (!form) return fail(form.error());
    return padded::seal_blocks(policy, book_key(account_key), *form,
                               book_context(account, revision));
}

Result<ContactBook> ContactBook::open(const Key& account_key, const Id& account,
                                      std::uint64_t revision, ByteView sealed,
                                      std::uint64_t min_revision) {
    if (revision == 0) return fail(Error::Format);
    // An older book than the caller already knows is turned away before it is opened, with an
    // error of its own: with a minimum of 7, revision 6 is Refused and 7 goes on.
    if (revision < min_revision) return fail(Error::Refused);
    auto form =
        padded::open_blocks(policy, book_key(account_key), sealed, book_context(account, revision));
    if (!form) return fail(form.error());
    return from_plain(*form);
}

// ---- trust ----------------------------------------------------------------------

Result<Trust> ContactBook::observe(const card::IdentityCard& card,
                                   std::optional<std::string_view> name, std::uint64_t now_ms) {
    // Checked before the insert below, so that bad input cannot leave a blank contact behind.
    if ((name && !valid_username(*name)) || is_zero(card.account)) return fail(Error::Format);
    // Adds an empty contact if the account is new, or else finds the existing one untouched.
    auto [it, added] = contacts_.try_emplace(card.account);
    Contact& c = it->second;
    if (added) {
        c.account = card.account;
        c.signing_key = card.signing_key;
        c.receiving_digest = card.receiving_digest;
        c.first_seen_ms = now_ms;
        if (name) c.name = std::string(*name);
    } else if (!same_keys(c, card)) {
        // The pinned keys stay. Only a digest of the new ones is noted, and the name that came
        // with them is ignored.
        c.changed = keys_digest(card.signing_key, card.receiving_digest);
    } else if (name && !c.changed) {
        // A new name is taken only with matching keys and no open mark.
        c.name = std::string(*name);
    }
    // Matching keys do not clear an earlier mark, so the answer can still be Changed here.
    return settled(c);
}

// Accepts the keys of this card even when others were pinned. Call it only once the user has
// really confirmed them.
Result<void> ContactBook::mark_verified(const card::IdentityCard& card, std::uint64_t now_ms) {
    if (auto seen = observe(card, std::nullopt, now_ms); !seen) return fail(seen.error());
    // observe() has just made sure that the account is present, so at() finds it.
    Contact& c = contacts_.at(card.account);
    if (!same_keys(c, card)) {
        // Other keys replace the pinned ones, and the time of first sight starts again with them.
        c.signing_key = card.signing_key;
        c.receiving_digest = card.receiving_digest;
        c.first_seen_ms = now_ms;
    }
    c.verified_ms = now_ms;
    // Has to follow observe(), which sets the mark when the keys differ.
    c.changed.reset();
    return {};
}

// Only reads: a card with other keys gives Changed, but no mark is stored. observe() does that.
Trust ContactBook::trust(const card::IdentityCard& card) const {
    const Contact* c = contact(card.account);
    if (!c) return Trust::Unknown;
    return same_keys(*c, card) ? settled(*c) : Trust::Changed;
}

// For callers that have just the signing key; a different receiving digest goes unnoticed here.
Trust ContactBook::trust_key(const Id& account, const prim::Ed25519Public& signing_key) const {
    const Contact* c = contact(account);
    if (!c) return Trust::Unknown;
    return c->signing_key == signing_key ? settled(*c) : Trust::Changed;
}

const Contact* ContactBook::contact(const Id& account) const {
    auto it = contacts_.find(account);
    return it == contacts_.end() ? nullptr : &it->second;
}

// ---- merge ----------------------------------------------------------------------

namespace {

// Both copies pin the same keys: keep the earliest pinning and the latest
// verification, with the name that goes with it.
void merge_same(Contact& m, const Contact& t) {
    // The name follows the later verification. If `m` was verified at 100 and `t` at 200, the name
    // of `t` replaces the one in `m`, unless `t` has none; otherwise `t` only fills a missing
    // name.
    const bool take_name = t.verified_ms && (!m.verified_ms || *m.verified_ms < *t.verified_ms);
    if (take_name ? t.name.has_value() : !m.name.has_value()) m.name = t.name;
    m.first_seen_ms = std::min(m.first_seen_ms, t.first_seen_ms);
    if (t.verified_ms) m.verified_ms = std::max(m.verified_ms.value_or(0), *t.verified_ms);
    // A mark in either copy survives; if both have one, that of `m` stays.
    if (!m.changed) m.changed = t.changed;
    cbor::KeySet keys;
    // For a key present in both copies the entry of `m` is kept.
    for (const auto& e : m.extra) keys.insert(e.key);
    for (const auto& e : t.extra)
        if (keys.insert(e.key)) m.extra.push_back(e);
}

// The copies pin different keys: the verified one wins, else the earlier one,
// else the smaller digest of the keys, so both merge orders agree.
bool wins(const Contact& a, const Contact& b) {
    // A verified copy first seen at 500 beats an unverified one from 100; only when both or
    // neither are verified does the time count.
    if (a.verified_ms.has_value() != b.verified_ms.has_value()) return a.verified_ms.has_value();
    if (a.first_seen_ms != b.first_seen_ms) return a.first_seen_ms < b.first_seen_ms;
    return keys_digest(a.signing_key, a.receiving_digest) <
           keys_digest(b.signing_key, b.receiving_digest);
}

}  // namespace

// Takes contacts missing here as they are and settles the others one by one. The other book is not
// changed.
void ContactBook::merge(const ContactBook& other) {
    for (const auto& [account, t] : other.contacts_) {
        auto it = contacts_.find(account);
        if (it == contacts_.end()) {
            contacts_.emplace(account, t);
            continue;
        }
        Contact& m = it->second;
        if (same_keys(m, t)) {
            merge_same(m, t);
            continue;
        }
        const Contact& loser = wins(m, t) ? t : m;
        // Must be computed before the assignment below, because `loser` may refer to `m` itself
        // and would then show the winner's keys.
        const prim::Digest mark = keys_digest(loser.signing_key, loser.receiving_digest);
        // The winner replaces the whole contact, so name, times and unknown entries of the losing
        // copy are not kept.
        if (&loser == &m) m = t;
        // The conflict stays visible: even a verified winner is reported as Changed until
        // mark_verified() is called again. This overwrites any mark the winner brought along.
        m.changed = mark;
    }
}

}  // namespace kovra_ridez_core::contacts
