// Field readers shared by the saved-upload records: ids, keys and byte lists
// come as arrays of integers or as byte strings; texts only as texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bytes.hpp"
#include "cbor.hpp"
#include "secret.hpp"

namespace ridez_desktop::upload::record {

using kovra_ridez_core::cbor::Value;

// Exactly N bytes, else none; what was read is wiped on the way out.
template <class Out>
std::optional<Out> fixed(const Value& v) {
    auto bytes = kovra_ridez_core::cbor::octets(v);
    if (!bytes || bytes->size() != Out{}.size()) return std::nullopt;
    Out out{};
    for (std::size_t i = 0; i < bytes->size(); ++i) out[i] = (*bytes)[i];
    return out;
}

inline std::optional<kovra_ridez_core::Bytes> bytes(const Value& v) {
    auto b = kovra_ridez_core::cbor::octets(v);
    if (!b) return std::nullopt;
    return kovra_ridez_core::Bytes(b->begin(), b->end());
}

inline std::optional<std::string> text(const Value& v) {
    const auto* t = v.as_text();
    if (!t) return std::nullopt;
    return std::string(t->begin(), t->end());
}

}  // namespace ridez_desktop::upload::record
