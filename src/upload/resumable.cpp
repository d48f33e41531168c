/*
 * Turns the saved upload state into CBOR and back, for one state, an optional one and a map of
 * them. Writing lays the fields down in a fixed order and puts null where a value is absent.
 * Reading is looser about order and about missing optional fields, but a required field that is
 * missing or a value of the wrong form fails the whole record. The byte, optional and map readers
 * all end in `Resumable::from_cbor`, so these checks live in one place.
 */
#include "upload/resumable.hpp"

#include <nlohmann/json.hpp>

#include "upload/record_cbor.hpp"

namespace ridez_desktop::upload {

namespace core = kovra_ridez_core;
using core::Error;
using core::fail;
using core::cbor::Value;

namespace {

// Each value is the position of its key in the name list of `from_cbor`, whose claimed slot is
// switched on directly: "size" is the eighth name, so slot 7, and `kSize` is 7. Change the enum
// and the list together, or values land in the wrong fields.
enum Field : std::size_t {
    kUpload,
    kNode,
    kVersion,
    kParent,
    kBase,
    kIfChange,
    kName,
    kSize,
    kModified,
    kNodeKey,
    kContentKey,
    kPlan,
    kProgress,
    kStarted,
    kSmall,
    kMedia,
};

// An absent id still gets its key, with null as the value, so the written map has sixteen entries
// for every state.
Value optional_id(const std::optional<Id>& id) {
    return id ? Value::byte_array(*id) : Value::null();
}

}  // namespace

Value Resumable::to_cbor() const {
    Value::Map m;
    m.reserve(16);
    // Entries are appended as called, so the order of the calls below is the written order.
    auto put = [&m](std::string_view key, Value value) {
        m.push_back({Value::text(key), std::move(value)});
    };
    put("upload", upload ? Value::text(*upload) : Value::null());
    put("node", Value::byte_array(node));
    put("version", Value::byte_array(version));
    put("parent", optional_id(parent));
    put("base", optional_id(base));
    put("if_change", Value::uint(if_change));
    put("name", Value::text(name));
    put("size", Value::uint(size));
    // The only signed number in the record, read back with `as_int`; the others go through
    // `as_uint`.
    put("modified_ms", Value::integer(modified_ms));
    put("node_key", Value::byte_array(node_key.view()));
    put("content_key", Value::byte_array(content_key.view()));
    put("plan", Value::byte_array(plan));
    put("progress", progress ? Value::byte_array(*progress) : Value::null());
    put("started_ms", Value::uint(started_ms));
    put("small", upload::to_cbor(small));
    put("media", media ? media->to_cbor() : Value::null());
    return Value::map(std::move(m));
}

core::Result<Resumable> Resumable::from_cbor(const Value& v) {
    const auto* map = v.as_map();
    if (!map) return fail(Error::Format);
    core::cbor::Fields fields(
        {"upload", "node", "version", "parent", "base", "if_change", "name", "size", "modified_ms",
         "node_key", "content_key", "plan", "progress", "started_ms", "small", "media"},
        core::cbor::Fields::Keys::TextOrBytes);
    Resumable out;
    for (const auto& [key, value] : *map) {
        auto slot = fields.claim(key);
        // This refuses a key given twice. An unknown key does get a slot, but one without a case,
        // and so falls through to `default`.
        if (!slot) return fail(Error::Format);
        bool ok = true;
        // Optional fields: null or undefined is absent.
        const bool absent = value.is_absent();
        switch (*slot) {
            case kUpload:
                // Assigns and tests at once: null leaves the field empty and passes, while a
                // present value of the wrong form leaves it empty and fails.
                if (!absent) ok = (out.upload = record::text(value)).has_value();
                break;
            case kNode:
                if (auto id = record::fixed<Id>(value))
                    out.node = *id;
                else
                    ok = false;
                break;
            case kVersion:
                if (auto id = record::fixed<Id>(value))
                    out.version = *id;
                else
                    ok = false;
                break;
            case kParent:
                if (!absent) ok = (out.parent = record::fixed<Id>(value)).has_value();
                break;
            case kBase:
                if (!absent) ok = (out.base = record::fixed<Id>(value)).has_value();
                break;
            case kIfChange:
                if (auto n = value.as_uint())
                    out.if_change = *n;
                else
                    ok = false;
                break;
            case kName:
                if (auto t = record::text(value))
                    out.name = std::move(*t);
                else
                    ok = false;
                break;
            case kSize:
                if (auto n = value.as_uint())
                    out.size = *n;
                else
                    ok = false;
                break;
            case kModified:
                if (auto n = value.as_int())
                    out.modified_ms = *n;
                else
                    ok = false;
                break;
            case kNodeKey:
                if (auto k = record::fixed<Key>(value))
                    out.node_key = *k;
                else
                    ok = false;
                break;
            case kContentKey:
                if (auto k = record::fixed<Key>(value))
                    out.content_key = *k;
                else
                    ok = false;
                break;
            case kPlan:
                // The plan is taken as plain bytes here, as is the progress below; whether they
                // parse is found out only when `resume_upload` decodes them.
                if (auto b = record::bytes(value))
                    out.plan = std::move(*b);
                else
                    ok = false;
                break;
            case kProgress:
                if (!absent) ok = (out.progress = record::bytes(value)).has_value();
                break;
            case kStarted:
                if (auto n = value.as_uint())
                    out.started_ms = *n;
                else
                    ok = false;
                break;
            case kSmall:
                if (auto s = small_from_cbor(value))
                    out.small = std::move(*s);
                else
                    ok = false;
                break;
            case kMedia:
                if (!absent) {
                    auto m = MediaFacts::from_cbor(value);
                    if (m) out.media = std::move(*m);
                    // Moving the facts out does not empty `m` itself, so `has_value` still tells
                    // whether the decoding worked.
                    ok = m.has_value();
                }
                break;
            default:
                break;
        }
        if (!ok) return fail(Error::Format);
    }
    // The other six fields may be missing and keep their defaults. Nothing here demands a parent
    // or a base, so a state with neither passes and is given up by `resume_upload`.
    if (!fields.seen_all({kNode, kVersion, kIfChange, kName, kSize, kModified, kNodeKey,
                          kContentKey, kPlan, kStarted}))
        return fail(Error::Format);
    return out;
}

core::SecretBytes Resumable::to_bytes() const {
    core::SecretBytes out;
    core::cbor::SecretWriter(out).value(to_cbor());
    return out;
}

core::Result<Resumable> Resumable::from_bytes(ByteView bytes) {
    auto v = core::cbor::decode(bytes, core::cbor::Mode::Lenient);
    // The decoder's own error is passed on; a well-formed item that is no state gets `Format` from
    // `from_cbor`.
    if (!v) return fail(v.error());
    return from_cbor(*v);
}

Value to_cbor(const std::optional<Resumable>& state) {
    return state ? state->to_cbor() : Value::null();
}

core::Result<std::optional<Resumable>> optional_from_cbor(const Value& v) {
    // An absent state is a success holding nothing, so callers can tell it from a damaged one,
    // which is an error.
    if (v.is_absent()) return std::optional<Resumable>{};
    auto r = Resumable::from_cbor(v);
    if (!r) return fail(r.error());
    return std::optional<Resumable>(std::move(*r));
}

Value to_cbor(const ResumableMap& states) {
    Value::Map m;
    m.reserve(states.size());
    // std::map keeps its keys in ascending byte order.
    for (const auto& [key, state] : states) m.push_back({Value::text(key), state.to_cbor()});
    return Value::map(std::move(m));
}

// One unreadable key or state fails the whole map; the entries read before it are dropped.
core::Result<ResumableMap> map_from_cbor(const Value& v) {
    const auto* map = v.as_map();
    if (!map) return fail(Error::Format);
    ResumableMap out;
    for (const auto& [key, value] : *map) {
        auto k = record::text(key);
        if (!k) return fail(Error::Format);
        auto state = Resumable::from_cbor(value);
        if (!state) return fail(state.error());
        // `emplace` would keep the first of two equal keys; this keeps the last.
        out.insert_or_assign(std::move(*k), std::move(*state));
    }
    return out;
}

}  // namespace ridez_desktop::upload
