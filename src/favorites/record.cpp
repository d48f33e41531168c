/*
 * Turns the stored favorites into a CBOR map and back. Writing puts down every key, with null for
 * an absent copy; reading takes keys in any order, passes over unknown ones and checks the rules
 * that span keys once the whole map has been walked.
 */
#include "favorites/record.hpp"

namespace ridez_desktop::favorites::record {

namespace {

using kovra_ridez_core::cbor::Value;

Value bytes_or_null(const std::optional<Bytes>& b) {
    return b ? Value::bytes(*b) : Value::null();
}

// Absent or null: none; bytes: the bytes; anything else breaks the record.
bool read_sealed(const Value& v, std::optional<Bytes>& out) {
    // `out` is left as it was, so the field stays empty.
    if (v.is_null()) return true;
    const auto* b = v.as_bytes();
    if (!b) return false;
    out = Bytes(b->begin(), b->end());
    return true;
}

}  // namespace

// Checks nothing: the caller must hold a server copy exactly when `revision` is above 0, or `read`
// will refuse the result. The order of `IdSet` makes "t" ascending.
Value Stored::to_value() const {
    Value::Array t;
    for (const auto& id : trashed) t.push_back(Value::bytes(id));
    Value::Map map;
    map.push_back({Value::text("v"), Value::uint(1)});
    map.push_back({Value::text("r"), Value::uint(revision)});
    map.push_back({Value::text("b"), bytes_or_null(server)});
    map.push_back({Value::text("l"), bytes_or_null(local)});
    map.push_back({Value::text("t"), Value::array(std::move(t))});
    return Value::map(std::move(map));
}

std::optional<Stored> Stored::read(const Value& value) {
    const auto* map = value.as_map();
    if (!map) return std::nullopt;
    Stored s;
    // Revision 0 is a valid value, so a flag is needed to tell it from a missing key.
    bool version = false, revision = false;
    for (const auto& [key, v] : *map) {
        const auto* k = key.as_text();
        if (!k) continue;
        if (*k == "v") {
            if (v.as_uint() != std::optional<std::uint64_t>(1) || !v.is(Value::Type::Unsigned))
                return std::nullopt;
            version = true;
        } else if (*k == "r") {
            if (!v.is(Value::Type::Unsigned)) return std::nullopt;
            s.revision = v.number();
            revision = true;
        } else if (*k == "b") {
            if (!read_sealed(v, s.server)) return std::nullopt;
        } else if (*k == "l") {
            if (!read_sealed(v, s.local)) return std::nullopt;
        } else if (*k == "t") {
            const auto* items = v.as_array();
            // A bad trash list costs only the marks, which `look` can set again, so the record
            // itself survives.
            if (!items) continue;
            for (const auto& item : *items) {
                const auto* b = item.as_bytes();
                // The size must be tested before `take<16>` reads the bytes.
                if (!b || b->size() != 16 || kovra_ridez_core::is_zero(*b)) continue;
                s.trashed.insert(kovra_ridez_core::take<16>(*b));
            }
        }
    }
    if (!version || !revision) return std::nullopt;
    // Revision 5 without a server copy is refused; revision 0 without one is an account that has
    // no record yet.
    if (s.server.has_value() != (s.revision != 0)) return std::nullopt;
    return s;
}

}  // namespace ridez_desktop::favorites::record
