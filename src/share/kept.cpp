/*
 * Keeps the in-memory records of shares up to date and turns them into CBOR and back. Encoding
 * runs through one writer that notes bad text as it goes, and the bytes are handed out only if
 * nothing failed. Decoding first parses the bytes into a value tree, then walks each map against a
 * table of field names, filling a fresh record by the field's position in that table, and stops at
 * the first error with a text naming it. Writer, name tables, switch cases and lists of required
 * fields describe the same layout, so they must change together.
 */
#include "share/kept.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "b64/b64.hpp"
#include "cbor.hpp"
#include "changes/text.hpp"
#include "json/date_time.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using core::cbor::Value;
using Writer = core::cbor::SecretWriter;

// Until take or a decoded record fills it, state is empty, so ended() is false for a fresh share.
KeptShare KeptShare::fresh(const core::Id& id, const core::Id& owner, std::string owner_uuid,
                           const core::Id& root) {
    KeptShare out;
    out.id = id;
    out.owner = owner;
    out.owner_uuid = std::move(owner_uuid);
    out.root = root;
    return out;
}

bool KeptShare::ended() const {
    return state == "left" || state == "closed" || state == "removed";
}

// Overwrites the old values without comparing them, so chain_seq or key_version can go down here
// if the server sends a lower number. The locally verified checkpoint is kept apart and stays as
// it was.
void KeptShare::take(const wire::ShareJson& json) {
    role = json.role;
    view = json.view;
    state = json.state;
    available = json.available;
    chain_seq = json.chain_seq;
    last = json.last;
    key_version = json.key_version;
    member_count = json.member_count;
    updated_at = json.updated_at;
    // These three are cleared before the early return, so a share that has lost its family tag
    // does not keep the old one: with no tag in the new data, family and closing_until are none
    // and chosen is false.
    family.reset();
    chosen = false;
    closing_until.reset();
    if (!json.family) return;
    const auto& tag = *json.family;
    // An id that does not decode leaves family empty, while the scope and closing time below are
    // still read from the tag.
    if (auto family_id = b64::id(tag.id)) family = FamilyRef{*family_id, tag.space};
    chosen = tag.scope == "chosen";
    if (tag.closing_until) closing_until = json::iso_ms(*tag.closing_until);
}

// The list holds one entry per account as long as it is changed only through here. With revision 3
// kept, a call with 2 leaves 3 and a call with 5 gives 5; an unknown account is appended with
// whatever revision it came with.
void KeptShare::see_card(const core::Id& account, std::uint32_t revision) {
    for (auto& seen : cards_seen) {
        if (seen.account != account) continue;
        seen.revision = std::max(seen.revision, revision);
        return;
    }
    cards_seen.push_back({account, revision});
}

// A result of 0 can also come from an entry stored with revision 0, so it does not prove that the
// account is missing from the list.
std::uint32_t KeptShare::card_seen(const core::Id& account) const {
    for (const auto& seen : cards_seen)
        if (seen.account == account) return seen.revision;
    return 0;
}

// The pointer goes into the shares vector: adding or removing shares can invalidate it, so look
// the share up again after such a change. Decoding does not refuse two shares with one id; the
// first one is found.
KeptShare* Kept::find(const core::Id& id) {
    for (auto& s : shares)
        if (s.id == id) return &s;
    return nullptr;
}

const KeptShare* Kept::find(const core::Id& id) const {
    for (const auto& s : shares)
        if (s.id == id) return &s;
    return nullptr;
}

namespace {

// ---- writing ----------------------------------------------------------------

struct KeptWriter {
    Writer& w;
    // Cleared by the first text that is not UTF-8 and never set again; write_with reads it once
    // the whole record is written.
    bool texts_ok = true;

    // Goes on writing after a bad text, so callers need no error path; write_with drops the whole
    // output at the end. Use this for text that comes from data, and the writer directly for the
    // fixed field names, which are plain ASCII.
    void text(std::string_view s) {
        if (!core::changes::text::valid_utf8(s)) texts_ok = false;
        w.text(s);
    }
    // An absent value is written as null and not left out, so the entry count announced by the map
    // header holds whatever is set.
    void opt_text(const std::optional<std::string>& s) {
        if (s)
            text(*s);
        else
            w.null();
    }
    void opt_uint(const std::optional<std::uint64_t>& n) {
        if (n)
            w.uint(*n);
        else
            w.null();
    }

    void invite(const Invite& i) {
        // The header states the number of name and value pairs that follow. A new field must raise
        // it, or the bytes no longer form the intended map.
        w.map(6);
        w.text("problem");
        opt_text(i.problem);
        w.text("ownerName");
        opt_text(i.owner_name);
        w.text("nameVerified").boolean(i.name_verified);
        w.text("item");
        opt_text(i.item);
        w.text("folder").boolean(i.folder);
        w.text("role");
        text(i.role);
    }

    void share(const KeptShare& s) {
        // Must equal the pairs written below, which follow the order of share_names. Reading does
        // not depend on that order, but the bytes do.
        w.map(23);
        w.text("id").byte_array(s.id);
        w.text("owner").byte_array(s.owner);
        w.text("owner_uuid");
        text(s.owner_uuid);
        w.text("root").byte_array(s.root);
        w.text("role");
        text(s.role);
        w.text("view");
        opt_text(s.view);
        w.text("state");
        text(s.state);
        w.text("available").boolean(s.available);
        w.text("key_version").uint(s.key_version);
        w.text("chain_seq").uint(s.chain_seq);
        w.text("last").uint(s.last);
        w.text("member_count").uint(s.member_count);
        w.text("updated_at");
        text(s.updated_at);
        w.text("checkpoint");
        // Written as a pair of sequence number and digest; read_checkpoint refuses any other
        // length.
        if (s.checkpoint)
            w.array(2).uint(s.checkpoint->seq).byte_array(s.checkpoint->digest);
        else
            w.null();
        w.text("root_key");
        // The share key goes out in the clear inside this encoding, which is why the output buffer
        // is SecretBytes. Do not copy it into an ordinary string or log it.
        if (s.root_key)
            w.byte_array(s.root_key->view());
        else
            w.null();
        // The array header carries the count, so exactly that many elements must follow; each
        // element is itself a pair of account and revision.
        w.text("cards_seen").array(s.cards_seen.size());
        for (const auto& c : s.cards_seen) w.array(2).byte_array(c.account).uint(c.revision);
        w.text("my_card").uint(s.my_card);
        w.text("my_card_devices").array(s.my_card_devices.size());
        for (const auto& d : s.my_card_devices) w.byte_array(d);
        w.text("invite");
        if (s.invite)
            invite(*s.invite);
        else
            w.null();
        w.text("family");
        if (s.family) {
            // The array is opened for two items and the second is written by the next statement,
            // because the space has to pass the UTF-8 check of text().
            w.array(2).byte_array(s.family->id);
            text(s.family->space);
        } else {
            w.null();
        }
        w.text("held_until");
        opt_uint(s.held_until);
        w.text("chosen").boolean(s.chosen);
        w.text("closing_until");
        opt_uint(s.closing_until);
    }

    void kept(const Kept& k) {
        w.map(5);
        w.text("format").uint(k.format);
        w.text("contacts_seen").uint(k.contacts_seen);
        w.text("contacts");
        if (k.contacts)
            w.array(2).uint(k.contacts->revision).byte_array(k.contacts->sealed);
        else
            w.null();
        w.text("seq").uint(k.seq);
        w.text("shares").array(k.shares.size());
        for (const auto& s : k.shares) share(s);
    }
};

// The body only writes; success is judged once at the end from both the writer's own state and
// texts_ok. A failure gives none, never a partly written record.
template <class F>
std::optional<core::SecretBytes> write_with(F&& body) {
    core::SecretBytes out;
    Writer w(out);
    KeptWriter kw{w};
    body(kw);
    if (!w.ok() || !kw.texts_ok) return std::nullopt;
    return out;
}

// ---- reading ----------------------------------------------------------------

using Failure = std::unexpected<std::string>;

// The helpers return a bare unexpected, which converts to the result type of any reader here,
// whether it yields a record, a set of seen flags or nothing.
Failure invalid(std::string_view field) {
    return Failure("invalid value `" + std::string(field) + "`");
}
Failure missing(std::string_view field) {
    return Failure("missing field `" + std::string(field) + "`");
}
Failure duplicate(std::string_view field) {
    return Failure("duplicate field `" + std::string(field) + "`");
}

// The text of a key given as a text or a byte string; none for other keys.
std::optional<std::string_view> key_text(const Value& key) {
    // The view points into the decoded value, so it may be used only while that value lives. A
    // byte string key with the same bytes as a field name counts as that name.
    if (const auto* t = key.as_text()) return std::string_view(t->data(), t->size());
    if (const auto* b = key.as_bytes())
        return std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
    return std::nullopt;
}

std::optional<std::uint64_t> read_uint(const Value& v, std::uint64_t max) {
    auto n = v.as_uint();
    // Refuses a number above max instead of cutting it down. For a format held in 8 bits, 255 is
    // read and 256 is an invalid value.
    if (!n || *n > max) return std::nullopt;
    return n;
}

std::optional<std::string> read_text(const Value& v) {
    const auto* t = v.as_text();
    if (!t) return std::nullopt;
    return std::string(t->data(), t->size());
}

// An array of N byte values, or a byte string of N bytes.
template <std::size_t N>
bool read_fixed(const Value& v, std::uint8_t* out) {
    auto bytes = core::cbor::octets(v);
    // The length must match exactly: an id of 15 or 17 bytes fails, and out is left untouched in
    // that case.
    if (!bytes || bytes->size() != N) return false;
    std::copy(bytes->begin(), bytes->end(), out);
    return true;
}

bool read_id(const Value& v, core::Id& out) {
    return read_fixed<16>(v, out.data());
}

// Reads `opt` from `v`, null or undefined giving none.
template <class T, class F>
bool read_optional(const Value& v, std::optional<T>& opt, F&& read) {
    // Null is a successful read, unlike a value of the wrong type, which fails.
    if (v.is_absent()) {
        opt.reset();
        return true;
    }
    // Reads into a local first, so a reader that fails halfway, such as a checkpoint with a good
    // number and a bad digest, never leaves a half-filled value in opt.
    T value{};
    if (!read(v, value)) return false;
    opt = std::move(value);
    return true;
}

bool read_opt_text(const Value& v, std::optional<std::string>& out) {
    return read_optional(v, out, [](const Value& x, std::string& s) {
        auto t = read_text(x);
        if (!t) return false;
        s = std::move(*t);
        return true;
    });
}

bool read_opt_u64(const Value& v, std::optional<std::uint64_t>& out) {
    return read_optional(v, out, [](const Value& x, std::uint64_t& n) {
        auto u = x.as_uint();
        if (!u) return false;
        n = *u;
        return true;
    });
}

template <class T>
bool read_int_into(const Value& v, T& out) {
    // The limit comes from the target's type, so the cast below cannot lose bits. Widening or
    // narrowing a record's field changes what is accepted without any edit here.
    auto n = read_uint(v, std::numeric_limits<T>::max());
    if (!n) return false;
    out = static_cast<T>(*n);
    return true;
}

bool read_text_into(const Value& v, std::string& out) {
    auto t = read_text(v);
    if (!t) return false;
    out = std::move(*t);
    return true;
}

bool read_bool_into(const Value& v, bool& out) {
    auto b = v.as_bool();
    if (!b) return false;
    out = *b;
    return true;
}

// Walks the entries of a map against `names`: `set(index, value)` reads one
// known field; unknown keys are skipped (or refused when `other_keys_fail`
// and the key is not a text or byte string). Gives which fields were seen.
template <std::size_t N, class Set>
std::expected<std::array<bool, N>, std::string> read_map(const Value& v,
                                                          const std::array<std::string_view, N>& names,
                                                          bool other_keys_fail, Set&& set) {
    const auto* map = v.as_map();
    if (!map) return Failure("not a map");
    std::array<bool, N> seen{};
    for (const auto& [key, value] : *map) {
        auto k = key_text(key);
        if (!k) {
            if (other_keys_fail) return Failure("invalid key");
            continue;
        }
        auto at = std::find(names.begin(), names.end(), *k);
        // A skipped field is not kept anywhere, so it is gone once the record is encoded again.
        if (at == names.end()) continue;
        const auto i = static_cast<std::size_t>(at - names.begin());
        // Tested before the value is read, so a repeated field is reported as a duplicate even if
        // its second value is also invalid. A text key and a byte string key of the same name
        // count as a repeat.
        if (seen[i]) return duplicate(names[i]);
        seen[i] = true;
        // The setter gets the position in names, which is what the case labels of the callers
        // stand for.
        if (auto ok = set(i, value); !ok) return std::unexpected(std::move(ok.error()));
    }
    return seen;
}

using Step = std::expected<void, std::string>;

// Turns the yes or no of the small readers into an error that names the field.
Step check(bool ok, std::string_view field) {
    if (!ok) return invalid(field);
    return {};
}

template <std::size_t N>
Step require(const std::array<bool, N>& seen, const std::array<std::string_view, N>& names,
             std::initializer_list<std::size_t> needed) {
    // Reports the first gap in the order of the list: an empty map read as an invitation gives
    // "missing field `nameVerified`", since index 2 comes first there.
    for (auto i : needed)
        if (!seen[i]) return missing(names[i]);
    return {};
}

// The positions are the case numbers in read_invite and the indexes of its required list.
// Inserting a name in the middle shifts both.
constexpr std::array<std::string_view, 6> invite_names{"problem", "ownerName", "nameVerified",
                                                        "item",    "folder",    "role"};

std::expected<Invite, std::string> read_invite(const Value& v) {
    Invite out;
    auto seen = read_map(v, invite_names, true, [&](std::size_t i, const Value& x) -> Step {
        bool ok = false;
        switch (i) {
            case 0: ok = read_opt_text(x, out.problem); break;
            case 1: ok = read_opt_text(x, out.owner_name); break;
            case 2: ok = read_bool_into(x, out.name_verified); break;
            case 3: ok = read_opt_text(x, out.item); break;
            case 4: ok = read_bool_into(x, out.folder); break;
            case 5: ok = read_text_into(x, out.role); break;
        }
        return check(ok, invite_names[i]);
    });
    if (!seen) return std::unexpected(std::move(seen.error()));
    // The problem, owner name and item may be missing altogether and then stay none, the same as
    // when they are null.
    if (auto ok = require(*seen, invite_names, {2, 4, 5}); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

bool read_checkpoint(const Value& v, Checkpoint& out) {
    const auto* a = v.as_array();
    if (!a || a->size() != 2) return false;
    auto seq = (*a)[0].as_uint();
    if (!seq) return false;
    out.seq = *seq;
    return read_fixed<32>((*a)[1], out.digest.data());
}

bool read_cards_seen(const Value& v, std::vector<CardSeen>& out) {
    const auto* a = v.as_array();
    if (!a) return false;
    // Clears first, then keeps the order of the stored list. Entries with the same account are not
    // merged, and both see_card and card_seen use the first.
    out.clear();
    for (const auto& item : *a) {
        const auto* pair = item.as_array();
        if (!pair || pair->size() != 2) return false;
        CardSeen c;
        if (!read_id((*pair)[0], c.account) || !read_int_into((*pair)[1], c.revision))
            return false;
        out.push_back(c);
    }
    return true;
}

bool read_ids(const Value& v, std::vector<core::Id>& out) {
    const auto* a = v.as_array();
    if (!a) return false;
    out.clear();
    for (const auto& item : *a) {
        core::Id id{};
        if (!read_id(item, id)) return false;
        out.push_back(id);
    }
    return true;
}

bool read_family(const Value& v, FamilyRef& out) {
    const auto* a = v.as_array();
    if (!a || a->size() != 2) return false;
    return read_id((*a)[0], out.id) && read_text_into((*a)[1], out.space);
}

// Same rule as for the invitation: a name's position is its case number in read_share. Append new
// names at the end to leave the existing numbers alone.
constexpr std::array<std::string_view, 23> share_names{
    "id",          "owner",           "owner_uuid",   "root",       "role",
    "view",        "state",           "available",    "key_version", "chain_seq",
    "last",        "member_count",    "updated_at",   "checkpoint", "root_key",
    "cards_seen",  "my_card",         "my_card_devices", "invite",  "family",
    "held_until",  "chosen",          "closing_until"};

std::expected<KeptShare, std::string> read_share(const Value& v) {
    KeptShare out;
    // read_optional passes on only success or failure, so the reason found inside the invitation
    // is carried out through this variable.
    std::string invite_error;
    auto seen = read_map(v, share_names, false, [&](std::size_t i, const Value& x) -> Step {
        bool ok = false;
        switch (i) {
            case 0: ok = read_id(x, out.id); break;
            case 1: ok = read_id(x, out.owner); break;
            case 2: ok = read_text_into(x, out.owner_uuid); break;
            case 3: ok = read_id(x, out.root); break;
            case 4: ok = read_text_into(x, out.role); break;
            case 5: ok = read_opt_text(x, out.view); break;
            case 6: ok = read_text_into(x, out.state); break;
            case 7: ok = read_bool_into(x, out.available); break;
            case 8: ok = read_int_into(x, out.key_version); break;
            case 9: ok = read_int_into(x, out.chain_seq); break;
            case 10: ok = read_int_into(x, out.last); break;
            case 11: ok = read_int_into(x, out.member_count); break;
            case 12: ok = read_text_into(x, out.updated_at); break;
            case 13: ok = read_optional(x, out.checkpoint, read_checkpoint); break;
            case 14:
                ok = read_optional(x, out.root_key, [](const Value& y, core::Key& key) {
                    return read_fixed<32>(y, key.data());
                });
                break;
            case 15: ok = read_cards_seen(x, out.cards_seen); break;
            case 16: ok = read_int_into(x, out.my_card); break;
            case 17: ok = read_ids(x, out.my_card_devices); break;
            case 18:
                ok = read_optional(x, out.invite, [&](const Value& y, Invite& invite) {
                    auto read = read_invite(y);
                    if (!read) {
                        invite_error = std::move(read.error());
                        return false;
                    }
                    invite = std::move(*read);
                    return true;
                });
                // Gives the inner reason, so an invitation without its role reports "missing field
                // `role`" and not "invalid value `invite`".
                if (!ok && !invite_error.empty()) return Failure(std::move(invite_error));
                break;
            case 19: ok = read_optional(x, out.family, read_family); break;
            case 20: ok = read_opt_u64(x, out.held_until); break;
            case 21: ok = read_bool_into(x, out.chosen); break;
            case 22: ok = read_opt_u64(x, out.closing_until); break;
        }
        return check(ok, share_names[i]);
    });
    if (!seen) return std::unexpected(std::move(seen.error()));
    // Left out are view, checkpoint, root_key, invite, family, held_until, chosen and
    // closing_until: a record without them still loads with their defaults, chosen being false.
    // Adding an index here makes stored records that lack the field unreadable.
    if (auto ok = require(*seen, share_names,
                          {0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17});
        !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

constexpr std::array<std::string_view, 5> kept_names{"format", "contacts_seen", "contacts", "seq",
                                                     "shares"};

bool read_contacts(const Value& v, KeptBook& out) {
    const auto* a = v.as_array();
    if (!a || a->size() != 2) return false;
    auto revision = (*a)[0].as_uint();
    // The sealed bytes are taken at any length, empty included; nothing is opened or checked here.
    auto sealed = core::cbor::octets((*a)[1]);
    if (!revision || !sealed) return false;
    out.revision = *revision;
    out.sealed.assign(sealed->begin(), sealed->end());
    return true;
}

std::expected<Kept, std::string> read_kept(const Value& v) {
    Kept out;
    std::string share_error;
    auto seen = read_map(v, kept_names, false, [&](std::size_t i, const Value& x) -> Step {
        bool ok = false;
        switch (i) {
            case 0: ok = read_int_into(x, out.format); break;
            case 1: ok = read_int_into(x, out.contacts_seen); break;
            case 2: ok = read_optional(x, out.contacts, read_contacts); break;
            case 3: ok = read_int_into(x, out.seq); break;
            case 4: {
                const auto* a = x.as_array();
                // Leaves ok false, so a value that is not an array ends as "invalid value
                // `shares`".
                if (!a) break;
                out.shares.reserve(a->size());
                for (const auto& item : *a) {
                    auto share = read_share(item);
                    // One unreadable share fails the whole state; none is skipped. The message
                    // names the field but not which share it was in.
                    if (!share) return std::unexpected(std::move(share.error()));
                    out.shares.push_back(std::move(*share));
                }
                ok = true;
                break;
            }
        }
        return check(ok, kept_names[i]);
    });
    if (!seen) return std::unexpected(std::move(seen.error()));
    // Only contacts may be missing, which reads as no kept book. An account without shares still
    // needs the shares field, as an empty array.
    if (auto ok = require(*seen, kept_names, {0, 1, 3, 4}); !ok)
        return std::unexpected(std::move(ok.error()));
    return out;
}

std::expected<Value, std::string> parse(core::ByteView bytes) {
    auto v = core::cbor::decode(bytes, core::cbor::Mode::Lenient);
    // The decoder's own reason is dropped, so every decoding failure reads the same to the caller.
    if (!v) return Failure("not CBOR");
    return std::move(*v);
}

}  // namespace

std::optional<core::SecretBytes> encode_kept(const Kept& kept) {
    return write_with([&](KeptWriter& w) { w.kept(kept); });
}

std::optional<core::SecretBytes> encode_invite(const Invite& invite) {
    return write_with([&](KeptWriter& w) { w.invite(invite); });
}

std::expected<Kept, std::string> decode_kept(core::ByteView bytes) {
    auto v = parse(bytes);
    if (!v) return std::unexpected(std::move(v.error()));
    // The records copy what they need out of the value tree, so the result does not depend on v or
    // on the caller's bytes afterwards.
    return read_kept(*v);
}

std::expected<Invite, std::string> decode_invite(core::ByteView bytes) {
    auto v = parse(bytes);
    if (!v) return std::unexpected(std::move(v.error()));
    return read_invite(*v);
}

}  // namespace ridez_desktop::share
