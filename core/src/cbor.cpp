/*
 * Turns CBOR bytes into Value trees and back, and measures an item without building it.
 * Reader::item reads one head and calls itself for what lies inside; the writer walks a Value the
 * same way and picks the shortest head and float width, which is what strict mode demands of
 * input. Reader and Walker share read_head, and each keeps its own position and depth under the
 * same nesting limit. A writer that would pass its limit stops writing, so status() is to be asked
 * after the last write.
 */
#include "cbor.hpp"
#include "cbor_keys.hpp"
#include "cbor_skip.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "changes/text.hpp"

namespace kovra_ridez_core::cbor {

namespace {

// IEEE 754 binary formats by exponent and mantissa width.
struct FloatFormat {
    int exp_bits;
    int mant_bits;
};
constexpr FloatFormat half{5, 10};
constexpr FloatFormat single{8, 23};

// Exact widening of a half or single to a double (NaN payloads kept bit for bit).
double widen(std::uint64_t bits, FloatFormat f) {
    const std::uint64_t mant_mask = (std::uint64_t{1} << f.mant_bits) - 1;
    const std::uint64_t exp_max = (std::uint64_t{1} << f.exp_bits) - 1;
    // Half the largest exponent, rounded down: 15 for a half and 127 for a single.
    const int bias = static_cast<int>(exp_max >> 1);
    const std::uint64_t sign = (bits >> (f.exp_bits + f.mant_bits)) & 1;
    const std::uint64_t e = (bits >> f.mant_bits) & exp_max;
    const std::uint64_t m = bits & mant_mask;
    std::uint64_t out;
    // Infinity or NaN. The mantissa moves up to the top of the double's, so narrow can shift it
    // back down without loss.
    if (e == exp_max) {
        out = (std::uint64_t{0x7ff} << 52) | (m << (52 - f.mant_bits));
    } else if (e == 0) {
        // Zero or subnormal: m * 2^(1 - bias - mant_bits), exact in a double.
        const double d = std::ldexp(static_cast<double>(m), 1 - bias - f.mant_bits);
        return sign ? -d : d;
    } else {
        // For small exponents e - bias wraps around in unsigned arithmetic, and adding 1023 brings
        // it back: e = 1 in a half gives 1009, the double's exponent for 2^-14.
        out = ((e - bias + 1023) << 52) | (m << (52 - f.mant_bits));
    }
    return std::bit_cast<double>(out | (sign << 63));
}

// The bits of `d` in the narrower format, when that format holds it exactly.
std::optional<std::uint64_t> narrow(double d, FloatFormat f) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(d);
    const std::uint64_t sign = bits >> 63;
    const int e = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t exp_max = (std::uint64_t{1} << f.exp_bits) - 1;
    const int bias = static_cast<int>(exp_max >> 1);
    // The mantissa bits the narrower format lacks, 42 for a half and 29 for a single. They must
    // all be zero for the value to fit.
    const int drop = 52 - f.mant_bits;
    const std::uint64_t sign_out = sign << (f.exp_bits + f.mant_bits);
    const std::uint64_t low = (std::uint64_t{1} << drop) - 1;

    if (e == 0x7ff) {  // infinity or NaN: the payload must fit
        // A NaN whose payload passes this test still has a bit set after the shift, so it cannot
        // turn into an infinity.
        if (m & low) return std::nullopt;
        return sign_out | (exp_max << f.mant_bits) | (m >> drop);
    }
    if (e == 0) {
        if (m == 0) return sign_out;  // ±0
        return std::nullopt;          // double subnormals are far below any narrower format
    }
    const int unbiased = e - 1023;
    // Too large for the format: 65536 is 2^16, above a half's highest exponent of 15.
    if (unbiased > bias) return std::nullopt;
    if (unbiased >= 1 - bias) {
        // 1.5 as a half: the mantissa's only bit is the top one, so nothing is lost, and exponent
        // 15 with mantissa 0x200 gives 0x3e00.
        if (m & low) return std::nullopt;
        return sign_out | (static_cast<std::uint64_t>(unbiased + bias) << f.mant_bits) |
               (m >> drop);
    }
    // A subnormal of the narrower format: (2^52 + m) >> shift, with nothing lost.
    const int shift = drop + (1 - bias) - unbiased;
    // Keeps the shifts below in range, since a tiny double would ask for a shift of 64 or more. At
    // 53 the mask covers all of full, which is not zero, so that case fails on the next test. The
    // smallest half, 2^-24, has shift 52 and comes out as 1.
    if (shift > 53) return std::nullopt;
    const std::uint64_t full = (std::uint64_t{1} << 52) | m;
    if (full & ((std::uint64_t{1} << shift) - 1)) return std::nullopt;
    return sign_out | (full >> shift);
}

// Width in bytes (2, 4 or 8) of the shortest encoding that keeps `d`.
int float_width(double d) {
    if (narrow(d, half)) return 2;
    if (narrow(d, single)) return 4;
    return 8;
}

// The length of the shortest head for an argument: 23 fits in the first byte, 24 needs one more,
// 256 needs two more. The writer lays out its heads by this and strict reading compares against
// it.
std::size_t head_size(std::uint64_t arg) {
    if (arg < 24) return 1;
    if (arg <= 0xff) return 2;
    if (arg <= 0xffff) return 3;
    if (arg <= 0xffffffff) return 5;
    return 9;
}

}  // namespace

// ---- values ------------------------------------------------------------------

Value::Value() = default;
Value::Value(Type t, std::uint64_t n) : type_(t), num_(n) {}
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Value Value::integer(std::int64_t v) {
    if (v >= 0) return uint(static_cast<std::uint64_t>(v));
    // CBOR stores a negative v as -1 - v, so -500 becomes 499. Adding 1 before negating keeps the
    // lowest int64 from overflowing.
    return negint(static_cast<std::uint64_t>(-(v + 1)));
}

Value Value::bytes(ByteView b) {
    Value v(Type::Bytes, 0);
    v.data_.emplace<Octets>(b.begin(), b.end());
    return v;
}

Value Value::text(std::string_view s) {
    Value v(Type::Text, 0);
    v.data_.emplace<Text>(s.data(), s.size());
    return v;
}

Value Value::array() {
    return array(Array{});
}

Value Value::map() {
    return map(Map{});
}

Value Value::array(Array items) {
    Value v(Type::Array, 0);
    v.data_ = std::move(items);
    return v;
}

Value Value::map(Map entries) {
    Value v(Type::Map, 0);
    v.data_ = std::move(entries);
    return v;
}

Value Value::tag(std::uint64_t number, Value item) {
    Value v(Type::Tag, number);
    // The item lives in an array of exactly one element; tagged() takes the front without checking
    // for an empty array.
    Array inner;
    inner.push_back(std::move(item));
    v.data_ = std::move(inner);
    return v;
}

Value Value::floating(double d) {
    Value v(Type::Float, 0);
    v.data_ = d;
    return v;
}

// The long form of a byte string, an array with one unsigned integer per byte; octets() reads
// either form.
Value Value::byte_array(ByteView b) {
    Array items;
    items.reserve(b.size());
    for (auto x : b) items.push_back(uint(x));
    return array(std::move(items));
}

std::optional<std::uint64_t> Value::as_uint() const {
    if (type_ != Type::Unsigned) return std::nullopt;
    return num_;
}

std::optional<std::int64_t> Value::as_int() const {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (type_ == Type::Unsigned && num_ <= max) return static_cast<std::int64_t>(num_);
    // The stored n stands for -1 - n, so n = 2^63 - 1 is the lowest int64, and a larger n has no
    // int64 form. Negating first and then subtracting 1 stays in range at that end.
    if (type_ == Type::Negative && num_ <= max) return -static_cast<std::int64_t>(num_) - 1;
    return std::nullopt;
}

std::optional<bool> Value::as_bool() const {
    if (type_ != Type::Bool) return std::nullopt;
    return num_ != 0;
}

std::optional<double> Value::as_float() const {
    if (type_ != Type::Float) return std::nullopt;
    return std::get<double>(data_);
}

const Value* Value::tagged() const {
    if (type_ != Type::Tag) return nullptr;
    return &std::get<Array>(data_).front();
}

bool operator==(const Value& a, const Value& b) {
    if (a.type_ != b.type_ || a.num_ != b.num_) return false;
    // Floats compare by their bits: a NaN equals itself, and 0.0 differs from -0.0, in line with
    // what gets encoded. Whether an item was read as indefinite does not count in equality.
    if (a.type_ == Value::Type::Float)
        return std::bit_cast<std::uint64_t>(std::get<double>(a.data_)) ==
               std::bit_cast<std::uint64_t>(std::get<double>(b.data_));
    return a.data_ == b.data_;
}

// ---- reading -------------------------------------------------------------------

namespace {

struct RawHead {
    std::uint8_t major;
    std::uint8_t info;
    std::uint64_t arg;
    bool indefinite;
};

// One head at `pos` under the head rules of `mode`; the reader and the
// pass-over walker share it.
Result<RawHead> read_head(ByteView in, std::size_t& pos, Mode mode) {
    if (pos == in.size()) return fail(Error::Format);
    // The top three bits are the major type, the low five either the argument itself or how to
    // find it. From here on pos has moved, also when the head is then refused.
    const std::uint8_t b = in[pos++];
    RawHead h{static_cast<std::uint8_t>(b >> 5), static_cast<std::uint8_t>(b & 0x1f), 0, false};
    if (h.info < 24) {
        h.arg = h.info;
    } else if (h.info <= 27) {
        const std::size_t n = std::size_t{1} << (h.info - 24);
        // Tested before the loop, so a head cut off at the end of the input is refused without
        // reading past it.
        if (in.size() - pos < n) return fail(Error::Format);
        for (std::size_t i = 0; i < n; ++i) h.arg = (h.arg << 8) | in[pos++];
        // Float widths are checked on the value, not on the head.
        const bool is_float = h.major == 7 && h.info >= 25;
        // Strict mode takes only the shortest form: 18 17 spells 23 in two bytes where one would
        // do, and is refused.
        if (mode == Mode::Strict && !is_float && head_size(h.arg) != n + 1)
            return fail(Error::Format);
    } else if (h.info == 31) {
        // Only noted here. Whether it opens an indefinite item, is a break or is an error depends
        // on the major type, which the callers judge.
        h.indefinite = true;
    } else {
        return fail(Error::Format);  // 28 to 30 are reserved
    }
    return h;
}

// The byte 0xff is a head of major 7 with info 31. At the end of the input the answer is no, so a
// loop waiting for a break goes on to read a head and fails there.
bool take_break_at(ByteView in, std::size_t& pos) {
    if (pos < in.size() && in[pos] == 0xff) {
        ++pos;
        return true;
    }
    return false;
}

}  // namespace

Result<Reader::Head> Reader::head() {
    auto h = read_head(in_, pos_, mode_);
    if (!h) return fail(h.error());
    return Head{h->major, h->info, h->arg, h->indefinite};
}

bool Reader::take_break() {
    return take_break_at(in_, pos_);
}

// Straight into the value's own buffer, so no other copy of the contents is
// made and dropped.
template <class Buffer>
Result<void> Reader::string_into(const Head& h, Buffer& out) {
    auto one = [&](std::uint64_t len) -> Result<void> {
        if (len > left()) return fail(Error::Format);
        const auto* p = reinterpret_cast<const char*>(in_.data() + pos_);
        // Each chunk of an indefinite text is checked by itself, so a character split between two
        // chunks is refused even if the joined text would be valid.
        if (h.major == 3 && !changes::text::valid_utf8(std::string_view(p, len)))
            return fail(Error::Format);
        out.insert(out.end(), p, p + len);
        pos_ += len;
        return {};
    };
    if (!h.indefinite) return one(h.arg);
    if (mode_ == Mode::Strict) return fail(Error::Format);
    while (!take_break()) {
        auto chunk = head();
        if (!chunk) return fail(chunk.error());
        // Chunks must be strings of the same major type with a definite length; indefinite strings
        // do not nest.
        if (chunk->major != h.major || chunk->indefinite) return fail(Error::Format);
        if (auto r = one(chunk->arg); !r) return r;
    }
    return {};
}

// A head can announce as many items as there are bytes left, at every level;
// reserving all of that up front would let a small hostile input claim many
// megabytes per level. Beyond this, vectors grow as items really arrive.
constexpr std::uint64_t reserve_cap = 256;

// Checks a container's head and goes one level down; the level is given back by leave() once the
// items are read. An empty optional means indefinite, so the end is a break rather than a count.
// The bound is divided rather than the count multiplied, so a huge count cannot overflow: with 5
// bytes left a map may announce 2 entries, not 3.
Result<std::optional<std::uint64_t>> Reader::open(const Head& h) {
    if (h.indefinite && mode_ == Mode::Strict) return fail(Error::Format);
    if (depth_ == max_depth) return fail(Error::Format);
    // Each item takes a byte at least, each map entry two.
    if (!h.indefinite && h.arg > left() / (h.major == 5 ? 2 : 1)) return fail(Error::Format);
    ++depth_;
    if (h.indefinite) return std::optional<std::uint64_t>{};
    return std::optional<std::uint64_t>{h.arg};
}

// For callers that read a container's items themselves: enter, then more() before each item with
// the number done so far. The head is used up even when the container is of the other type.
Result<std::optional<std::uint64_t>> Reader::enter(Value::Type container) {
    auto h = head();
    if (!h) return fail(h.error());
    const bool fits = (h->major == 4 && container == Value::Type::Array) ||
                      (h->major == 5 && container == Value::Type::Map);
    if (!fits) return fail(Error::Format);
    return open(*h);
}

// For an indefinite container the break is consumed by the call that returns false, so asking
// again would look at whatever follows the container.
bool Reader::more(const std::optional<std::uint64_t>& count, std::uint64_t done) {
    return count ? done < *count : !take_break();
}

Result<Value> Reader::container(const Head& h) {
    auto count = open(h);
    if (!count) return fail(count.error());
    // The value is made first and filled in place, so the finished items are not moved into it as
    // a whole at the end.
    Value v(h.major == 4 ? Value::Type::Array : Value::Type::Map, 0);
    const std::uint64_t reserve = std::min(count->value_or(0), reserve_cap);
    if (h.major == 4) {
        auto& items = v.data_.emplace<Value::Array>();
        items.reserve(reserve);
        for (std::uint64_t i = 0; more(*count, i); ++i) {
            auto x = item();
            if (!x) return x;
            items.push_back(std::move(*x));
        }
    } else {
        auto& entries = v.data_.emplace<Value::Map>();
        entries.reserve(reserve);
        for (std::uint64_t i = 0; more(*count, i); ++i) {
            auto k = item();
            if (!k) return k;
            // A break where the value should stand arrives here as a simple item and is refused,
            // so an indefinite map cannot end on a lone key. Entries keep their order and repeated
            // keys are kept too; Fields and KeySet are there to notice repeats.
            auto x = item();
            if (!x) return x;
            entries.push_back({std::move(*k), std::move(*x)});
        }
    }
    // Kept on the value because the items alone no longer show how the container was written.
    v.indefinite_ = h.indefinite;
    leave();
    return v;
}

Result<Value> Reader::simple(const Head& h) {
    switch (h.info) {
        case 20:
            return Value::boolean(false);
        case 21:
            return Value::boolean(true);
        case 22:
            return Value::null();
        case 23:
            return Value::undefined();
        case 25:
        case 26:
        case 27: {
            const double d = h.info == 25   ? widen(h.arg, half)
                             : h.info == 26 ? widen(h.arg, single)
                                            : std::bit_cast<double>(h.arg);
            // Info 25, 26 and 27 stand for 2, 4 and 8 bytes. In strict mode 1.0 written in eight
            // bytes is refused, since two hold it exactly.
            const int width = 1 << (h.info - 24);
            if (mode_ == Mode::Strict && float_width(d) != width) return fail(Error::Format);
            return Value::floating(d);
        }
        default:
            // Unassigned simple values, and a break outside an indefinite item.
            return fail(Error::Format);
    }
}

Result<Value> Reader::item() {
    auto h = head();
    if (!h) return fail(h.error());
    switch (h->major) {
        case 0:
        case 1:
            if (h->indefinite) return fail(Error::Format);
            return h->major == 0 ? Value::uint(h->arg) : Value::negint(h->arg);
        case 2:
        case 3: {
            Value v(h->major == 2 ? Value::Type::Bytes : Value::Type::Text, 0);
            auto r = h->major == 2 ? string_into(*h, v.data_.emplace<Value::Octets>())
                                   : string_into(*h, v.data_.emplace<Value::Text>());
            if (!r) return fail(r.error());
            v.indefinite_ = h->indefinite;
            return v;
        }
        case 4:
        case 5:
            return container(*h);
        case 6: {
            // A tag counts as a level like a container. Without this a run of tag bytes would
            // recurse once for each byte of input.
            if (h->indefinite || depth_ == max_depth) return fail(Error::Format);
            ++depth_;
            auto x = item();
            if (!x) return x;
            leave();
            return Value::tag(h->arg, std::move(*x));
        }
        default:
            return simple(*h);
    }
}

// The input must be exactly one item; bytes left over are an error. Use item_size where more
// follows.
Result<Value> decode(ByteView in, Mode mode) {
    Reader d(in, mode);
    auto v = d.item();
    if (!v) return v;
    if (!d.at_end()) return fail(Error::Format);
    return v;
}

// Strings get a definite length and floats their shortest width however they were read, so a
// leniently read value may not give back its original bytes.
Bytes encode(const Value& v) {
    Bytes out;
    Writer(out).value(v);
    return out;
}

// ---- writing -------------------------------------------------------------------

template <class Buffer>
bool BasicWriter<Buffer>::room(std::size_t n) {
    if (!ok_) return false;
    if (n > limit_ || out_.size() > limit_ - n) {
        ok_ = false;
        return false;
    }
    return true;
}

template <class Buffer>
void BasicWriter<Buffer>::put(const std::uint8_t* p, std::size_t n) {
    // Most writes are a head of one or two bytes, too short for a range insert.
    if (n <= 2) {
        for (std::size_t i = 0; i < n; ++i) out_.push_back(p[i]);
    } else {
        out_.insert(out_.end(), p, p + n);
    }
}

template <class Buffer>
BasicWriter<Buffer>& BasicWriter<Buffer>::raw(std::uint8_t b) {
    if (room(1)) out_.push_back(b);
    return *this;
}

template <class Buffer>
BasicWriter<Buffer>& BasicWriter<Buffer>::head(std::uint8_t major, std::uint64_t arg) {
    const std::size_t n = head_size(arg);
    if (!room(n)) return *this;
    std::array<std::uint8_t, 9> h{};
    const std::uint8_t m = static_cast<std::uint8_t>(major << 5);
    if (n == 1) {
        h[0] = static_cast<std::uint8_t>(m | arg);
    } else {
        // The low bits 24 to 27 announce 1, 2, 4 or 8 argument bytes, highest first. An unsigned
        // 500 has n = 3 and comes out as 19 01 f4.
        h[0] = static_cast<std::uint8_t>(m | (n == 2 ? 24 : n == 3 ? 25 : n == 5 ? 26 : 27));
        for (std::size_t i = 1; i < n; ++i)
            h[i] = static_cast<std::uint8_t>(arg >> (8 * (n - 1 - i)));
    }
    put(h.data(), n);
    return *this;
}

template <class Buffer>
BasicWriter<Buffer>& BasicWriter<Buffer>::integer(std::int64_t v) {
    if (v >= 0) return uint(static_cast<std::uint64_t>(v));
    return negint(static_cast<std::uint64_t>(-(v + 1)));
}

template <class Buffer>
BasicWriter<Buffer>& BasicWriter<Buffer>::bytes(ByteView b) {
    // Head and contents ask for room separately, so after a failure the buffer may end in a head
    // without its contents. It is usable only if status() succeeds.
    head(2, b.size());
    if (room(b.size())) put(b.data(), b.size());
    return *this;
}

template <class Buffer>
BasicWriter<Buffer>& BasicWriter<Buffer>::text(std::string_view s) {
    head(3, s.size());
    if (room(s.size())) put(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    return *this;
}

template <class Buffer>
BasicWriter<Buffer>& BasicWriter<Buffer>::floating(double d) {
    std::array<std::uint8_t, 9> h{};
    std::uint64_t bits;
    std::size_t n;
    // Tries the narrowest width first: 1.5 is written as f9 3e 00, while 0.1 is exact in neither
    // short form and takes all eight bytes.
    if (auto b = narrow(d, half)) {
        h[0] = 0xf9, bits = *b, n = 3;
    } else if (auto b4 = narrow(d, single)) {
        h[0] = 0xfa, bits = *b4, n = 5;
    } else {
        h[0] = 0xfb, bits = std::bit_cast<std::uint64_t>(d), n = 9;
    }
    if (!room(n)) return *this;
    for (std::size_t i = 1; i < n; ++i) h[i] = static_cast<std::uint8_t>(bits >> (8 * (n - 1 - i)));
    put(h.data(), n);
    return *this;
}

template <class Buffer>
BasicWriter<Buffer>& BasicWriter<Buffer>::byte_array(ByteView b) {
    array(b.size());
    // Each byte is one head: the byte itself below 24, else 0x18 and the byte.
    std::size_t size = b.size();
    // Adds one more for each byte of 24 or above. The bytes 5 and 200 need 3 in all and are
    // written as 05 18 c8 after the array's head.
    for (auto x : b) size += x >= 24;
    // Must come before the resize, which goes around put() and would otherwise grow the buffer
    // past the limit.
    if (!room(size)) return *this;
    // Grown once and filled in place: ids and keys are most of an index.
    const std::size_t at = out_.size();
    out_.resize(at + size);
    std::uint8_t* p = out_.data() + at;
    for (auto x : b) {
        if (x >= 24) *p++ = 0x18;
        *p++ = x;
    }
    return *this;
}

template <class Buffer>
BasicWriter<Buffer>& BasicWriter<Buffer>::value(const Value& v) {
    using T = Value::Type;
    switch (v.type()) {
        case T::Unsigned:
            return uint(v.number());
        case T::Negative:
            return negint(v.number());
        case T::Bytes:
            return bytes(*v.as_bytes());
        case T::Text:
            return text(*v.as_text());
        case T::Array:
            array(v.as_array()->size());
            for (const auto& x : *v.as_array()) value(x);
            return *this;
        case T::Map:
            map(v.as_map()->size());
            // Entries go out in the order the map holds them; nothing is sorted or checked for
            // repeats here.
            for (const auto& e : *v.as_map()) value(e.key).value(e.value);
            return *this;
        case T::Tag:
            return tag(v.number()).value(*v.tagged());
        case T::Bool:
            return boolean(*v.as_bool());
        case T::Null:
            return null();
        case T::Undefined:
            return undefined();
        case T::Float:
            return floating(*v.as_float());
    }
    return *this;
}

template <class Buffer>
BasicWriter<Buffer>& BasicWriter<Buffer>::encoded(ByteView items) {
    // The bytes are taken as finished CBOR and not looked at. Inside an array or map, the caller's
    // count must match the items they hold.
    if (room(items.size())) put(items.data(), items.size());
    return *this;
}

template <class Buffer>
Result<void> BasicWriter<Buffer>::status() const {
    if (!ok_) return fail(Error::Format);
    return {};
}

// The member templates are defined in this source file, so a writer over another buffer type needs
// its own line here to link.
template class BasicWriter<Bytes>;
template class BasicWriter<SecretBytes>;

// ---- map keys -----------------------------------------------------------------

Fields::Fields(std::initializer_list<std::string_view> keys, Keys match) : match_(match) {
    // A key's place in the list is the index claim() returns and its bit in seen_, so reordering a
    // list changes what its callers' indices mean.
    for (auto k : keys)
        if (count_ < capacity) keys_[count_++] = k;
}

Result<std::size_t> Fields::claim(const Value& key) {
    std::string_view k;
    if (const auto* t = key.as_text()) {
        k = *t;
    } else if (const auto* b = key.as_bytes(); b && match_ == Keys::TextOrBytes) {
        k = std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
    } else {
        // A key of another type is unknown, not an error; the caller decides what to do with it.
        return unknown;
    }
    for (std::size_t i = 0; i < count_; ++i) {
        if (keys_[i] != k) continue;
        // A listed key may come once. Repeats of unknown keys are not noticed here, as they have
        // no bit; KeySet covers all keys.
        if ((seen_ >> i) & 1) return fail(Error::Format);
        seen_ |= std::uint64_t{1} << i;
        return i;
    }
    return unknown;
}

bool Fields::seen_all(std::initializer_list<std::size_t> indices) const {
    for (auto i : indices)
        if (!seen(i)) return false;
    return true;
}

bool KeySet::insert(const Value& key) {
    SecretBytes encoded;
    // Keys are the same when their encodings are. The text "a" and the byte string "a" differ, as
    // do 1 and 1.0, while a string read in chunks equals the same one read whole.
    SecretWriter(encoded).value(key);
    return seen_.insert(std::move(encoded)).second;
}

bool KeySet::Order::operator()(const SecretBytes& a, const SecretBytes& b) const {
    // Shorter encodings come first, then byte order: -1, the single byte 20, stands before 24,
    // which is 18 18. The test for empty keeps memcmp from getting a null pointer.
    if (a.size() != b.size()) return a.size() < b.size();
    return !a.empty() && std::memcmp(a.data(), b.data(), a.size()) < 0;
}

// Takes a byte string, or an array of unsigned integers up to 255. One item out of range or of
// another type makes the whole result nullopt; an empty array gives empty bytes.
std::optional<SecretBytes> octets(const Value& v) {
    if (const auto* b = v.as_bytes()) return *b;
    const auto* a = v.as_array();
    if (!a) return std::nullopt;
    SecretBytes out;
    out.reserve(a->size());
    for (const auto& x : *a) {
        auto u = x.as_uint();
        if (!u || *u > 0xff) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(*u));
    }
    return out;
}

// ---- passing over ---------------------------------------------------------------

namespace {

// Walks one item by its heads alone, under the head and nesting rules of
// `Reader`, without building a value.
class Walker {
  public:
    Walker(ByteView in, Mode mode) : in_(in), mode_(mode) {}

    // Moves the position past one whole item. After an error the position and depth stay where the
    // walk stopped, so the walker is of no further use.
    Result<void> item() {
        auto h = head();
        if (!h) return fail(h.error());
        switch (h->major) {
            case 0:
            case 1:
                if (h->indefinite) return fail(Error::Format);
                return {};
            case 2:
            case 3:
                return string(*h);
            case 4:
            case 5:
                return container(*h);
            case 6:
                if (h->indefinite || depth_ == max_depth) return fail(Error::Format);
                ++depth_;
                if (auto x = item(); !x) return x;
                --depth_;
                return {};
            default:
                return simple(*h);
        }
    }
    std::size_t offset() const { return pos_; }

  private:
    using Head = RawHead;

    std::size_t left() const { return in_.size() - pos_; }
    Result<Head> head() { return read_head(in_, pos_, mode_); }
    bool take_break() { return take_break_at(in_, pos_); }

    // The contents are not looked at: being well-formed asks nothing of them.
    Result<void> string(const Head& h) {
        auto one = [&](std::uint64_t len) -> Result<void> {
            // Compared with what is left rather than added to the position, so a length near 2^64
            // cannot wrap around.
            if (len > left()) return fail(Error::Format);
            pos_ += len;
            return {};
        };
        if (!h.indefinite) return one(h.arg);
        if (mode_ == Mode::Strict) return fail(Error::Format);
        while (!take_break()) {
            auto chunk = head();
            if (!chunk) return fail(chunk.error());
            if (chunk->major != h.major || chunk->indefinite) return fail(Error::Format);
            if (auto r = one(chunk->arg); !r) return r;
        }
        return {};
    }

    Result<void> container(const Head& h) {
        if (h.indefinite && mode_ == Mode::Strict) return fail(Error::Format);
        if (depth_ == max_depth) return fail(Error::Format);
        // Refuses a count the remaining bytes cannot hold before walking any item, by the same
        // bound as Reader::open.
        if (!h.indefinite && h.arg > left() / (h.major == 5 ? 2 : 1)) return fail(Error::Format);
        ++depth_;
        const std::uint64_t items = h.major == 5 ? 2 : 1;
        // A break is looked for only between entries. One that follows a map's key reaches
        // simple() and is refused there.
        for (std::uint64_t i = 0; h.indefinite ? !take_break() : i < h.arg; ++i) {
            for (std::uint64_t k = 0; k < items; ++k)
                if (auto x = item(); !x) return x;
        }
        --depth_;
        return {};
    }

    Result<void> simple(const Head& h) {
        if (h.indefinite) return fail(Error::Format);  // a break outside an indefinite item
        // Wider than Reader::simple, which refuses the unassigned values: an item can be measured
        // here and still fail in decode, as can text that is not valid UTF-8.
        if (h.info < 24) return {};                    // unassigned, false, true, null, undefined
        // In strict mode read_head has already refused arguments below 24, so this adds 24 to 31;
        // in the other mode it covers the whole range.
        if (h.info == 24) {
            // The one-byte form holds only 32 to 255.
            if (h.arg < 32) return fail(Error::Format);
            return {};
        }
        // The float is widened only to learn its shortest width, so outside strict mode that work
        // is skipped.
        if (mode_ == Mode::Strict) {
            const double d = h.info == 25   ? widen(h.arg, half)
                             : h.info == 26 ? widen(h.arg, single)
                                            : std::bit_cast<double>(h.arg);
            if (float_width(d) != 1 << (h.info - 24)) return fail(Error::Format);
        }
        return {};
    }

    ByteView in_;
    Mode mode_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace

// The size counts the head and everything nested, and bytes after the item are left alone, so a
// caller can cut one item out of a longer run.
Result<std::size_t> item_size(ByteView in, Mode mode) {
    Walker w(in, mode);
    if (auto r = w.item(); !r) return fail(r.error());
    return w.offset();
}

}  // namespace kovra_ridez_core::cbor
