#include "index/rows.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <string_view>

#include "changes/text.hpp"
#include "index/write.hpp"

namespace ridez_desktop::index::rows {

namespace core = kovra_ridez_core;
using core::Error;
using core::fail;
using core::Result;

namespace {

// ---- reading ---------------------------------------------------------------------

constexpr std::uint8_t break_byte = 0xff;
// Room reserved ahead for the rows of one list, whatever length it declares.
constexpr std::size_t reserve_bytes = std::size_t{1} << 20;

struct Head {
    std::uint8_t major = 0;
    std::uint8_t info = 0;
    std::uint64_t arg = 0;
    bool indefinite = false;
};

// An integer as read: the value, or for a negative one -1 - n.
struct Int {
    bool negative = false;
    std::uint64_t n = 0;
};

template <std::size_t N>
using Names = std::array<std::string_view, N>;

class Reader {
  public:
    explicit Reader(ByteView in) : in_(in) {}

    bool at_end() const { return pos_ == in_.size(); }

    // One head, tags included.
    Result<Head> head() {
        if (at_end()) return fail(Error::Format);
        const std::uint8_t b = in_[pos_++];
        Head h{static_cast<std::uint8_t>(b >> 5), static_cast<std::uint8_t>(b & 0x1f), 0, false};
        if (h.info < 24) {
            h.arg = h.info;
        } else if (h.info <= 27) {
            const std::size_t n = std::size_t{1} << (h.info - 24);
            if (in_.size() - pos_ < n) return fail(Error::Format);
            for (std::size_t i = 0; i < n; ++i) h.arg = (h.arg << 8) | in_[pos_++];
        } else if (h.info == 31 && h.major >= 2 && h.major <= 5) {
            h.indefinite = true;
        } else {
            // Reserved widths, and a break where an item must stand.
            return fail(Error::Format);
        }
        return h;
    }

    // The head of the next item after any tags; `tag` gets the last tag number.
    Result<Head> item(std::optional<std::uint64_t>* tag = nullptr) {
        for (;;) {
            auto h = head();
            if (!h || h->major != 6) return h;
            if (tag) *tag = h->arg;
        }
    }

    // An absent optional value: null or undefined standing without a tag.
    bool absent() {
        if (!at_end() && (in_[pos_] == 0xf6 || in_[pos_] == 0xf7)) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool take_break() {
        if (!at_end() && in_[pos_] == break_byte) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Calls `each` once per item (per entry of a map) of the container whose
    // head was read.
    template <class Each>
    Result<void> items(const Head& h, Each&& each) {
        if (++depth_ > max_nesting) return fail(Error::Format);
        if (h.indefinite) {
            while (!take_break()) {
                if (auto r = each(); !r) return r;
            }
        } else {
            for (std::uint64_t i = 0; i < h.arg; ++i) {
                if (auto r = each(); !r) return r;
            }
        }
        --depth_;
        return {};
    }

    // The bytes of a definite string whose head was read.
    Result<ByteView> definite(const Head& h) {
        if (h.arg > in_.size() - pos_) return fail(Error::Format);
        ByteView out = in_.subspan(pos_, static_cast<std::size_t>(h.arg));
        pos_ += static_cast<std::size_t>(h.arg);
        return out;
    }

    // Every byte of a string whose head was read, definite or in definite chunks.
    template <class Sink>
    Result<void> string(const Head& h, Sink&& sink) {
        if (!h.indefinite) {
            auto b = definite(h);
            if (!b) return fail(b.error());
            return sink(*b);
        }
        while (!take_break()) {
            auto chunk = head();
            if (!chunk || chunk->major != h.major || chunk->indefinite) return fail(Error::Format);
            auto b = definite(*chunk);
            if (!b) return fail(b.error());
            if (auto r = sink(*b); !r) return r;
        }
        return {};
    }

    Result<Int> integer() {
        std::optional<std::uint64_t> tag;
        auto h = item(&tag);
        if (!h) return fail(h.error());
        if (h->major == 0) return Int{false, h->arg};
        if (h->major == 1) return Int{true, h->arg};
        if (h->major != 2 || !tag || (*tag != 2 && *tag != 3)) return fail(Error::Format);
        // A bignum: what is left after leading zeros must fit 64 bits.
        std::uint64_t n = 0;
        std::size_t significant = 0;
        auto r = string(*h, [&](ByteView b) -> Result<void> {
            for (auto x : b) {
                if (significant == 0 && x == 0) continue;
                if (++significant > 8) return fail(Error::Format);
                n = (n << 8) | x;
            }
            return {};
        });
        if (!r) return fail(r.error());
        return Int{*tag == 3, n};
    }

    Result<std::uint64_t> u64() {
        auto i = integer();
        if (!i) return fail(i.error());
        if (i->negative) return fail(Error::Format);
        return i->n;
    }

    Result<std::uint8_t> u8() {
        auto v = u64();
        if (!v || *v > 255) return fail(Error::Format);
        return static_cast<std::uint8_t>(*v);
    }

    Result<std::int64_t> i64() {
        auto i = integer();
        if (!i) return fail(i.error());
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        if (i->n > max) return fail(Error::Format);
        const auto n = static_cast<std::int64_t>(i->n);
        return i->negative ? -1 - n : n;
    }

    Result<bool> boolean() {
        auto h = item();
        if (!h || h->major != 7 || (h->info != 20 && h->info != 21)) return fail(Error::Format);
        return h->info == 21;
    }

    // A byte array: an array of integers 0 to 255, or a byte string.
    template <class Sink>
    Result<void> octets(Sink&& sink) {
        auto h = item();
        if (!h) return fail(h.error());
        if (h->major == 2) return string(*h, std::forward<Sink>(sink));
        if (h->major != 4) return fail(Error::Format);
        return items(*h, [&]() -> Result<void> {
            std::uint8_t byte = 0;
            // The form every writer uses, taken without the general path.
            if (pos_ < in_.size() && in_[pos_] < 0x18) {
                byte = in_[pos_++];
            } else if (in_.size() - pos_ >= 2 && in_[pos_] == 0x18) {
                byte = in_[pos_ + 1];
                pos_ += 2;
            } else {
                auto v = u8();
                if (!v) return fail(v.error());
                byte = *v;
            }
            return sink(ByteView(&byte, 1));
        });
    }

    Result<Bytes> bytes() {
        Bytes out;
        auto r = octets([&](ByteView b) -> Result<void> {
            out.insert(out.end(), b.begin(), b.end());
            return {};
        });
        if (!r) return fail(r.error());
        return out;
    }

    template <std::size_t N>
    Result<std::array<std::uint8_t, N>> fixed() {
        std::array<std::uint8_t, N> out{};
        std::size_t n = 0;
        auto r = octets([&](ByteView b) -> Result<void> {
            if (b.size() > N - n) return fail(Error::Format);
            std::copy(b.begin(), b.end(), out.begin() + static_cast<std::ptrdiff_t>(n));
            n += b.size();
            return {};
        });
        if (!r || n != N) return fail(Error::Format);
        return out;
    }

    Result<std::optional<Id>> optional_id() {
        if (absent()) return std::optional<Id>();
        auto id = fixed<16>();
        if (!id) return fail(id.error());
        return std::optional<Id>(*id);
    }

    Result<std::optional<std::uint64_t>> optional_u64() {
        if (absent()) return std::optional<std::uint64_t>();
        auto v = u64();
        if (!v) return fail(v.error());
        return std::optional<std::uint64_t>(*v);
    }

    // A text string; with `or_bytes`, a byte string too. At most `max` bytes.
    Result<std::string> text(bool or_bytes = false,
                             std::size_t max = std::numeric_limits<std::size_t>::max()) {
        auto h = item();
        if (!h) return fail(h.error());
        if (h->major != 3 && !(or_bytes && h->major == 2)) return fail(Error::Format);
        std::string out;
        auto r = string(*h, [&](ByteView b) -> Result<void> {
            if (b.size() > max - out.size()) return fail(Error::Format);
            out.append(reinterpret_cast<const char*>(b.data()), b.size());
            return {};
        });
        if (!r) return fail(r.error());
        if (h->major == 3 && !core::changes::text::valid_utf8(out)) return fail(Error::Format);
        return out;
    }

    // A list: an array, or a byte string read as its bytes, which only an
    // empty one survives since no byte is an item of any list.
    template <class Each>
    Result<void> list(Each&& each) {
        auto h = item();
        if (!h) return fail(h.error());
        if (h->major == 2) {
            bool empty = true;
            auto r = string(*h, [&](ByteView b) -> Result<void> {
                empty = empty && b.empty();
                return {};
            });
            if (!r || !empty) return fail(Error::Format);
            return {};
        }
        if (h->major != 4) return fail(Error::Format);
        return items(*h, std::forward<Each>(each));
    }

    template <class T, class Each>
    Result<void> list_into(std::vector<T>& out, Each&& each) {
        auto h = peek_list_length();
        out.reserve(std::min<std::size_t>(h, reserve_bytes / sizeof(T)));
        return list([&]() -> Result<void> {
            auto v = each();
            if (!v) return fail(v.error());
            out.push_back(std::move(*v));
            return {};
        });
    }

    // A pair: an array of exactly two items.
    template <class First, class Second>
    Result<void> pair(First&& first, Second&& second) {
        auto h = item();
        if (!h || h->major != 4) return fail(Error::Format);
        if (!h->indefinite && h->arg != 2) return fail(Error::Format);
        if (++depth_ > max_nesting) return fail(Error::Format);
        if (auto r = first(); !r) return r;
        if (auto r = second(); !r) return r;
        if (h->indefinite && !take_break()) return fail(Error::Format);
        --depth_;
        return {};
    }

    // A record: a map whose keys name the fields. `field` reads the value of
    // the field at the index given; unknown keys are skipped with their value.
    template <std::size_t N, class Field>
    Result<std::uint64_t> record(const Names<N>& names, Field&& field) {
        static_assert(N <= 64);
        auto h = item();
        if (!h) return fail(h.error());
        if (h->major != 5) return fail(Error::Format);
        std::uint64_t seen = 0;
        auto r = items(*h, [&]() -> Result<void> {
            auto key = this->key();
            if (!key) return fail(key.error());
            const auto at = std::find(names.begin(), names.end(), *key);
            if (at == names.end()) return skip();
            const auto i = static_cast<std::size_t>(at - names.begin());
            if (seen >> i & 1) return fail(Error::Format);
            seen |= std::uint64_t{1} << i;
            return field(i);
        });
        if (!r) return fail(r.error());
        return seen;
    }

    // One whole item of any kind, checked as it is passed over.
    Result<void> skip() {
        auto h = item();
        if (!h) return fail(h.error());
        switch (h->major) {
            case 0:
            case 1:
                return {};
            case 2:
            case 3: {
                std::string text;
                auto r = string(*h, [&](ByteView b) -> Result<void> {
                    if (h->major == 3)
                        text.append(reinterpret_cast<const char*>(b.data()), b.size());
                    return {};
                });
                if (!r) return r;
                if (h->major == 3 && !core::changes::text::valid_utf8(text))
                    return fail(Error::Format);
                return {};
            }
            case 4:
                return items(*h, [&] { return skip(); });
            case 5:
                return items(*h, [&]() -> Result<void> {
                    if (auto r = skip(); !r) return r;
                    return skip();
                });
            default:
                return {};  // simple values and floats; their width was read
        }
    }

    // Any item as a generic value, tags taken off.
    Result<core::cbor::Value> value() {
        const std::size_t start = pos_;
        if (auto r = skip(); !r) return fail(r.error());
        auto v = core::cbor::decode(in_.subspan(start, pos_ - start), core::cbor::Mode::Lenient);
        if (!v) return fail(v.error());
        untag(*v);
        return std::move(*v);
    }

    Result<std::string_view> key() {
        auto h = item();
        if (!h) return fail(h.error());
        if ((h->major != 2 && h->major != 3) || h->indefinite || h->arg > max_key_bytes)
            return fail(Error::Format);
        auto b = definite(*h);
        if (!b) return fail(b.error());
        std::string_view s(reinterpret_cast<const char*>(b->data()), b->size());
        if (h->major == 3 && !core::changes::text::valid_utf8(s)) return fail(Error::Format);
        return s;
    }

    std::size_t depth() const { return depth_; }

  private:
    // A declared length, for reserving only; nothing is consumed.
    std::size_t peek_list_length() const {
        std::size_t at = pos_;
        while (at < in_.size() && (in_[at] >> 5) == 6) {
            const std::uint8_t info = in_[at] & 0x1f;
            at += 1 + (info < 24 ? 0 : info <= 27 ? (std::size_t{1} << (info - 24)) : 0);
        }
        if (at >= in_.size() || (in_[at] >> 5) != 4) return 0;
        const std::uint8_t info = in_[at] & 0x1f;
        if (info < 24) return info;
        if (info > 27) return 0;
        const std::size_t n = std::size_t{1} << (info - 24);
        if (in_.size() - at - 1 < n) return 0;
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | in_[at + 1 + i];
        return static_cast<std::size_t>(std::min<std::uint64_t>(v, reserve_bytes));
    }

    static void untag(core::cbor::Value& v) {
        while (v.is(core::cbor::Value::Type::Tag)) {
            core::cbor::Value inner = *v.tagged();
            v = std::move(inner);
        }
        if (auto* a = v.mutable_array()) {
            for (auto& x : *a) untag(x);
        } else if (auto* m = v.mutable_map()) {
            for (auto& e : *m) {
                untag(e.key);
                untag(e.value);
            }
        }
    }

    ByteView in_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
};

// Chains field readers: `ok` stays true while every step succeeded.
template <class T>
bool take(Result<T>&& r, T& out) {
    if (!r) return false;
    out = std::move(*r);
    return true;
}

Result<void> verdict(bool ok) {
    if (!ok) return fail(Error::Format);
    return {};
}

bool has_all(std::uint64_t seen, std::initializer_list<std::size_t> required) {
    for (auto i : required)
        if (!(seen >> i & 1)) return false;
    return true;
}

// The fields that node and deferred rows share, at the same places: every
// one but `metadata` (5) and what follows `changed_by` (9).
template <class Row>
Result<void> read_shared(Reader& r, std::size_t i, Row& row) {
    switch (i) {
        case 0:
            return verdict(take(r.fixed<16>(), row.id));
        case 1:
            return verdict(take(r.optional_id(), row.parent));
        case 2:
            return verdict(take(r.boolean(), row.folder));
        case 3:
            return verdict(take(r.bytes(), row.wrapped_key));
        case 4:
            return verdict(take(r.fixed<16>(), row.meta_version));
        case 6:
            return verdict(take(r.optional_id(), row.current_version));
        case 7:
            return verdict(take(r.boolean(), row.trashed));
        case 8:
            return verdict(take(r.u64(), row.change));
        case 9:
            return verdict(take(r.fixed<32>(), row.changed_by));
        default:
            return fail(Error::Format);
    }
}

constexpr Names<11> node_names = {"id",           "parent",     "folder",          "wrapped_key",
                                  "meta_version", "metadata",   "current_version", "trashed",
                                  "change",       "changed_by", "created_ms"};

Result<NodeRow> read_node(Reader& r) {
    NodeRow row;
    auto seen = r.record(node_names, [&](std::size_t i) -> Result<void> {
        if (i == 5) {
            auto v = r.value();
            if (!v) return fail(v.error());
            return verdict(take(core::meta::read_map(*v), row.metadata));
        }
        if (i == 10) return verdict(take(r.optional_u64(), row.created_ms));
        return read_shared(r, i, row);
    });
    if (!seen || !has_all(*seen, {0, 2, 3, 4, 5, 7, 8, 9})) return fail(Error::Format);
    return row;
}

constexpr Names<13> deferred_names = {
    "id",       "parent",          "folder",    "wrapped_key", "meta_version",
    "metadata", "current_version", "trashed",   "change",      "changed_by",
    "looped",   "waits",           "created_ms"};

Result<DeferredRow> read_deferred(Reader& r) {
    DeferredRow row;
    auto seen = r.record(deferred_names, [&](std::size_t i) -> Result<void> {
        switch (i) {
            case 5:
                return verdict(take(r.bytes(), row.metadata));
            case 10:
                return verdict(take(r.boolean(), row.looped));
            case 11:
                return r.list_into(row.waits, [&]() -> Result<Wait> {
                    Wait wait;
                    auto p = r.pair([&] { return verdict(take(r.fixed<16>(), wait.id)); },
                                    [&] { return verdict(take(r.u64(), wait.change)); });
                    if (!p) return fail(p.error());
                    return wait;
                });
            case 12:
                return verdict(take(r.optional_u64(), row.created_ms));
            default:
                return read_shared(r, i, row);
        }
    });
    if (!seen || !has_all(*seen, {0, 2, 3, 4, 5, 7, 8, 9, 10, 11})) return fail(Error::Format);
    return row;
}

constexpr Names<8> pending_names = {"seq",    "node",   "kind", "change",
                                    "parent", "target", "name", "created_ms"};

Result<changes::PendingRow> read_pending(Reader& r) {
    changes::PendingRow row;
    auto seen = r.record(pending_names, [&](std::size_t i) -> Result<void> {
        switch (i) {
            case 0:
                return verdict(take(r.u64(), row.seq));
            case 1:
                return verdict(take(r.fixed<16>(), row.node));
            case 2: {
                auto text = r.text(true, max_key_bytes);
                if (!text) return fail(text.error());
                auto kind = changes::change_kind(*text);
                if (!kind) return fail(Error::Format);
                row.kind = *kind;
                return {};
            }
            case 3:
                return verdict(take(r.bytes(), row.change));
            case 4:
                return verdict(take(r.optional_id(), row.parent));
            case 5:
                return verdict(take(r.optional_id(), row.target));
            case 6: {
                if (r.absent()) return {};
                auto text = r.text();
                if (!text) return fail(text.error());
                row.name = std::move(*text);
                return {};
            }
            default:
                return verdict(take(r.i64(), row.created_ms));
        }
    });
    if (!seen || !has_all(*seen, {0, 1, 2, 3, 7})) return fail(Error::Format);
    return row;
}

Result<AuthorEntry> read_author(Reader& r) {
    AuthorEntry entry;
    auto p = r.pair([&] { return verdict(take(r.fixed<16>(), entry.first)); },
                    [&] { return verdict(take(r.fixed<16>(), entry.second)); });
    if (!p) return fail(p.error());
    return entry;
}

constexpr Names<12> snapshot_names = {"format",   "cursor",       "checkpoint",      "nodes",
                                      "deferred", "resync",       "recovery_stored", "pending",
                                      "authors",  "authors_seen", "signed_authors",  "meta"};

Result<Snapshot> read_snapshot(Reader& r) {
    Snapshot s;
    auto seen = r.record(snapshot_names, [&](std::size_t i) -> Result<void> {
        switch (i) {
            case 0:
                return verdict(take(r.u8(), s.format));
            case 1:
                return verdict(take(r.u64(), s.cursor));
            case 2: {
                if (r.absent()) return {};
                Checkpoint c;
                auto p = r.pair([&] { return verdict(take(r.u64(), c.first)); },
                                [&] { return verdict(take(r.fixed<32>(), c.second)); });
                if (!p) return fail(p.error());
                s.checkpoint = c;
                return {};
            }
            case 3:
                return r.list_into(s.nodes, [&] { return read_node(r); });
            case 4:
                return r.list_into(s.deferred, [&] { return read_deferred(r); });
            case 5: {
                if (r.absent()) return {};
                std::vector<Id> ids;
                auto l = r.list_into(ids, [&] { return r.fixed<16>(); });
                if (!l) return l;
                s.resync = std::move(ids);
                return {};
            }
            case 6:
                return verdict(take(r.boolean(), s.recovery_stored));
            case 7:
                return r.list_into(s.pending, [&] { return read_pending(r); });
            case 8:
                return r.list_into(s.authors, [&] { return read_author(r); });
            case 9:
                return verdict(take(r.boolean(), s.authors_seen));
            case 10:
                return r.list_into(s.signed_authors, [&] { return read_author(r); });
            default:
                return r.list_into(s.meta, [&]() -> Result<MetaEntry> {
                    MetaEntry entry;
                    auto p = r.pair([&] { return verdict(take(r.text(), entry.first)); },
                                    [&] { return verdict(take(r.value(), entry.second)); });
                    if (!p) return fail(p.error());
                    return entry;
                });
        }
    });
    if (!seen || !has_all(*seen, {0, 1, 3, 4, 6})) return fail(Error::Format);
    return s;
}

}  // namespace

// ---- rows and the core's nodes ------------------------------------------------------

std::optional<LocalNode> NodeRow::local() const {
    if (wrapped_key.size() != core::wrap::wrapped_size) return std::nullopt;
    LocalNode node;
    node.id = id;
    node.parent = parent;
    node.folder = folder;
    std::copy(wrapped_key.begin(), wrapped_key.end(), node.wrapped_key.begin());
    node.meta_version = meta_version;
    node.metadata = metadata;
    node.current_version = current_version;
    node.trashed = trashed;
    node.change = change;
    node.changed_by = changed_by;
    node.created_ms = created_ms;
    return node;
}

NodeRow NodeRow::from_local(const LocalNode& node) {
    return from_local(LocalNode(node));
}

NodeRow NodeRow::from_local(LocalNode&& node) {
    NodeRow row;
    row.id = node.id;
    row.parent = node.parent;
    row.folder = node.folder;
    row.wrapped_key.assign(node.wrapped_key.begin(), node.wrapped_key.end());
    row.meta_version = node.meta_version;
    row.metadata = std::move(node.metadata);
    row.current_version = node.current_version;
    row.trashed = node.trashed;
    row.change = node.change;
    row.changed_by = node.changed_by;
    row.created_ms = node.created_ms;
    return row;
}

RemoteNode DeferredRow::remote() const {
    RemoteNode node;
    node.id = id;
    node.parent = parent;
    node.folder = folder;
    node.wrapped_key = wrapped_key;
    node.meta_version = meta_version;
    node.metadata = metadata;
    node.current_version = current_version;
    node.trashed = trashed;
    node.change = change;
    node.changed_by = changed_by;
    node.created_ms = created_ms;
    return node;
}

DeferredRow DeferredRow::from_core(core::feed::Deferred&& deferred) {
    auto& node = deferred.node;
    DeferredRow row;
    row.id = node.id;
    row.parent = node.parent;
    row.folder = node.folder;
    row.wrapped_key = std::move(node.wrapped_key);
    row.meta_version = node.meta_version;
    row.metadata = std::move(node.metadata);
    row.current_version = node.current_version;
    row.trashed = node.trashed;
    row.change = node.change;
    row.changed_by = node.changed_by;
    row.looped = deferred.looped;
    row.waits = std::move(deferred.waits);
    row.created_ms = node.created_ms;
    return row;
}

// ---- the snapshot -----------------------------------------------------------------

core::Result<SecretBytes> encode(const Snapshot& s) {
    SecretBytes out;
    detail::Writer w(out);
    detail::write_snapshot(
        w, {s.format, s.cursor, s.checkpoint, s.recovery_stored, s.pending, s.authors_seen, s.meta},
        s.nodes, s.deferred, s.resync ? &*s.resync : nullptr, s.authors, s.signed_authors);
    if (auto st = w.status(); !st) return fail(st.error());
    return out;
}

Bytes encode(const changes::PendingRow& row) {
    Bytes out;
    core::cbor::Writer w(out);
    detail::write_pending(w, row);
    return out;
}

core::Result<Snapshot> decode(ByteView bytes) {
    Reader r(bytes);
    auto s = read_snapshot(r);
    if (!s || !r.at_end()) return fail(Error::Format);
    return s;
}

}  // namespace ridez_desktop::index::rows
