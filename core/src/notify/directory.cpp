/*
 * Reads and writes the notify directory as CBOR, seals it in padded blocks and looks up its
 * entries. Opening decrypts first, then `from_plain` walks the top-level map and hands each array
 * item to the account or space reader; sealing runs the matching writers and encrypts the result.
 * Entries under unknown keys travel along as raw bytes at all three levels. The setters and
 * lookups work on the maps in memory, so a change reaches the sealed form only through a new
 * `seal`.
 */
#include "notify/directory.hpp"

#include <cstring>
#include <utility>

#include "cbor_keys.hpp"
#include "meta.hpp"
#include "padded.hpp"

namespace kovra_ridez_core::notify::directory {

namespace {

// Part of the authenticated data of each sealed directory: with one byte changed here, directories
// sealed before no longer open.
constexpr std::string_view directory_label = "QEL notify directory v1";
static_assert(directory_label.size() == 23);

// The maximum is 63 blocks of 4,096 bytes. A form of 5,000 bytes plus the 4-byte length makes
// 5,004, is padded to two blocks or 8,192 bytes, and is 8,232 bytes once sealed.
constexpr padded::BlockPolicy directory_policy{.prefix = 4, .block = 4096, .max = 258'048};
static_assert(max_plain == directory_policy.max - directory_policy.prefix);
// The 40 bytes are the 24-byte nonce and the 16-byte tag. These checks tie the limits in the
// header to the policy, so one cannot be changed without the other.
static_assert(min_sealed == directory_policy.block + 40 && max_sealed == directory_policy.max + 40);

// Sealing and opening must build the same bytes here. The label has a fixed length, so it is
// always clear where the account id begins.
Bytes directory_aad(const Id& account) {
    return concat({view(directory_label), account});
}

Result<Id> nonzero_id(const cbor::Value& v) {
    auto id = contacts::bytes<16>(v);
    if (!id || is_zero(*id)) return fail(Error::Format);
    return *id;
}

Result<std::uint8_t> small_uint(const cbor::Value& v, std::uint8_t low, std::uint8_t high) {
    auto u = v.as_uint();
    // The range is tested on the full number before it is narrowed; otherwise 257 would become 1
    // and pass.
    if (!u || *u < low || *u > high) return fail(Error::Format);
    return static_cast<std::uint8_t>(*u);
}

// Reads the key and value of one entry, claiming the key in `fields`.
struct DirectoryEntry {
    // Offset of the key's first byte, taken before the key is read, so that an unknown entry can
    // be cut out of the plain form whole.
    std::size_t start;
    cbor::Value key;
    // Index of the key in the list given to `Fields`, or `Fields::unknown`.
    std::size_t slot;
};

// Leaves the reader in front of the value, which the caller must read next, with `item`, `enter`
// or `keep_extra`.
Result<DirectoryEntry> entry_key(cbor::Reader& r, cbor::Fields& fields) {
    const std::size_t start = r.offset();
    auto key = r.item();
    if (!key) return fail(key.error());
    auto slot = fields.claim(*key);
    if (!slot) return fail(slot.error());
    return DirectoryEntry{start, std::move(*key), *slot};
}

// The value of an unknown entry, kept with the entry's bytes as they came.
Result<void> keep_extra(cbor::Reader& r, ByteView plain, DirectoryEntry& e, cbor::KeySet& keys,
                        Extras& extra) {
    auto value = r.item();
    if (!value) return fail(value.error());
    // Unknown keys have no slot in `fields`, so their repeats are caught here. The insert needs
    // the key and must come before the move below.
    if (!keys.insert(e.key)) return fail(Error::Format);
    // Key and value together: with the key at offset 100 and the reader now at 130, these are the
    // 30 bytes from 100 on.
    extra.emplace_back(std::move(e.key), std::move(*value),
                       plain.subspan(e.start, r.offset() - e.start));
    return {};
}

Result<DirectoryAccount> read_directory_account(cbor::Reader& r, ByteView plain) {
    auto count = r.enter(cbor::Value::Type::Map);
    if (!count) return fail(Error::Format);
    // The order must match the key list in the next line, since a slot is an index into it.
    enum : std::size_t { A, S, N, V };
    cbor::Fields fields{"a", "s", "n", "v"};
    cbor::KeySet unknown;
    DirectoryAccount a;
    for (std::uint64_t i = 0; r.more(*count, i); ++i) {
        auto e = entry_key(r, fields);
        if (!e) return fail(e.error());
        if (e->slot == cbor::Fields::unknown) {
            if (auto kept = keep_extra(r, plain, *e, unknown, a.extra); !kept)
                return fail(kept.error());
            continue;
        }
        auto value = r.item();
        if (!value) return fail(value.error());
        switch (e->slot) {
            case A: {
                auto id = nonzero_id(*value);
                if (!id) return fail(id.error());
                a.account = *id;
                break;
            }
            case S: {
                auto key = contacts::bytes<32>(*value);
                if (!key || !prim::strong_key(*key)) return fail(Error::Format);
                a.key = *key;
                break;
            }
            case N: {
                auto name = contacts::name(*value);
                if (!name) return fail(name.error());
                a.name = std::move(*name);
                break;
            }
            // Only "v" is left here, as unknown keys have already gone to `keep_extra`.
            default: {
                auto flag = value->as_bool();
                if (!flag) return fail(Error::Format);
                a.verified = *flag;
            }
        }
    }
    r.leave();
    // The name and "v" may be missing; an account without "v" stays unverified.
    if (!fields.seen_all({A, S})) return fail(Error::Format);
    return a;
}

Result<DirectorySpace> read_directory_space(cbor::Reader& r, ByteView plain) {
    auto count = r.enter(cbor::Value::Type::Map);
    if (!count) return fail(Error::Format);
    enum : std::size_t { S, N, K, O, R };
    cbor::Fields fields{"s", "n", "k", "o", "r"};
    cbor::KeySet unknown;
    DirectorySpace s;
    for (std::uint64_t i = 0; r.more(*count, i); ++i) {
        auto e = entry_key(r, fields);
        if (!e) return fail(e.error());
        if (e->slot == cbor::Fields::unknown) {
            if (auto kept = keep_extra(r, plain, *e, unknown, s.extra); !kept)
                return fail(kept.error());
            continue;
        }
        auto value = r.item();
        if (!value) return fail(value.error());
        switch (e->slot) {
            case S: {
                auto id = nonzero_id(*value);
                if (!id) return fail(id.error());
                s.id = *id;
                break;
            }
            case N: {
                const auto* text = value->as_text();
                if (!text || !meta::names::safe_name(*text)) return fail(Error::Format);
                s.name = std::string(*text);
                break;
            }
            case R: {
                // Written only when not 0, so a 0 given is refused too.
                auto mark = small_uint(*value, 1, 2);
                if (!mark) return fail(mark.error());
                s.mark = *mark;
                break;
            }
            // Kind and origin share this case because both run from 1 to 3.
            default: {
                auto u = small_uint(*value, 1, 3);
                if (!u) return fail(u.error());
                (e->slot == K ? s.kind : s.origin) = *u;
            }
        }
    }
    r.leave();
    // Only "r" may be missing, which leaves the mark at 0, just as the writer omits a mark of 0.
    if (!fields.seen_all({S, N, K, O})) return fail(Error::Format);
    return s;
}

void write_directory_account(const DirectoryAccount& a, cbor::SecretWriter& w) {
    // The 3 stands for "a", "s" and "v", which are always written. Each extra counts once, because
    // its bytes hold both key and value.
    w.map(3 + a.name.has_value() + a.extra.size());
    w.text("a").bytes(a.account);
    w.text("s").bytes(a.key);
    if (a.name) w.text("n").text(*a.name);
    w.text("v").boolean(a.verified);
    for (const auto& e : a.extra) w.encoded(e.encoded);
}

void write_directory_space(const DirectorySpace& s, cbor::SecretWriter& w) {
    // Has to agree with the writes below: a space with a mark and two extras gives 4 + 1 + 2 = 7.
    w.map(4 + (s.mark != 0) + s.extra.size());
    w.text("s").bytes(s.id);
    w.text("n").text(s.name);
    w.text("k").uint(s.kind);
    w.text("o").uint(s.origin);
    if (s.mark != 0) w.text("r").uint(s.mark);
    for (const auto& e : s.extra) w.encoded(e.encoded);
}

// One entry written and read back, so the value has the order and the
// unknown entries of the plain form.
template <class Entry>
cbor::Value entry_value(const Entry& entry, void (*write)(const Entry&, cbor::SecretWriter&)) {
    SecretBytes form;
    cbor::SecretWriter w(form);
    write(entry, w);
    // Lenient, since kept entries may use longer encodings than this writer does. If the form
    // cannot be read back, the result is an empty map, not an error.
    auto value = cbor::decode(form, cbor::Mode::Lenient);
    return value ? std::move(*value) : cbor::Value::map();
}

}  // namespace

cbor::Value DirectoryAccount::to_value() const {
    return entry_value(*this, &write_directory_account);
}

cbor::Value DirectorySpace::to_value() const {
    return entry_value(*this, &write_directory_space);
}

// ---- byte form and seal ---------------------------------------------------------

Result<NotifyDirectory> NotifyDirectory::from_plain(ByteView plain, const Id& account) {
    // Read leniently, as the contact book is: an entry another writer put in
    // a longer encoding than ours must not cost the whole directory.
    cbor::Reader r(plain, cbor::Mode::Lenient);
    auto count = r.enter(cbor::Value::Type::Map);
    if (!count) return fail(Error::Format);
    enum : std::size_t { M, A, S };
    cbor::Fields fields{"m", "a", "s"};
    cbor::KeySet unknown;
    NotifyDirectory dir(account);
    for (std::uint64_t i = 0; r.more(*count, i); ++i) {
        auto e = entry_key(r, fields);
        if (!e) return fail(e.error());
        if (e->slot == cbor::Fields::unknown) {
            if (auto kept = keep_extra(r, plain, *e, unknown, dir.extra); !kept)
                return fail(kept.error());
            continue;
        }
        if (e->slot == M) {
            auto value = r.item();
            if (!value) return fail(value.error());
            auto id = nonzero_id(*value);
            // The plain form names its owner too, so `from_plain` catches a foreign directory even
            // when it is called without the seal. Nothing is stored, as `dir` already carries the
            // account.
            if (!id || *id != account) return fail(Error::Format);
            continue;
        }
        auto items = r.enter(cbor::Value::Type::Array);
        if (!items) return fail(Error::Format);
        for (std::uint64_t j = 0; r.more(*items, j); ++j) {
            if (e->slot == A) {
                auto a = read_directory_account(r, plain);
                if (!a) return fail(a.error());
                // Copied out first, so the map key does not refer into the entry being moved.
                // `emplace` does not overwrite, which is how a second entry with the same id is
                // noticed and refused.
                const Id id = a->account;
                if (!dir.accounts.emplace(id, std::move(*a)).second) return fail(Error::Format);
            } else {
                auto s = read_directory_space(r, plain);
                if (!s) return fail(s.error());
                const Id id = s->id;
                if (!dir.spaces.emplace(id, std::move(*s)).second) return fail(Error::Format);
            }
        }
        r.leave();
    }
    r.leave();
    // Bytes after the map are refused. "a" and "s" may be missing and then count as empty, but "m"
    // may not.
    if (!r.at_end() || !fields.seen(M)) return fail(Error::Format);
    return dir;
}

Result<SecretBytes> NotifyDirectory::plain() const {
    SecretBytes out;
    out.reserve(directory_policy.max);
    cbor::SecretWriter w(out, out.capacity());
    // "m", "a" and "s" are written even when the arrays are empty. The maps iterate in id order,
    // so the order in which entries were added does not show in the output.
    w.map(3 + extra.size());
    w.text("m").bytes(account);
    w.text("a").array(accounts.size());
    for (const auto& [id, a] : accounts) write_directory_account(a, w);
    w.text("s").array(spaces.size());
    for (const auto& [id, s] : spaces) write_directory_space(s, w);
    for (const auto& e : extra) w.encoded(e.encoded);
    // The writes above are not checked one by one; the writer's status is asked once, before the
    // form is handed out.
    if (auto ok = w.status(); !ok) return fail(ok.error());
    return out;
}

Result<Bytes> NotifyDirectory::seal(const Key& key) const {
    auto form = plain();
    if (!form) return fail(form.error());
    return padded::seal_blocks(directory_policy, key, *form, directory_aad(account));
}

Result<NotifyDirectory> NotifyDirectory::open(const Key& key, const Id& account, ByteView sealed) {
    auto form = padded::open_blocks(directory_policy, key, sealed, directory_aad(account));
    if (!form) return fail(form.error());
    // Parsing starts only after the seal has been verified with this key and account.
    return from_plain(*form, account);
}

// ---- entries --------------------------------------------------------------------

Result<void> NotifyDirectory::set_account(const Id& id, ByteView key,
                                          std::optional<std::string_view> name, bool verified) {
    // The length test must come first: the copy below reads exactly as many bytes as the key field
    // holds. A missing name is allowed and removes the one an earlier entry had.
    if (is_zero(id) || key.size() != prim::ed25519_public_size || !prim::strong_key(key) ||
        (name && !contacts::valid_username(*name)))
        return fail(Error::Format);
    DirectoryAccount entry;
    entry.account = id;
    std::memcpy(entry.key.data(), key.data(), entry.key.size());
    if (name) entry.name = std::string(*name);
    entry.verified = verified;
    // The old extras are taken over before the entry is replaced; without this step an update
    // would lose what another writer stored there.
    if (auto old = accounts.find(id); old != accounts.end())
        entry.extra = std::move(old->second.extra);
    accounts.insert_or_assign(id, std::move(entry));
    return {};
}

Result<void> NotifyDirectory::set_space(const Id& id, std::string_view name, std::uint8_t kind,
                                        std::uint8_t origin, std::uint8_t mark) {
    // Only id and name are tested. Callers must keep kind and origin within 1 to 3 and mark within
    // 0 to 2, the ranges `read_directory_space` accepts.
    if (is_zero(id) || !meta::names::safe_name(name)) return fail(Error::Format);
    DirectorySpace entry;
    entry.id = id;
    entry.name = std::string(name);
    entry.kind = kind;
    entry.origin = origin;
    entry.mark = mark;
    if (auto old = spaces.find(id); old != spaces.end()) entry.extra = std::move(old->second.extra);
    spaces.insert_or_assign(id, std::move(entry));
    return {};
}

// Null for an unknown id. The pointer leads into the map: it stays valid while the entry exists,
// but a later `set_account` for the same id changes what it shows.
const DirectoryAccount* NotifyDirectory::known_account(const Id& id) const {
    auto it = accounts.find(id);
    return it == accounts.end() ? nullptr : &it->second;
}

const DirectorySpace* NotifyDirectory::known_space(const Id& id) const {
    auto it = spaces.find(id);
    return it == spaces.end() ? nullptr : &it->second;
}

}  // namespace kovra_ridez_core::notify::directory
