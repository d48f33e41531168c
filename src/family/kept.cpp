/*
 * Turns the kept family state into CBOR and back. Writing walks the state from the top down
 * through one writer and gives each map a fixed number of text keys; a text that is not valid
 * UTF-8 is noted on the way and refuses the result at the end. Reading decodes the bytes into a
 * tree of values, looks up each map by a fixed list of keys and fills the structs from the inside
 * out. A value that breaks its field's rule refuses the whole state, not just its own part. The
 * two halves share no key table, so a key renamed or added in one must be changed in the other
 * too.
 */
#include "family/kept.hpp"

#include <array>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "cbor.hpp"
#include "changes/text.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;
using core::cbor::Value;

namespace {
namespace kept_cbor {

// ---- writing ----------------------------------------------------------------

struct Out {
    // Each `map(n)` or `array(n)` states its count before the items follow, so a new key needs a
    // higher number as well: `plan` says 3 and then writes code, state and endsAt. With a wrong
    // count the reader would take the following items for part of the wrong container.
    core::cbor::SecretWriter& w;
    // Goes false at the first bad text and is not set back; `encode_kept` looks at it once
    // everything is written.
    bool texts_ok = true;

    void text(std::string_view s) {
        // The text is written even when it is bad, which lets the walk go on without an error path
        // in each method. The output is dropped at the end.
        if (!core::changes::text::valid_utf8(s)) texts_ok = false;
        w.text(s);
    }
    // Keys are literals from this code, so they skip the UTF-8 check.
    void key(std::string_view k) { w.text(k); }
    void opt_text(const std::optional<std::string>& s) {
        // An empty value is written as null and its key is still there, which keeps the map's
        // count fixed. The reader's `given` takes null as absent, so the field comes back empty.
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

    void plan(const wire::PlanJson& p) {
        w.map(3);
        key("code");
        opt_text(p.code);
        key("state");
        text(p.state);
        key("endsAt");
        opt_text(p.ends_at);
    }
    void space(const wire::SpaceRef& s) {
        w.map(2);
        key("share");
        text(s.share);
        key("root");
        text(s.root);
    }
    void pool(const wire::PoolJson& p) {
        w.map(4);
        key("limit");
        w.uint(p.limit);
        key("used");
        w.uint(p.used);
        key("reserved");
        w.uint(p.reserved);
        key("readOnly");
        w.boolean(p.read_only);
    }
    void member(const wire::MemberJson& m) {
        w.map(8);
        key("account");
        text(m.account);
        key("state");
        text(m.state);
        key("limit");
        opt_uint(m.limit);
        key("used");
        opt_uint(m.used);
        key("reserved");
        opt_uint(m.reserved);
        key("spacesUsed");
        opt_uint(m.spaces_used);
        key("joinedAt");
        opt_text(m.joined_at);
        key("leavingUntil");
        opt_text(m.leaving_until);
    }
    void me(const wire::MeJson& m) {
        w.map(6);
        key("state");
        text(m.state);
        key("limit");
        opt_uint(m.limit);
        key("used");
        w.uint(m.used);
        key("reserved");
        w.uint(m.reserved);
        key("spacesUsed");
        w.uint(m.spaces_used);
        key("leavingUntil");
        opt_text(m.leaving_until);
    }
    void family(const wire::FamilyJson& f) {
        w.map(11);
        key("id");
        text(f.id);
        key("owner");
        text(f.owner);
        key("role");
        text(f.role);
        key("state");
        text(f.state);
        key("plan");
        plan(f.plan);
        key("chainSeq");
        w.uint(f.chain_seq);
        key("spaces");
        // The two spaces are a map of their own inside the family map, and count as one of its 11
        // keys. `read_spaces` is the matching reader.
        w.map(2);
        key("album");
        space(f.spaces.album);
        key("folder");
        space(f.spaces.folder);
        key("pool");
        pool(f.pool);
        key("members");
        w.array(f.members.size());
        for (const auto& m : f.members) member(m);
        key("me");
        if (f.me)
            me(*f.me);
        else
            w.null();
        key("createdAt");
        opt_text(f.created_at);
    }
    void invitation(const wire::InvitationJson& i) {
        w.map(3);
        key("family");
        text(i.family);
        key("owner");
        text(i.owner);
        key("invitedAt");
        opt_text(i.invited_at);
    }
    void answer(const wire::FamilyAnswer& a) {
        w.map(3);
        key("seq");
        w.uint(a.seq);
        key("family");
        if (a.family)
            family(*a.family);
        else
            w.null();
        key("invitations");
        w.array(a.invitations.size());
        for (const auto& i : a.invitations) invitation(i);
    }
    void kept(const Kept& k) {
        w.map(5);
        key("format");
        w.uint(k.format);
        key("seq");
        w.uint(k.seq);
        key("checkpoints");
        w.array(k.checkpoints.size());
        for (const auto& [id, point] : k.checkpoints) {
            // A checkpoint is the pair [id, [seq, digest]], the shape `read_checkpoint` takes
            // apart by position. Ids and digests must go out as arrays of integers, because
            // `read_octets` refuses byte strings.
            w.array(2).byte_array(id);
            w.array(2).uint(point.seq).byte_array(point.digest);
        }
        key("answer");
        if (k.answer)
            answer(*k.answer);
        else
            w.null();
        key("hidden");
        w.array(k.hidden.size());
        for (const auto& id : k.hidden) w.byte_array(id);
    }
};

// ---- reading ----------------------------------------------------------------

// The values of one map by the index of their key in a fixed list; a known
// key given twice, or a map that is no map, refuses it.
struct Record {
    // These point into the decoded tree and own nothing, so the tree must outlive the record. A
    // null pointer means that the key was not in the map, which is different from a key whose
    // value is CBOR null.
    std::vector<const Value*> at;

    static std::optional<Record> of(const Value& v, std::initializer_list<std::string_view> keys) {
        const auto* map = v.as_map();
        if (!map) return std::nullopt;
        Record out;
        out.at.assign(keys.size(), nullptr);
        for (const auto& [k, value] : *map) {
            const auto* text = k.as_text();
            // Keys that are not text, and names outside the list, are passed over, so a state with
            // extra keys still reads.
            if (!text) continue;
            const std::string_view name(text->data(), text->size());
            // Counts along with the key list, so a value lands at its key's place there: in
            // `read_pool`, "readOnly" is fourth and is read as index 3, wherever it stands in the
            // map.
            std::size_t i = 0;
            for (auto key : keys) {
                if (key == name) {
                    if (out.at[i]) return std::nullopt;
                    out.at[i] = &value;
                    break;
                }
                ++i;
            }
        }
        return out;
    }

    // Absent, null and undefined alike.
    bool given(std::size_t i) const { return at[i] && !at[i]->is_absent(); }

    bool text(std::size_t i, std::string& out) const {
        // For a required text: a missing key, a null and a value of another kind all fail.
        if (!given(i)) return false;
        const auto* t = at[i]->as_text();
        if (!t) return false;
        out.assign(t->data(), t->size());
        return true;
    }
    bool opt_text(std::size_t i, std::optional<std::string>& out) const {
        // Cleared first, so an absent value gives success with an empty result. False is left for
        // a value that is there but is not text.
        out.reset();
        if (!given(i)) return true;
        std::string s;
        if (!text(i, s)) return false;
        out = std::move(s);
        return true;
    }
    template <class T>
    bool uint(std::size_t i, T& out) const {
        if (!given(i)) return false;
        auto n = at[i]->as_uint();
        // The limit is that of the target type, so a number too large for it is refused and not
        // cut down. For an 8-bit field, 300 would otherwise turn into 44.
        if (!n || *n > std::numeric_limits<T>::max()) return false;
        out = static_cast<T>(*n);
        return true;
    }
    // A key that may be left out, taking `fallback`; null is of the wrong kind.
    template <class T>
    bool uint_or(std::size_t i, T& out, T fallback) const {
        if (!at[i]) {
            out = fallback;
            return true;
        }
        // A null value has a pointer and so gets past the test above; `uint` then refuses it
        // through `given`.
        return uint(i, out);
    }
    bool opt_uint(std::size_t i, std::optional<std::uint64_t>& out) const {
        out.reset();
        if (!given(i)) return true;
        std::uint64_t n = 0;
        if (!uint(i, n)) return false;
        out = n;
        return true;
    }
    bool bool_or(std::size_t i, bool& out, bool fallback) const {
        if (!at[i]) {
            out = fallback;
            return true;
        }
        auto b = at[i]->as_bool();
        if (!b) return false;
        out = *b;
        return true;
    }
    template <class T, class F>
    bool nested(std::size_t i, T& out, F&& read) const {
        if (!given(i)) return false;
        auto r = read(*at[i]);
        // A refusal from the inner reader passes straight up, so a pool without its limit refuses
        // the family, then the answer, then the whole state.
        if (!r) return false;
        out = std::move(*r);
        return true;
    }
    template <class T, class F>
    bool opt_nested(std::size_t i, std::optional<T>& out, F&& read) const {
        out.reset();
        if (!given(i)) return true;
        auto r = read(*at[i]);
        // Only an absent value may leave the field empty. A value that is there but does not read
        // is a failure, so damage is not mistaken for "none".
        if (!r) return false;
        out = std::move(*r);
        return true;
    }
    // A list that may be left out (empty then); null is of the wrong kind.
    template <class T, class F>
    bool list_or_empty(std::size_t i, std::vector<T>& out, F&& read) const {
        out.clear();
        if (!at[i]) return true;
        const auto* items = at[i]->as_array();
        if (!items) return false;
        out.reserve(items->size());
        for (const auto& item : *items) {
            auto r = read(item);
            // One bad item refuses the list. `out` may then hold the items before it, which does
            // no harm here because the readers drop their half-filled struct on failure.
            if (!r) return false;
            out.push_back(std::move(*r));
        }
        return true;
    }
};

// An array of exactly N integers 0 to 255; a byte string is of the wrong kind.
template <std::size_t N>
bool read_octets(const Value& v, std::uint8_t* out) {
    const auto* items = v.as_array();
    if (!items || items->size() != N) return false;
    for (std::size_t i = 0; i < N; ++i) {
        auto n = (*items)[i].as_uint();
        // The range is tested before the cast, which would otherwise turn 256 into 0.
        if (!n || *n > 255) return false;
        out[i] = static_cast<std::uint8_t>(*n);
    }
    return true;
}

std::optional<core::Id> read_id(const Value& v) {
    core::Id id{};
    if (!read_octets<16>(v, id.data())) return std::nullopt;
    return id;
}

std::optional<std::pair<core::Id, Checkpoint>> read_checkpoint(const Value& v) {
    const auto* pair = v.as_array();
    if (!pair || pair->size() != 2) return std::nullopt;
    auto id = read_id((*pair)[0]);
    const auto* point = (*pair)[1].as_array();
    // The sizes of both arrays are settled before anything in the inner one is indexed. For [id,
    // [7, digest]] the result is that id with `seq` 7.
    if (!id || !point || point->size() != 2) return std::nullopt;
    auto seq = (*point)[0].as_uint();
    Checkpoint out;
    if (!seq || !read_octets<32>((*point)[1], out.digest.data())) return std::nullopt;
    out.seq = *seq;
    return std::pair{*id, out};
}

std::optional<wire::PlanJson> read_plan(const Value& v) {
    // The numbers in the calls below are places in this list. A key put in the middle shifts those
    // after it, so add new ones at the end or renumber the calls.
    auto r = Record::of(v, {"code", "state", "endsAt"});
    wire::PlanJson out;
    if (!r || !r->opt_text(0, out.code) || !r->text(1, out.state) || !r->opt_text(2, out.ends_at))
        return std::nullopt;
    return out;
}

std::optional<wire::SpaceRef> read_space(const Value& v) {
    auto r = Record::of(v, {"share", "root"});
    wire::SpaceRef out;
    if (!r || !r->text(0, out.share) || !r->text(1, out.root)) return std::nullopt;
    return out;
}

std::optional<wire::SpacesJson> read_spaces(const Value& v) {
    auto r = Record::of(v, {"album", "folder"});
    wire::SpacesJson out;
    if (!r || !r->nested(0, out.album, read_space) || !r->nested(1, out.folder, read_space))
        return std::nullopt;
    return out;
}

std::optional<wire::PoolJson> read_pool(const Value& v) {
    auto r = Record::of(v, {"limit", "used", "reserved", "readOnly"});
    wire::PoolJson out;
    // Only the limit and the used amount are required. A map with just limit 100 and used 40 reads
    // as reserved 0 and not read-only.
    if (!r || !r->uint(0, out.limit) || !r->uint(1, out.used) ||
        !r->uint_or<std::uint64_t>(2, out.reserved, 0) || !r->bool_or(3, out.read_only, false))
        return std::nullopt;
    return out;
}

std::optional<wire::MemberJson> read_member(const Value& v) {
    auto r = Record::of(v, {"account", "state", "limit", "used", "reserved", "spacesUsed",
                            "joinedAt", "leavingUntil"});
    wire::MemberJson out;
    // Amounts that are missing stay empty here and do not become 0, so a member whose usage was
    // not given can be told from one who uses nothing.
    if (!r || !r->text(0, out.account) || !r->text(1, out.state) || !r->opt_uint(2, out.limit) ||
        !r->opt_uint(3, out.used) || !r->opt_uint(4, out.reserved) ||
        !r->opt_uint(5, out.spaces_used) || !r->opt_text(6, out.joined_at) ||
        !r->opt_text(7, out.leaving_until))
        return std::nullopt;
    return out;
}

std::optional<wire::MeJson> read_me(const Value& v) {
    auto r = Record::of(v, {"state", "limit", "used", "reserved", "spacesUsed", "leavingUntil"});
    wire::MeJson out;
    // Unlike in `read_member`, the three amounts are plain numbers, and a missing one becomes 0.
    // The limit may still be empty.
    if (!r || !r->text(0, out.state) || !r->opt_uint(1, out.limit) ||
        !r->uint_or<std::uint64_t>(2, out.used, 0) ||
        !r->uint_or<std::uint64_t>(3, out.reserved, 0) ||
        !r->uint_or<std::uint64_t>(4, out.spaces_used, 0) || !r->opt_text(5, out.leaving_until))
        return std::nullopt;
    return out;
}

std::optional<wire::FamilyJson> read_family(const Value& v) {
    auto r = Record::of(v, {"id", "owner", "role", "state", "plan", "chainSeq", "spaces", "pool",
                            "members", "me", "createdAt"});
    wire::FamilyJson out;
    // Plan, spaces, pool and the chain number must be there. Members may be left out and are then
    // an empty list, and a null or missing "me" leaves that field empty.
    if (!r || !r->text(0, out.id) || !r->text(1, out.owner) || !r->text(2, out.role) ||
        !r->text(3, out.state) || !r->nested(4, out.plan, read_plan) ||
        !r->uint(5, out.chain_seq) || !r->nested(6, out.spaces, read_spaces) ||
        !r->nested(7, out.pool, read_pool) || !r->list_or_empty(8, out.members, read_member) ||
        !r->opt_nested(9, out.me, read_me) || !r->opt_text(10, out.created_at))
        return std::nullopt;
    return out;
}

std::optional<wire::InvitationJson> read_invitation(const Value& v) {
    auto r = Record::of(v, {"family", "owner", "invitedAt"});
    wire::InvitationJson out;
    // The family text is taken as it stands, without a test that it reads as an id; code that
    // needs the id decodes it later.
    if (!r || !r->text(0, out.family) || !r->text(1, out.owner) || !r->opt_text(2, out.invited_at))
        return std::nullopt;
    return out;
}

std::optional<wire::FamilyAnswer> read_answer(const Value& v) {
    auto r = Record::of(v, {"seq", "family", "invitations"});
    wire::FamilyAnswer out;
    // An empty family here means an answer that names no family. That differs from a null "answer"
    // in `read_kept`, which means that no answer is kept at all.
    if (!r || !r->uint(0, out.seq) || !r->opt_nested(1, out.family, read_family) ||
        !r->list_or_empty(2, out.invitations, read_invitation))
        return std::nullopt;
    return out;
}

std::optional<Kept> read_kept(const Value& v) {
    // "format" is read but not compared with anything, so acting on its value is left to the
    // caller.
    auto r = Record::of(v, {"format", "seq", "checkpoints", "answer", "hidden"});
    Kept out;
    // "checkpoints" is required: a state without it starts over whole.
    if (!r || !r->uint(0, out.format) || !r->uint(1, out.seq) || !r->at[2] ||
        !r->list_or_empty(2, out.checkpoints, read_checkpoint) ||
        !r->opt_nested(3, out.answer, read_answer) || !r->list_or_empty(4, out.hidden, read_id))
        return std::nullopt;
    return out;
}

}  // namespace kept_cbor
}  // namespace

std::optional<core::SecretBytes> encode_kept(const Kept& kept) {
    core::SecretBytes out;
    core::cbor::SecretWriter w(out);
    kept_cbor::Out o{w};
    o.kept(kept);
    // Both tests wait until the whole state is written, and a failure of either gives nothing, not
    // a partial state.
    if (!w.ok() || !o.texts_ok) return std::nullopt;
    return out;
}

std::optional<Kept> decode_kept(core::ByteView bytes) {
    // `v` has to live until `read_kept` returns, since the records inside point into it. Bytes
    // that do not decode and a tree of the wrong shape give the same empty result, so the caller
    // cannot tell them apart.
    auto v = core::cbor::decode(bytes, core::cbor::Mode::Lenient);
    if (!v) return std::nullopt;
    return kept_cbor::read_kept(*v);
}

}  // namespace ridez_desktop::family
