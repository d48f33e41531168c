/*
 * Builds a value tree from JSON text under limits on depth, count and repeated keys, then reads
 * typed fields out of it. `parse` runs the library's event parser into `StrictBuilder`, whose
 * callbacks return false to stop at the first refusal. `Fields` then looks into the finished tree
 * by pointer and turns an absent, null or wrongly typed field into an error, an empty result or a
 * default, as the reader called demands. `write` goes the other way, from value to text.
 */
#include "json/strict.hpp"

#include <nlohmann/json.hpp>

namespace ridez_desktop::json {

namespace {

// Builds the value while refusing repeated keys and deep nesting; the parse
// itself (in strict mode) refuses anything after the value.
class StrictBuilder final : public nlohmann::json_sax<Value> {
  public:
    explicit StrictBuilder(const ParseRules& rules) : rules_(rules) {}

    // Complete only when the parse succeeds; after a refusal it may hold part of a tree, which
    // `parse` drops.
    Value root;
    std::string failure;

    bool null() override { return put(Value(nullptr)); }
    bool boolean(bool v) override { return put(Value(v)); }
    bool number_integer(number_integer_t v) override { return put(Value(v)); }
    // Kept apart from the signed and floating forms because `u64` tests the stored type: 5 passes,
    // -5 and 5.0 do not.
    bool number_unsigned(number_unsigned_t v) override { return put(Value(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Value(v)); }
    bool string(string_t& v) override { return put(Value(std::move(v))); }
    bool binary(binary_t&) override { return fail("binary value"); }

    bool start_object(std::size_t) override { return open(Value::object()); }
    bool start_array(std::size_t) override { return open(Value::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        // Keys inside a dropped value have no object of their own on the stack; going on would
        // write them into the object around it.
        if (skipping_) return true;
        Value& object = *stack_.back();
        if (object.contains(k)) {
            if (!rules_.mark_repeats) return fail("repeated key \"" + k + "\"");
            // Overwrites the first value as well, so neither one wins. {"a":1,"a":[2,3],"b":4}
            // ends with "a" discarded and "b" 4.
            object[k] = Value(Value::value_t::discarded);
            skipping_ = true;
            return true;
        }
        slot_ = &object[k];
        return true;
    }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception&) override {
        // The parser counts the end of the text as one more byte read.
        ended_inside = position > size;
        return fail("not JSON at byte " + std::to_string(position));
    }

    // Must be set before the parse, since `parse_error` compares against it: the 5 bytes {"a":
    // fail at byte 6, which marks the text as cut short.
    std::size_t size = 0;  // of the text parsed
    bool ended_inside = false;

  private:
    bool fail(std::string why) {
        // The first reason is kept; later ones would only describe its consequences.
        if (failure.empty()) failure = std::move(why);
        return false;
    }

    // Null when the body holds more values than any answer may.
    Value* place(Value v) {
        // A container counts as one value besides its contents, so [1,2] costs 3.
        if (++count_ > kMaxValues) {
            fail("too many values");
            return nullptr;
        }
        if (stack_.empty()) {
            root = std::move(v);
            return &root;
        }
        Value& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            // This address holds only until the array grows again. That is enough, because a
            // container placed here is closed and off the stack before its next sibling arrives.
            return &parent.back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    bool put(Value v) {
        if (skipping_) {
            // The value of a repeated key is read and dropped.
            if (++count_ > kMaxValues) return fail("too many values");
            // At depth 0 the dropped value was this scalar itself, so building resumes; deeper
            // down, only the matching `close` ends the skipping.
            if (skip_depth_ == 0) skipping_ = false;
            return true;
        }
        return place(std::move(v)) != nullptr;
    }

    bool open(Value container) {
        // Dropped containers count toward the depth too, so a repeated key cannot hide deep
        // nesting. With a limit of 2, [[1]] passes and [[[1]]] is refused.
        if (stack_.size() + skip_depth_ >= rules_.max_depth) return fail("nested too deep");
        if (skipping_) {
            if (++count_ > kMaxValues) return fail("too many values");
            ++skip_depth_;
            return true;
        }
        Value* placed = place(std::move(container));
        if (!placed) return false;
        stack_.push_back(placed);
        return true;
    }
    bool close() {
        if (skipping_) {
            // Depth 0 means the container that began the dropped value has ended; the stack was
            // never pushed for it, so it must not be popped.
            if (--skip_depth_ == 0) skipping_ = false;
            return true;
        }
        stack_.pop_back();
        return true;
    }

    // Held by reference, so the rules must outlive the builder; within `parse` they do.
    const ParseRules& rules_;
    // The open containers, outermost first, as pointers into `root`. A parent cannot grow while
    // its child is open, so these stay valid.
    std::vector<Value*> stack_;
    // Where the value of the key just read goes. It is used by the very next value, so keys of
    // nested objects may overwrite it.
    Value* slot_ = nullptr;
    std::size_t count_ = 0;
    bool skipping_ = false;
    std::size_t skip_depth_ = 0;
};

}  // namespace

ReadResult<Value> parse(std::string_view text) {
    return parse(text, ParseRules{});
}

ReadResult<Value> parse(kovra_ridez_core::ByteView bytes) {
    return parse(bytes, ParseRules{});
}

ReadResult<Value> parse(std::string_view text, const ParseRules& rules) {
    // The library skips a leading byte-order mark; a body is one value with
    // nothing but white space around it.
    if (text.starts_with("\xEF\xBB\xBF")) return refuse("not JSON");
    StrictBuilder builder(rules);
    builder.size = text.size();
    bool ok = false;
    try {
        // The last two arguments demand that the text end after the value and refuse comments.
        ok = Value::sax_parse(text, &builder, nlohmann::json::input_format_t::json, true, false);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        // The builder has no words of its own when an exception ended the parse, so a general
        // reason stands in.
        ReadError error{builder.failure.empty() ? "not JSON" : builder.failure};
        // A text of white space alone is no value at all, not one cut short.
        error.cut =
            builder.ended_inside && text.find_first_not_of(" \t\r\n") != std::string_view::npos;
        return std::unexpected(std::move(error));
    }
    // Moved explicitly, since returning a member would otherwise copy the whole tree.
    return std::move(builder.root);
}

ReadResult<Value> parse(kovra_ridez_core::ByteView bytes, const ParseRules& rules) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                 rules);
}

std::optional<std::string> write(const nlohmann::json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::optional<std::string> write(const nlohmann::ordered_json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

ReadResult<Fields> Fields::of(const Value& value, std::string_view record) {
    if (!value.is_object()) return refuse(std::string(record) + ": not an object");
    // Keeps a pointer to the value and a view of the record name, so both must outlive the result.
    return Fields(value, record);
}

ReadResult<Fields> Fields::of_either(const Value& value, std::string_view record,
                                     std::span<const std::string_view> order) {
    if (value.is_object()) return Fields(value, record);
    if (!value.is_array()) return refuse(std::string(record) + ": neither an object nor an array");
    // Extra elements have no key to be found under, so they are refused here rather than silently
    // ignored.
    if (value.size() > order.size()) return refuse(std::string(record) + ": too many values");
    return Fields(value, record, order);
}

const Value* Fields::find(std::string_view key) const {
    if (object_->is_array()) {
        // Bounded by both lengths: with order "id", "name" and the array ["x"], "id" finds "x" and
        // "name" finds nothing.
        for (std::size_t i = 0; i < order_.size() && i < object_->size(); ++i) {
            if (order_[i] == key) return &(*object_)[i];
        }
        return nullptr;
    }
    auto it = object_->find(key);
    // A JSON null is still found here, which lets the readers with a default tell null from an
    // absent key.
    return it == object_->end() ? nullptr : &*it;
}

const Value* Fields::find_set(std::string_view key) const {
    const Value* v = find(key);
    return v && !v->is_null() ? v : nullptr;
}

std::unexpected<ReadError> Fields::missing(std::string_view key) const {
    return refuse(std::string(record_) + ": \"" + std::string(key) + "\" missing");
}

std::unexpected<ReadError> Fields::wrong(std::string_view key) const {
    return refuse(std::string(record_) + ": \"" + std::string(key) + "\" has the wrong form");
}

ReadResult<std::string> Fields::text(std::string_view key) const {
    const Value* v = find(key);
    if (!v || v->is_null()) return missing(key);
    // A discarded value is neither null nor a string, so a key marked as repeated is refused here;
    // the other typed readers refuse it the same way.
    if (!v->is_string()) return wrong(key);
    return v->get<std::string>();
}

ReadResult<std::optional<std::string>> Fields::optional_text(std::string_view key) const {
    const Value* v = find(key);
    if (!v || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return wrong(key);
    return std::optional<std::string>(v->get<std::string>());
}

ReadResult<std::optional<std::uint64_t>> Fields::optional_u64(std::string_view key) const {
    const Value* v = find(key);
    if (!v || v->is_null()) return std::optional<std::uint64_t>{};
    // Leaves the type check to `u64`, so both readers accept the same numbers.
    auto n = u64(key);
    if (!n) return std::unexpected(n.error());
    return std::optional<std::uint64_t>(*n);
}

ReadResult<std::uint64_t> Fields::u64(std::string_view key) const {
    const Value* v = find(key);
    if (!v || v->is_null()) return missing(key);
    if (!v->is_number_unsigned()) return wrong(key);
    return v->get<std::uint64_t>();
}

ReadResult<std::uint64_t> Fields::u64_or(std::string_view key, std::uint64_t fallback) const {
    // Only an absent key takes the fallback; null goes on to `u64`, which reports it as missing.
    if (!find(key)) return fallback;
    return u64(key);
}

ReadResult<std::uint32_t> Fields::u32_or(std::string_view key, std::uint32_t fallback) const {
    if (!find(key)) return fallback;
    auto v = u64(key);
    if (!v) return std::unexpected(v.error());
    // Must precede the cast, which would turn 4294967296 into 0.
    if (*v > UINT32_MAX) return wrong(key);
    return static_cast<std::uint32_t>(*v);
}

ReadResult<bool> Fields::flag(std::string_view key) const {
    const Value* v = find(key);
    if (!v || v->is_null()) return missing(key);
    if (!v->is_boolean()) return wrong(key);
    return v->get<bool>();
}

ReadResult<bool> Fields::flag_or(std::string_view key, bool fallback) const {
    if (!find(key)) return fallback;
    return flag(key);
}

ReadResult<std::optional<bool>> Fields::optional_flag(std::string_view key) const {
    const Value* v = find(key);
    // Gives three outcomes, none, false and true, so a caller can tell an unset flag from one set
    // to false.
    if (!v || v->is_null()) return std::optional<bool>{};
    if (!v->is_boolean()) return wrong(key);
    return std::optional<bool>(v->get<bool>());
}

}  // namespace ridez_desktop::json
