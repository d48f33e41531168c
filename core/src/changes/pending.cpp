/*
 * Turns a queued change into CBOR bytes and back, refusing on reading whatever breaks the form or
 * the rules of a record. One table of kinds, indexed like the `Op` variant, drives both
 * directions: it gives the names, the field order and the optional fields, and a compile-time
 * check ties its shape to the structs. Reading decodes the bytes into a value tree, sorts map
 * entries into slots, reads the slots into typed fields and last applies the rules that span
 * fields. Slots and key views point into that tree, so it must outlive them; the finished record
 * owns its data.
 */
#include "changes/pending.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "cbor.hpp"
#include "changes/wire.hpp"

namespace kovra_ridez_core::changes {

namespace {

using cbor::Value;

// Also the size of the slot array used in reading, so the widest kind sets it: MoveIntoShare has
// six fields.
constexpr std::size_t max_fields = 6;
// Keys and kind names longer than this are refused, even unknown ones.
constexpr std::size_t max_key_bytes = 4096;

struct Kind {
    std::string_view name;
    std::array<std::string_view, max_fields> fields;
    // Only the first `count` names are real. Loops over `fields` must stop there, because the rest
    // of the array is padding.
    std::size_t count;
    unsigned optional;  // bit i: field i may be missing or null
};

// In the order of the kind index; field names in declaration order.
constexpr std::array<Kind, std::variant_size_v<Op>> kinds{{
    {"CreateFolder", {"parent", "wrapped_key", "meta_version", "metadata"}, 4, 0b1},
    {"Rename", {"from", "to", "meta_version", "metadata"}, 4, 0},
    {"Move", {"from", "to", "wrapped_key"}, 3, 0},
    {"Trash", {"version"}, 1, 0b1},
    {"Restore", {}, 0, 0},
    {"Delete", {"version"}, 1, 0b1},
    {"MoveIntoShare", {"family", "share", "owner", "from", "to", "wrapped_key"}, 6, 0},
    {"MoveOutOfShare", {"family", "account", "from", "to", "wrapped_key"}, 5, 0},
    {"Albums", {"add", "remove", "meta_version", "metadata"}, 4, 0},
    {"Cover", {"from", "to", "meta_version", "metadata"}, 4, 0b11},
    {"Mirror", {"key", "name", "meta_version", "metadata"}, 4, 0},
    {"Hide", {"hidden", "meta_version", "metadata"}, 3, 0},
}};

// Counted from 0, after CreateFolder, Rename, Move and Trash. A kind inserted before Restore in
// `Op` and `kinds` moves this number too.
constexpr std::size_t restore_index = 4;

// `read_record` addresses these by position and requires the first five; "s" stands last because
// it alone may be missing.
constexpr std::array<std::string_view, 6> record_fields{"f",  "account",   "node",
                                                        "op", "if_change", "s"};

// Each kind's fields in the order of its row in `kinds`.
template <class O>
constexpr auto fields_of(O& o) {
    using K = std::remove_const_t<O>;
    // K drops the const so that the writer's const op and the reader's mutable one take the same
    // branch. The tie then holds const references for the one and assignable references for the
    // other.
    if constexpr (std::is_same_v<K, op::CreateFolder>)
        return std::tie(o.parent, o.wrapped_key, o.meta_version, o.metadata);
    else if constexpr (std::is_same_v<K, op::Rename>)
        return std::tie(o.from, o.to, o.meta_version, o.metadata);
    else if constexpr (std::is_same_v<K, op::Move>)
        return std::tie(o.from, o.to, o.wrapped_key);
    else if constexpr (std::is_same_v<K, op::Trash> || std::is_same_v<K, op::Delete>)
        return std::tie(o.version);
    else if constexpr (std::is_same_v<K, op::Restore>)
        return std::tie();
    else if constexpr (std::is_same_v<K, op::MoveIntoShare>)
        return std::tie(o.family, o.share, o.owner, o.from, o.to, o.wrapped_key);
    else if constexpr (std::is_same_v<K, op::MoveOutOfShare>)
        return std::tie(o.family, o.account, o.from, o.to, o.wrapped_key);
    else if constexpr (std::is_same_v<K, op::Albums>)
        return std::tie(o.add, o.remove, o.meta_version, o.metadata);
    else if constexpr (std::is_same_v<K, op::Cover>)
        return std::tie(o.from, o.to, o.meta_version, o.metadata);
    else if constexpr (std::is_same_v<K, op::Mirror>)
        return std::tie(o.key, o.name, o.meta_version, o.metadata);
    else if constexpr (std::is_same_v<K, op::Hide>)
        return std::tie(o.hidden, o.meta_version, o.metadata);
}

// The table and the fields agree: as many names as fields, and exactly the
// identifiers that may be missing marked optional.
template <std::size_t I>
constexpr bool matches_table() {
    using Fields = decltype(fields_of(std::declval<std::variant_alternative_t<I, Op>&>()));
    constexpr std::size_t count = std::tuple_size_v<Fields>;
    unsigned optional = 0;
    // Sets bit F when field F is an optional identifier. Cover starts with two of them, giving 1 |
    // 2 = 0b11, as in its row. The compared type ends in & because `std::tie` yields references.
    [&]<std::size_t... F>(std::index_sequence<F...>) {
        ((optional |=
          std::is_same_v<std::tuple_element_t<F, Fields>, std::optional<Id>&> ? 1u << F : 0u),
         ...);
    }
    (std::make_index_sequence<count>{});
    return count == kinds[I].count && optional == kinds[I].optional;
}
// Names are not compared here: two rows of the same shape, such as Trash and Delete, would still
// build when swapped, so their order against `Op` must be kept by hand.
static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
    return (matches_table<I>() && ...);
}(std::make_index_sequence<kinds.size()>{}));

// ---- writing -------------------------------------------------------------------

template <class K, std::size_t I = 0>
constexpr std::size_t index_of() {
    // Walks the variant at compile time. A type that is no alternative of `Op` runs past the end
    // and does not build.
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Op>, K>)
        return I;
    else
        return index_of<K, I + 1>();
}

class OpWriter {
  public:
    explicit OpWriter(cbor::Writer& w) : w_(w) {}

    // Overload resolution prefers this non-template for Restore, which becomes a bare text instead
    // of a map. `read_op` accepts that name in this form only.
    void operator()(const op::Restore&) { w_.text(kinds[restore_index].name); }
    // A one-entry map from the kind's name to the map of its fields.
    template <class K>
    void operator()(const K& o) {
        const Kind& kind = kinds[index_of<K>()];
        w_.map(1).text(kind.name).map(kind.count);
        std::size_t next = 0;
        // The comma fold runs left to right, so `next` pairs name i with field i of the tie, and
        // each key directly precedes its value.
        std::apply([&](const auto&... field) { ((w_.text(kind.fields[next++]), put(field)), ...); },
                   fields_of(o));
    }

  private:
    void put(const Id& id) { w_.byte_array(id); }
    void put(const Bytes& b) { w_.byte_array(b); }
    void put(const std::string& s) { w_.text(s); }
    void put(bool b) { w_.boolean(b); }
    // Writes null rather than leaving the key out, since the map header has already announced
    // `kind.count` entries.
    void put(const std::optional<Id>& id) {
        if (id)
            w_.byte_array(*id);
        else
            w_.null();
    }
    void put(const std::vector<Id>& ids) {
        w_.array(ids.size());
        for (const auto& id : ids) w_.byte_array(id);
    }

    cbor::Writer& w_;
};

// ---- reading -------------------------------------------------------------------

// Tags are ignored wherever the record allows them.
const Value& untag(const Value& v) {
    const Value* p = &v;
    while (p->is(Value::Type::Tag)) p = p->tagged();
    return *p;
}

// Levels of maps and arrays that `v` opens; tags take none.
std::size_t nesting(const Value& v) {
    const Value& u = untag(v);
    // Takes the deepest child, not the sum: in [[1], [2, [3]]] the children give 1 and 2, so the
    // result is 3.
    std::size_t inner = 0;
    if (const auto* a = u.as_array()) {
        for (const auto& x : *a) inner = std::max(inner, nesting(x));
        return inner + 1;
    }
    if (const auto* m = u.as_map()) {
        for (const auto& e : *m) inner = std::max({inner, nesting(e.key), nesting(e.value)});
        return inner + 1;
    }
    return 0;
}

// Whether an unknown value that would open at `level` stays within the budget.
bool fits(const Value& v, std::size_t level) {
    // `level` already counts the value's own outer container, hence the minus 1: [[7]] opening at
    // level 3 reaches 3 - 1 + 2 = 4.
    return level - 1 + nesting(v) <= cbor::max_depth;
}

// A key or kind name: a definite text or byte string of at most 4096 bytes.
std::optional<std::string_view> key_text(const Value& v) {
    const Value& u = untag(v);
    if (u.indefinite()) return std::nullopt;
    std::string_view s;
    if (const auto* t = u.as_text())
        s = *t;
    else if (const auto* b = u.as_bytes())
        s = std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
    else
        return std::nullopt;
    if (s.size() > max_key_bytes) return std::nullopt;
    return s;
}

// Tag 2: a big-endian byte string with at most 16 significant bytes.
std::optional<std::uint64_t> bignum(const Value& v, std::uint64_t max) {
    const auto* b = v.as_bytes();
    if (!b) return std::nullopt;
    // Leading zeros add nothing to the number, so the bytes 00 00 01 2c count as two significant
    // ones and give 300.
    std::size_t i = 0;
    while (i < b->size() && (*b)[i] == 0) ++i;
    const std::size_t significant = b->size() - i;
    // More than 8 significant bytes is beyond every field, more than 16 beyond any reader.
    if (significant > 8) return std::nullopt;
    // At most eight bytes are left, so the shifts below cannot push set bits out of the 64.
    std::uint64_t n = 0;
    for (; i < b->size(); ++i) n = (n << 8) | (*b)[i];
    if (n > max) return std::nullopt;
    return n;
}

std::optional<std::uint64_t> read_uint(const Value& v, std::uint64_t max) {
    const Value* p = &v;
    // Tag 2 changes what the bytes under it mean, so this loop looks at each tag instead of
    // calling `untag`. Other tags are stepped over, also in front of a tag 2.
    while (p->is(Value::Type::Tag)) {
        if (p->number() == 2) return bignum(*p->tagged(), max);
        p = p->tagged();
    }
    auto n = p->as_uint();
    if (!n || *n > max) return std::nullopt;
    return n;
}

std::optional<Id> read_id(const Value& v) {
    const Value& u = untag(v);
    Id id{};
    if (const auto* b = u.as_bytes()) {
        // A longer byte string gives its first `id.size()` bytes, while the array form below must
        // have the exact length.
        if (b->size() < id.size()) return std::nullopt;
        std::copy_n(b->begin(), id.size(), id.begin());
        return id;
    }
    const auto* a = u.as_array();
    // Longer arrays are refused: no writer makes them.
    if (!a || u.indefinite() || a->size() != id.size()) return std::nullopt;
    // Elements are read like any other number, so they may carry tags; a single one above 255
    // refuses the whole identifier.
    for (std::size_t i = 0; i < id.size(); ++i) {
        auto x = read_uint((*a)[i], 0xff);
        if (!x) return std::nullopt;
        id[i] = static_cast<std::uint8_t>(*x);
    }
    return id;
}

// An empty byte string or empty array gives an empty value, not a failure.
std::optional<Bytes> read_bytes(const Value& v) {
    const Value& u = untag(v);
    if (const auto* b = u.as_bytes()) return Bytes(b->begin(), b->end());
    const auto* a = u.as_array();
    if (!a) return std::nullopt;
    Bytes out;
    out.reserve(a->size());
    for (const auto& x : *a) {
        auto n = read_uint(x, 0xff);
        if (!n) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*n));
    }
    return out;
}

// Slots of a map's known keys, in the order of `names`; unknown keys are
// skipped, a known key twice refuses the map.
template <std::size_t N>
std::optional<std::array<const Value*, N>> claim(const Value::Map& map,
                                                 const std::array<std::string_view, N>& names,
                                                 std::size_t count, std::size_t level) {
    // A null slot means the key has not been seen. This is how duplicates are noticed here and how
    // callers tell a missing field from a present one.
    std::array<const Value*, N> slots{};
    for (const auto& entry : map) {
        auto key = key_text(entry.key);
        if (!key) return std::nullopt;
        std::size_t i = 0;
        while (i < count && names[i] != *key) ++i;
        if (i == count) {
            // A skipped value still counts against the depth budget. It opens one level below its
            // map: [1] under an unknown key of the map at level 4 reaches 5 - 1 + 1 = 5.
            if (!fits(entry.value, level + 1)) return std::nullopt;
            continue;
        }
        // A null value fills its slot as well, so a key given first with null and then with a
        // value is refused.
        if (slots[i]) return std::nullopt;
        slots[i] = &entry.value;
    }
    return slots;
}

using Slots = std::array<const Value*, max_fields>;

// Reads the fields of one kind from their slots; any failure sticks.
class FieldReader {
  public:
    explicit FieldReader(const Slots& slots) : slots_(slots) {}

    bool ok() const { return ok_; }

    // Needs a non-null slot, which `read_op` guarantees for each field not marked optional. A
    // failure stores a zero identifier and reading goes on; only `ok()` tells the two apart.
    void get(std::size_t i, Id& out) { out = take(read_id(*slots_[i])).value_or(Id{}); }
    void get(std::size_t i, std::optional<Id>& out) {
        // A tag before an absent field's null makes it an identifier, which fails.
        if (!slots_[i] || slots_[i]->is_absent())
            out.reset();
        else
            get(i, out.emplace());
    }
    void get(std::size_t i, Bytes& out) { out = take(read_bytes(*slots_[i])).value_or(Bytes{}); }
    void get(std::size_t i, std::string& out) {
        const auto* t = untag(*slots_[i]).as_text();
        if (!t) ok_ = false;
        out = t ? std::string(*t) : std::string{};
    }
    void get(std::size_t i, bool& out) { out = take(untag(*slots_[i]).as_bool()).value_or(false); }
    void get(std::size_t i, std::vector<Id>& out) {
        out.clear();
        const auto* a = untag(*slots_[i]).as_array();
        if (!a) {
            ok_ = false;
            return;
        }
        out.reserve(a->size());
        // A bad entry leaves a zero identifier in the list, which goes no further because
        // `read_kind` drops the whole op once `ok()` is false.
        for (const auto& x : *a) out.push_back(take(read_id(x)).value_or(Id{}));
    }

  private:
    template <class T>
    std::optional<T> take(std::optional<T> v) {
        if (!v) ok_ = false;
        return v;
    }

    // Held by reference: the slots, and the tree they point into, must outlive the reader.
    const Slots& slots_;
    bool ok_ = true;
};

template <std::size_t I>
std::optional<Op> read_kind(const Slots& slots) {
    std::variant_alternative_t<I, Op> o;
    FieldReader r(slots);
    // `fields_of` returns references into `o`, so each `get` picks its overload by the field's
    // type and assigns the struct's member directly.
    std::apply(
        [&](auto&... field) {
            [[maybe_unused]] std::size_t next = 0;
            (r.get(next++, field), ...);
        },
        fields_of(o));
    if (!r.ok()) return std::nullopt;
    return Op(std::in_place_index<I>, std::move(o));
}

// Turns the run-time index into a template argument through one function pointer per kind. `kind`
// must be below the variant's size; `read_op` checks this first.
std::optional<Op> read_fields(std::size_t kind, const Slots& slots) {
    static constexpr auto readers = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array{&read_kind<I>...};
    }
    (std::make_index_sequence<std::variant_size_v<Op>>{});
    return readers[kind](slots);
}

// The op opens its one-entry map at `level`, the kind entry the next level,
// the kind's fields the one after.
std::optional<Op> read_op(const Value& v, std::size_t level) {
    const Value& u = untag(v);
    if (const auto* t = u.as_text()) {
        // Other kinds need the map form, even Trash, whose one field may be absent.
        if (*t != kinds[restore_index].name) return std::nullopt;
        return op::Restore{};
    }
    const auto* m = u.as_map();
    if (!m || u.indefinite() || m->size() != 1) return std::nullopt;
    auto name = key_text(m->front().key);
    if (!name) return std::nullopt;
    std::size_t kind = 0;
    while (kind < kinds.size() && kinds[kind].name != *name) ++kind;
    // A fieldless kind given as a map is refused: no writer makes it.
    if (kind == kinds.size() || kind == restore_index) return std::nullopt;
    const Kind& k = kinds[kind];

    // The fields themselves: no tag before them.
    const Value& fields = m->front().value;
    // For an op at level 2 the kind entry is level 3 and the fields are level 4.
    const std::size_t fields_level = level + 2;
    Slots slots{};
    if (const auto* a = fields.as_array()) {
        // Longer arrays are refused like shorter ones.
        if (fields.indefinite() || a->size() != k.count) return std::nullopt;
        // The array form goes by position, so no slot stays empty; an optional field without a
        // value has to be null.
        for (std::size_t i = 0; i < k.count; ++i) slots[i] = &(*a)[i];
    } else if (const auto* fm = fields.as_map()) {
        auto claimed = claim(*fm, k.fields, k.count, fields_level);
        if (!claimed) return std::nullopt;
        slots = *claimed;
        // CreateFolder's mask 0b1 lets `parent` be missing but not `wrapped_key`. This test also
        // keeps `FieldReader` from dereferencing a null slot.
        for (std::size_t i = 0; i < k.count; ++i)
            if (!slots[i] && !((k.optional >> i) & 1)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    return read_fields(kind, slots);
}

std::optional<Pending> read_record(const Value& v) {
    const auto* map = untag(v).as_map();
    if (!map) return std::nullopt;
    constexpr std::size_t record_level = 1;
    auto slots = claim(*map, record_fields, record_fields.size(), record_level);
    if (!slots) return std::nullopt;
    const auto& s = *slots;
    // Covers "f" to "if_change", which are dereferenced below without another test.
    for (std::size_t i = 0; i < 5; ++i)
        if (!s[i]) return std::nullopt;

    Pending p;
    // Any value up to 255 passes here; `record_ok` then accepts only 1.
    auto f = read_uint(*s[0], 0xff);
    auto account = read_id(*s[1]);
    auto node = read_id(*s[2]);
    auto op = read_op(*s[3], record_level + 1);
    auto if_change = read_uint(*s[4], UINT64_MAX);
    if (!f || !account || !node || !op || !if_change) return std::nullopt;
    p.f = static_cast<std::uint8_t>(*f);
    p.account = *account;
    p.node = *node;
    p.op = std::move(*op);
    p.if_change = *if_change;
    // A missing key and a null both leave `p.s` empty; anything else must read as an identifier.
    if (s[5] && !s[5]->is_absent()) {
        auto share = read_id(*s[5]);
        if (!share) return std::nullopt;
        p.s = *share;
    }
    return p;
}

template <class... K>
bool is_any(const Op& op) {
    return (std::holds_alternative<K>(op) || ...);
}

// The rules a record must keep beyond its encoding.
bool record_ok(const Pending& p) {
    const auto* create = std::get_if<op::CreateFolder>(&p.op);
    // With a share, the listed kinds are refused and a new folder must name its parent, as it
    // cannot sit at the top of a tree. Without one, only a move out of a share is refused.
    if (p.s) {
        if (is_zero(*p.s)) return false;
        if (is_any<op::Delete, op::MoveIntoShare, op::Albums, op::Mirror, op::Hide>(p.op))
            return false;
        if (create && !create->parent) return false;
    } else if (std::holds_alternative<op::MoveOutOfShare>(p.op)) {
        return false;
    }
    if (p.f != 1) return false;
    if (is_zero(p.node) || is_zero(p.account)) return false;
    // Cuts both ways: a CreateFolder with 5 is refused, and so is a Rename with 0.
    if (create ? p.if_change != 0 : p.if_change == 0) return false;
    return wire::op_ok(p.op, p.node, p.account);
}

}  // namespace

// The view refers to the constant table, so it stays valid after `op` is gone.
std::string_view kind_name(const Op& op) {
    return kinds[op.index()].name;
}

// Does not apply `record_ok`: a Rename with `if_change` 0 can be written, but `from_bytes` answers
// it with `Format`.
Result<Bytes> Pending::to_bytes() const {
    Bytes out;
    cbor::Writer w(out);
    // The header must announce the exact number of entries that follow, so this test and the one
    // before "s" have to agree.
    w.map(s ? 6 : 5);
    w.text(record_fields[0]).uint(f);
    w.text(record_fields[1]).byte_array(account);
    w.text(record_fields[2]).byte_array(node);
    w.text(record_fields[3]);
    std::visit(OpWriter(w), op);
    w.text(record_fields[4]).uint(if_change);
    if (s) w.text(record_fields[5]).byte_array(*s);
    if (!w.ok()) return fail(Error::Format);
    return out;
}

Result<Pending> Pending::from_bytes(ByteView bytes) {
    // The decoder refuses bytes after the record and nesting beyond the budget.
    auto value = cbor::decode(bytes, cbor::Mode::Lenient);
    if (!value) return fail(Error::Format);
    auto record = read_record(*value);
    // The rules run only on a fully read record. Both refusals give the same `Format`, so a caller
    // cannot tell a malformed record from one that breaks a rule.
    if (!record || !record_ok(*record)) return fail(Error::Format);
    return std::move(*record);
}

}  // namespace kovra_ridez_core::changes
