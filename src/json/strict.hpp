// Strict reading of the servers' JSON records. A body is exactly one JSON
// value (white space around it allowed), nested at most 256 deep, of at most
// `kMaxValues` values, with no key repeated in any object. Number forms survive the parse: an
// integer written without sign, fraction or exponent is the only form `is_number_unsigned` accepts,
// which is what the records' integer fields demand.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.hpp"

// Reads one field into `target`; a refusal returns from the enclosing reader.
#define RIDEZ_READ(target, expr)                                       \
    do {                                                               \
        auto ridez_read_ = (expr);                                     \
        if (!ridez_read_) return std::unexpected(ridez_read_.error()); \
        target = std::move(*ridez_read_);                              \
    } while (false)

namespace ridez_desktop::json {

using Value = nlohmann::json;

// `Value` (and the ordered form the page's records use) named through a
// template's parameter, so that templates touch a value only where they are
// used, in files that include the whole library; their headers need only its
// declaration.
template <class>
struct Late {
    using type = Value;
    using ordered = nlohmann::ordered_json;
    // Hands its argument back; a call given it is resolved only where the
    // template is used, so its result type need not be complete here.
    template <class U>
    static constexpr U&& pass(U&& u) noexcept {
        return static_cast<U&&>(u);
    }
};

inline constexpr std::size_t kMaxDepth = 256;
// Values one body may build (keys not counted). The largest answers the client
// reads are pages of at most 500 records of a few dozen values each (well under
// 20,000 values) and the device chain, three values a link; this bound leaves
// room for ten times more than any of them while an answer of 8 MiB of empty
// objects stops at about 20 MB instead of growing past 200 MB.
inline constexpr std::size_t kMaxValues = 1u << 18;

// Why a record could not be read; the words never reach the user.
struct ReadError {
    std::string what;
    // The text ended inside its value: an answer cut short, not one of
    // another form.
    bool cut = false;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

inline std::unexpected<ReadError> refuse(std::string what) {
    return std::unexpected(ReadError{std::move(what)});
}

ReadResult<Value> parse(std::string_view text);
ReadResult<Value> parse(kovra_ridez_core::ByteView bytes);

// Stricter or looser forms of the same parse, for areas whose records say so.
struct ParseRules {
    std::size_t max_depth = kMaxDepth;
    // A repeated key does not refuse the body; its value becomes a discarded
    // value, which every field reader refuses. So a record refuses a key it
    // reads given twice and skips one it does not read.
    bool mark_repeats = false;
};
ReadResult<Value> parse(std::string_view text, const ParseRules& rules);
ReadResult<Value> parse(kovra_ridez_core::ByteView bytes, const ParseRules& rules);

// Reads a whole body as one record type: `T::from_json(const Value&)`.
template <class T>
ReadResult<T> read(kovra_ridez_core::ByteView bytes) {
    ReadResult<typename Late<T>::type> value = parse(Late<T>::pass(bytes));
    if (!value) return std::unexpected(value.error());
    return T::from_json(*value);
}

// Compact text of a value (object keys in the order the value holds them).
// Nothing when the value holds text that is not UTF-8.
std::optional<std::string> write(const nlohmann::json& value);
std::optional<std::string> write(const nlohmann::ordered_json& value);

// Field readers over one object. "Missing" is an absent key; "null" is a JSON
// null. Required fields refuse both; optional fields read both as nothing;
// fields with a default take it when the key is absent and refuse null.
class Fields {
  public:
    // Refuses anything but a JSON object.
    static ReadResult<Fields> of(const Value& value, std::string_view record);
    // An object, or an array holding the values of the keys in `order`, one
    // element per key in that order; a key past the array's end is missing
    // and an array longer than `order` is refused. `order` must outlive the
    // fields.
    static ReadResult<Fields> of_either(const Value& value, std::string_view record,
                                        std::span<const std::string_view> order);

    const Value* find(std::string_view key) const;

    ReadResult<std::string> text(std::string_view key) const;
    ReadResult<std::optional<std::string>> optional_text(std::string_view key) const;
    ReadResult<std::uint64_t> u64(std::string_view key) const;
    // Absent or null: none.
    ReadResult<std::optional<std::uint64_t>> optional_u64(std::string_view key) const;
    ReadResult<std::uint64_t> u64_or(std::string_view key, std::uint64_t fallback) const;
    ReadResult<std::uint32_t> u32_or(std::string_view key, std::uint32_t fallback) const;
    ReadResult<bool> flag(std::string_view key) const;
    ReadResult<bool> flag_or(std::string_view key, bool fallback) const;
    ReadResult<std::optional<bool>> optional_flag(std::string_view key) const;

    // A required array whose elements are read with `T::from_json`.
    template <class T>
    ReadResult<std::vector<T>> list(std::string_view key) const {
        const Value* v = find(key);
        if (!v) return missing(key);
        return list_of<T>(*v, key);
    }
    // The same, with an empty list for an absent key (null is refused).
    template <class T>
    ReadResult<std::vector<T>> list_or_empty(std::string_view key) const {
        const Value* v = find(key);
        if (!v) return std::vector<T>{};
        return list_of<T>(*v, key);
    }
    // A required nested record.
    template <class T>
    ReadResult<T> record(std::string_view key) const {
        const Value* v = find_set(key);
        if (!v) return missing(key);
        return T::from_json(*v);
    }
    // An optional nested record: absent and null give nothing.
    template <class T>
    ReadResult<std::optional<T>> optional_record(std::string_view key) const {
        const Value* v = find_set(key);
        if (!v) return std::optional<T>{};
        auto r = T::from_json(*v);
        if (!r) return std::unexpected(r.error());
        return std::optional<T>(std::move(*r));
    }

  private:
    Fields(const Value& object, std::string_view record,
           std::span<const std::string_view> order = {})
        : object_(&object), record_(record), order_(order) {}

    // `find`, with null read as absent.
    const Value* find_set(std::string_view key) const;
    std::unexpected<ReadError> missing(std::string_view key) const;
    std::unexpected<ReadError> wrong(std::string_view key) const;

    template <class T>
    ReadResult<std::vector<T>> list_of(const typename Late<T>::type& v,
                                       std::string_view key) const {
        if (!v.is_array()) return wrong(key);
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) {
            auto r = T::from_json(element);
            if (!r) return std::unexpected(r.error());
            out.push_back(std::move(*r));
        }
        return out;
    }

    const Value* object_;
    std::string_view record_;
    // The keys of an array's elements; empty for an object.
    std::span<const std::string_view> order_;
};

}  // namespace ridez_desktop::json
