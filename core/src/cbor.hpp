// CBOR (RFC 8949) over a small generic value model.
//
// The writer always produces one encoding per value: definite lengths,
// shortest heads, floats in the shortest of half, single or double precision
// that keeps the value (NaN payloads included). The strict reader accepts
// exactly that encoding, so whatever it reads writes back byte for byte; the
// lenient reader also takes indefinite lengths and wider heads than needed,
// for records whose readers must accept more than our writer produces.
//
// Values hold the plain contents of opened records, so all their storage
// wipes what it held when it lets go of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::cbor {

// Containers (arrays, maps, tags) open at once while reading.
inline constexpr std::size_t max_depth = 256;

enum class Mode : std::uint8_t {
    Strict,   // definite lengths, shortest heads and floats only
    Lenient,  // also indefinite lengths (strings in definite chunks) and wider heads
};

class Value {
  public:
    enum class Type : std::uint8_t {
        Unsigned,  // 0 .. 2^64-1
        Negative,  // -1 - n for n in 0 .. 2^64-1
        Bytes,
        Text,  // valid UTF-8
        Array,
        Map,  // entries in their order; duplicate keys are the reader's business
        Tag,  // tag number and one enclosed item
        Bool,
        Null,
        Undefined,
        Float,
    };
    struct Entry;
    using Octets = SecretBytes;
    using Text = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
    // Grown vectors leave their old storage behind; wiped like the rest.
    using Array = std::vector<Value, WipingAllocator<Value>>;
    using Map = std::vector<Entry, WipingAllocator<Entry>>;

    // Special members live out of line, where the map entry type is complete.
    Value();  // null
    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    static Value uint(std::uint64_t v) { return Value(Type::Unsigned, v); }
    // The negative integer -1 - n.
    static Value negint(std::uint64_t n) { return Value(Type::Negative, n); }
    static Value integer(std::int64_t v);
    static Value bytes(ByteView b);
    static Value text(std::string_view s);
    static Value array();
    static Value array(Array items);
    static Value map();
    static Value map(Map entries);
    static Value tag(std::uint64_t number, Value item);
    static Value boolean(bool b) { return Value(Type::Bool, b ? 1 : 0); }
    static Value null() { return Value(); }
    static Value undefined() { return Value(Type::Undefined, 0); }
    static Value floating(double d);
    // Byte fields of the generic record form: an array of small unsigned integers.
    static Value byte_array(ByteView b);

    Type type() const { return type_; }
    bool is(Type t) const { return type_ == t; }
    bool is_null() const { return type_ == Type::Null; }
    // Null or undefined: the two ways an optional field is given as absent.
    bool is_absent() const { return type_ == Type::Null || type_ == Type::Undefined; }
    // Read with an indefinite length, or a string in chunks (lenient mode only);
    // written back definite.
    bool indefinite() const { return indefinite_; }

    std::optional<std::uint64_t> as_uint() const;
    // Unsigned or negative within the signed 64-bit range.
    std::optional<std::int64_t> as_int() const;
    std::optional<bool> as_bool() const;
    std::optional<double> as_float() const;
    // The raw argument: the value of an unsigned, n of a negative -1-n, a tag's number.
    std::uint64_t number() const { return num_; }
    // Null when the value is of another type.
    const Octets* as_bytes() const { return std::get_if<Octets>(&data_); }
    const Text* as_text() const { return std::get_if<Text>(&data_); }
    const Array* as_array() const {
        return type_ == Type::Array ? std::get_if<Array>(&data_) : nullptr;
    }
    const Map* as_map() const { return std::get_if<Map>(&data_); }
    // The enclosed item of a tag.
    const Value* tagged() const;

    Array* mutable_array() { return type_ == Type::Array ? std::get_if<Array>(&data_) : nullptr; }
    Map* mutable_map() { return std::get_if<Map>(&data_); }

    // Structural; floats compare by their bits, so equal values encode alike.
    friend bool operator==(const Value& a, const Value& b);

  private:
    friend class Reader;
    Value(Type t, std::uint64_t n);

    Type type_ = Type::Null;
    bool indefinite_ = false;
    std::uint64_t num_ = 0;  // unsigned value, negative's n, tag number, bool
    std::variant<std::monostate, double, Octets, Text, Array, Map> data_;
};

struct Value::Entry {
    Value key;
    Value value;
    friend bool operator==(const Entry&, const Entry&) = default;
};

// Reads exactly one item; bytes after it, nesting beyond `max_depth`, invalid
// UTF-8, simple values other than false, true, null and undefined, and (in
// strict mode) anything but the shortest definite encoding are `Format`.
Result<Value> decode(ByteView in, Mode mode = Mode::Strict);

// Reads items one after another under the rules of `decode`, for readers that
// walk a container themselves, say to keep some items' bytes as they came.
//
//   cbor::Reader r(in, cbor::Mode::Lenient);
//   auto count = r.enter(cbor::Value::Type::Map);
//   for (std::uint64_t i = 0; count && r.more(*count, i); ++i) { key, value }
//   r.leave();  // then r.at_end() for one item and nothing after it
class Reader {
  public:
    Reader(ByteView in, Mode mode) : in_(in), mode_(mode) {}

    // One whole item.
    Result<Value> item();
    // Enters the array or map that comes next: its number of items (of
    // entries for a map), or nothing for an indefinite length. `Format` for
    // another item, and as in `decode`.
    Result<std::optional<std::uint64_t>> enter(Value::Type container);
    // Whether the container entered last holds another item after `done` of
    // them; at the end of an indefinite one it takes the break.
    bool more(const std::optional<std::uint64_t>& count, std::uint64_t done);
    void leave() { --depth_; }

    // Bytes read so far.
    std::size_t offset() const { return pos_; }
    bool at_end() const { return pos_ == in_.size(); }

  private:
    struct Head {
        std::uint8_t major;
        std::uint8_t info;
        std::uint64_t arg;
        bool indefinite;
    };

    Result<Head> head();
    bool take_break();
    Result<std::optional<std::uint64_t>> open(const Head& h);
    template <class Buffer>
    Result<void> string_into(const Head& h, Buffer& out);
    Result<Value> container(const Head& h);
    Result<Value> simple(const Head& h);
    std::size_t left() const { return in_.size() - pos_; }

    ByteView in_;
    Mode mode_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
};

// The one encoding of `v`.
Bytes encode(const Value& v);

// Writes items one head at a time into a growable buffer. With a limit the
// buffer never grows beyond it (so a reserved secret buffer is never moved);
// a write that would pass it fails the writer, which then writes nothing more.
template <class Buffer>
class BasicWriter {
  public:
    static constexpr std::size_t no_limit = std::numeric_limits<std::size_t>::max();

    explicit BasicWriter(Buffer& out, std::size_t limit = no_limit) : out_(out), limit_(limit) {}

    BasicWriter& uint(std::uint64_t v) { return head(0, v); }
    BasicWriter& negint(std::uint64_t n) { return head(1, n); }
    BasicWriter& integer(std::int64_t v);
    BasicWriter& bytes(ByteView b);
    BasicWriter& text(std::string_view s);
    // Heads of containers; the caller writes exactly n items (2n for a map).
    BasicWriter& array(std::uint64_t n) { return head(4, n); }
    BasicWriter& map(std::uint64_t n) { return head(5, n); }
    BasicWriter& tag(std::uint64_t number) { return head(6, number); }
    BasicWriter& boolean(bool b) { return raw(b ? 0xf5 : 0xf4); }
    BasicWriter& null() { return raw(0xf6); }
    BasicWriter& undefined() { return raw(0xf7); }
    BasicWriter& floating(double d);
    // An array holding one unsigned integer per byte.
    BasicWriter& byte_array(ByteView b);
    BasicWriter& value(const Value& v);
    // Items already encoded, written as they are.
    BasicWriter& encoded(ByteView items);

    bool ok() const { return ok_; }
    // `Format` once any write failed.
    Result<void> status() const;

  private:
    BasicWriter& head(std::uint8_t major, std::uint64_t arg);
    BasicWriter& raw(std::uint8_t b);
    bool room(std::size_t n);
    void put(const std::uint8_t* p, std::size_t n);

    Buffer& out_;
    std::size_t limit_;
    bool ok_ = true;
};

using Writer = BasicWriter<Bytes>;
using SecretWriter = BasicWriter<SecretBytes>;

extern template class BasicWriter<Bytes>;
extern template class BasicWriter<SecretBytes>;

// Matches the keys of one map against a fixed list of known text keys, so a
// reader can refuse a known key given twice and skip or keep the others.
//
//   cbor::Fields fields{"n", "t", "s"};
//   for (const auto& [key, value] : *map) {
//       auto slot = fields.claim(key);
//       if (!slot) return fail(Error::Format);          // known key twice
//       if (*slot == cbor::Fields::unknown) continue;   // or keep it
//       ...
//   }
class Fields {
  public:
    static constexpr std::size_t unknown = std::numeric_limits<std::size_t>::max();
    static constexpr std::size_t capacity = 64;

    enum class Keys : std::uint8_t {
        Text,         // only text keys can match
        TextOrBytes,  // a byte string with the same bytes matches too
    };

    Fields(std::initializer_list<std::string_view> keys, Keys match = Keys::Text);

    // The index of `key` in the list, or `unknown`; `Format` for a known key
    // that was claimed before.
    Result<std::size_t> claim(const Value& key);
    bool seen(std::size_t index) const { return index < count_ && (seen_ >> index) & 1; }
    // True when every listed index has been seen.
    bool seen_all(std::initializer_list<std::size_t> indices) const;

  private:
    std::array<std::string_view, capacity> keys_{};
    std::size_t count_ = 0;
    std::uint64_t seen_ = 0;
    Keys match_;
};

// A byte string, or an array of unsigned integers 0 to 255 (the generic record
// form); nothing for any other value.
std::optional<SecretBytes> octets(const Value& v);

}  // namespace kovra_ridez_core::cbor
