#include "changes/pending.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>

#include "cbor.hpp"
#include "changes/wire.hpp"

namespace kovra_ridez_core::changes {

namespace {

using cbor::Value;

constexpr std::size_t max_fields = 6;
// Keys and kind names longer than this are refused, even unknown ones.
constexpr std::size_t max_key_bytes = 4096;

struct Kind {
    std::string_view name;
    std::array<std::string_view, max_fields> fields;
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

constexpr std::size_t restore_index = 4;

constexpr std::array<std::string_view, 6> record_fields{"f",  "account",   "node",
                                                        "op", "if_change", "s"};

// ---- writing -------------------------------------------------------------------

template <class K, std::size_t I = 0>
constexpr std::size_t index_of() {
    if constexpr (std::is_same_v<std::variant_alternative_t<I, Op>, K>)
        return I;
    else
        return index_of<K, I + 1>();
}

class OpWriter {
  public:
    explicit OpWriter(cbor::Writer& w) : w_(w) {}

    void operator()(const op::CreateFolder& o) {
        open(o);
        key().optional(o.parent);
        key().w_.byte_array(o.wrapped_key);
        key().w_.byte_array(o.meta_version);
        key().w_.byte_array(o.metadata);
    }
    void operator()(const op::Rename& o) {
        open(o);
        key().w_.text(o.from);
        key().w_.text(o.to);
        key().w_.byte_array(o.meta_version);
        key().w_.byte_array(o.metadata);
    }
    void operator()(const op::Move& o) {
        open(o);
        key().w_.byte_array(o.from);
        key().w_.byte_array(o.to);
        key().w_.byte_array(o.wrapped_key);
    }
    void operator()(const op::Trash& o) {
        open(o);
        key().optional(o.version);
    }
    void operator()(const op::Restore&) { w_.text(kinds[restore_index].name); }
    void operator()(const op::Delete& o) {
        open(o);
        key().optional(o.version);
    }
    void operator()(const op::MoveIntoShare& o) {
        open(o);
        for (const Id* id : {&o.family, &o.share, &o.owner, &o.from, &o.to})
            key().w_.byte_array(*id);
        key().w_.byte_array(o.wrapped_key);
    }
    void operator()(const op::MoveOutOfShare& o) {
        open(o);
        for (const Id* id : {&o.family, &o.account, &o.from, &o.to}) key().w_.byte_array(*id);
        key().w_.byte_array(o.wrapped_key);
    }
    void operator()(const op::Albums& o) {
        open(o);
        key().list(o.add);
        key().list(o.remove);
        key().w_.byte_array(o.meta_version);
        key().w_.byte_array(o.metadata);
    }
    void operator()(const op::Cover& o) {
        open(o);
        key().optional(o.from);
        key().optional(o.to);
        key().w_.byte_array(o.meta_version);
        key().w_.byte_array(o.metadata);
    }
    void operator()(const op::Mirror& o) {
        open(o);
        key().w_.text(o.key);
        key().w_.text(o.name);
        key().w_.byte_array(o.meta_version);
        key().w_.byte_array(o.metadata);
    }
    void operator()(const op::Hide& o) {
        open(o);
        key().w_.boolean(o.hidden);
        key().w_.byte_array(o.meta_version);
        key().w_.byte_array(o.metadata);
    }

  private:
    // A one-entry map from the kind's name to the map of its fields.
    template <class K>
    void open(const K&) {
        kind_ = &kinds[index_of<K>()];
        next_ = 0;
        w_.map(1).text(kind_->name).map(kind_->count);
    }
    // Writes the next field's name.
    OpWriter& key() {
        w_.text(kind_->fields[next_++]);
        return *this;
    }
    void optional(const std::optional<Id>& id) {
        if (id)
            w_.byte_array(*id);
        else
            w_.null();
    }
    void list(const std::vector<Id>& ids) {
        w_.array(ids.size());
        for (const auto& id : ids) w_.byte_array(id);
    }

    cbor::Writer& w_;
    const Kind* kind_ = nullptr;
    std::size_t next_ = 0;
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
    const Bytes* b = v.as_bytes();
    if (!b) return std::nullopt;
    std::size_t i = 0;
    while (i < b->size() && (*b)[i] == 0) ++i;
    const std::size_t significant = b->size() - i;
    // More than 8 significant bytes is beyond every field, more than 16 beyond any reader.
    if (significant > 8) return std::nullopt;
    std::uint64_t n = 0;
    for (; i < b->size(); ++i) n = (n << 8) | (*b)[i];
    if (n > max) return std::nullopt;
    return n;
}

std::optional<std::uint64_t> read_uint(const Value& v, std::uint64_t max) {
    const Value* p = &v;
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
    if (const Bytes* b = u.as_bytes()) {
        if (b->size() < id.size()) return std::nullopt;
        std::copy_n(b->begin(), id.size(), id.begin());
        return id;
    }
    const auto* a = u.as_array();
    // Longer arrays are refused: no writer makes them.
    if (!a || u.indefinite() || a->size() != id.size()) return std::nullopt;
    for (std::size_t i = 0; i < id.size(); ++i) {
        auto x = read_uint((*a)[i], 0xff);
        if (!x) return std::nullopt;
        id[i] = static_cast<std::uint8_t>(*x);
    }
    return id;
}

std::optional<Bytes> read_bytes(const Value& v) {
    const Value& u = untag(v);
    if (const Bytes* b = u.as_bytes()) return *b;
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
    std::array<const Value*, N> slots{};
    for (const auto& entry : map) {
        auto key = key_text(entry.key);
        if (!key) return std::nullopt;
        std::size_t i = 0;
        while (i < count && names[i] != *key) ++i;
        if (i == count) {
            if (!fits(entry.value, level + 1)) return std::nullopt;
            continue;
        }
        if (slots[i]) return std::nullopt;
        slots[i] = &entry.value;
    }
    return slots;
}

// Reads the fields of one kind from their slots; any failure sticks.
class FieldReader {
  public:
    explicit FieldReader(const std::array<const Value*, max_fields>& slots) : slots_(slots) {}

    bool ok() const { return ok_; }

    Id id(std::size_t i) { return take(read_id(*slots_[i])).value_or(Id{}); }
    std::optional<Id> optional_id(std::size_t i) {
        // A tag before an absent field's null makes it an identifier, which fails.
        if (!slots_[i] || slots_[i]->is_absent()) return std::nullopt;
        return id(i);
    }
    Bytes bytes(std::size_t i) { return take(read_bytes(*slots_[i])).value_or(Bytes{}); }
    std::string text(std::size_t i) {
        const auto* t = untag(*slots_[i]).as_text();
        if (!t) ok_ = false;
        return t ? *t : std::string{};
    }
    bool boolean(std::size_t i) { return take(untag(*slots_[i]).as_bool()).value_or(false); }
    std::vector<Id> ids(std::size_t i) {
        std::vector<Id> out;
        const auto* a = untag(*slots_[i]).as_array();
        if (!a) {
            ok_ = false;
            return out;
        }
        out.reserve(a->size());
        for (const auto& x : *a) out.push_back(take(read_id(x)).value_or(Id{}));
        return out;
    }

  private:
    template <class T>
    std::optional<T> take(std::optional<T> v) {
        if (!v) ok_ = false;
        return v;
    }

    const std::array<const Value*, max_fields>& slots_;
    bool ok_ = true;
};

std::optional<Op> read_fields(std::size_t kind, const std::array<const Value*, max_fields>& slots) {
    FieldReader r(slots);
    Op op;
    switch (kind) {
        case 0: {
            op::CreateFolder o;
            o.parent = r.optional_id(0);
            o.wrapped_key = r.bytes(1);
            o.meta_version = r.id(2);
            o.metadata = r.bytes(3);
            op = std::move(o);
            break;
        }
        case 1: {
            op::Rename o;
            o.from = r.text(0);
            o.to = r.text(1);
            o.meta_version = r.id(2);
            o.metadata = r.bytes(3);
            op = std::move(o);
            break;
        }
        case 2:
            op = op::Move{r.id(0), r.id(1), r.bytes(2)};
            break;
        case 3:
            op = op::Trash{r.optional_id(0)};
            break;
        case 5:
            op = op::Delete{r.optional_id(0)};
            break;
        case 6: {
            op::MoveIntoShare o;
            o.family = r.id(0);
            o.share = r.id(1);
            o.owner = r.id(2);
            o.from = r.id(3);
            o.to = r.id(4);
            o.wrapped_key = r.bytes(5);
            op = std::move(o);
            break;
        }
        case 7: {
            op::MoveOutOfShare o;
            o.family = r.id(0);
            o.account = r.id(1);
            o.from = r.id(2);
            o.to = r.id(3);
            o.wrapped_key = r.bytes(4);
            op = std::move(o);
            break;
        }
        case 8: {
            op::Albums o;
            o.add = r.ids(0);
            o.remove = r.ids(1);
            o.meta_version = r.id(2);
            o.metadata = r.bytes(3);
            op = std::move(o);
            break;
        }
        case 9: {
            op::Cover o;
            o.from = r.optional_id(0);
            o.to = r.optional_id(1);
            o.meta_version = r.id(2);
            o.metadata = r.bytes(3);
            op = std::move(o);
            break;
        }
        case 10: {
            op::Mirror o;
            o.key = r.text(0);
            o.name = r.text(1);
            o.meta_version = r.id(2);
            o.metadata = r.bytes(3);
            op = std::move(o);
            break;
        }
        case 11: {
            op::Hide o;
            o.hidden = r.boolean(0);
            o.meta_version = r.id(1);
            o.metadata = r.bytes(2);
            op = std::move(o);
            break;
        }
        default:
            return std::nullopt;
    }
    if (!r.ok()) return std::nullopt;
    return op;
}

// The op opens its one-entry map at `level`, the kind entry the next level,
// the kind's fields the one after.
std::optional<Op> read_op(const Value& v, std::size_t level) {
    const Value& u = untag(v);
    if (const auto* t = u.as_text()) {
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
    const std::size_t fields_level = level + 2;
    std::array<const Value*, max_fields> slots{};
    if (const auto* a = fields.as_array()) {
        // Longer arrays are refused like shorter ones.
        if (fields.indefinite() || a->size() != k.count) return std::nullopt;
        for (std::size_t i = 0; i < k.count; ++i) slots[i] = &(*a)[i];
    } else if (const auto* fm = fields.as_map()) {
        auto claimed = claim(*fm, k.fields, k.count, fields_level);
        if (!claimed) return std::nullopt;
        slots = *claimed;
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
    for (std::size_t i = 0; i < 5; ++i)
        if (!s[i]) return std::nullopt;

    Pending p;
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
    if (create ? p.if_change != 0 : p.if_change == 0) return false;
    return wire::op_ok(p.op, p.node, p.account);
}

}  // namespace

std::string_view kind_name(const Op& op) {
    return kinds[op.index()].name;
}

Result<Bytes> Pending::to_bytes() const {
    Bytes out;
    cbor::Writer w(out);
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
    if (!record || !record_ok(*record)) return fail(Error::Format);
    return std::move(*record);
}

}  // namespace kovra_ridez_core::changes
