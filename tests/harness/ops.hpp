// Registry of harness operations. Each group of operations lives in its own
// file and registers itself with HARNESS_OP, so groups can grow independently.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "bytes.hpp"
#include "error.hpp"
#include "secret.hpp"

namespace harness {

using json = nlohmann::json;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::Error;

// An operation answers the "ok" object, or an error kind.
using Op = std::function<std::expected<json, Error>(const json& args)>;

std::map<std::string, Op>& registry();

struct Register {
    Register(const char* name, Op op) { registry().emplace(name, std::move(op)); }
};

// Reads a lower-case hex field; a missing or malformed field throws, which the
// dispatcher answers with Format.
Bytes hex_arg(const json& args, const char* field);
// Reads a 32-byte key in hex; any other length throws like a malformed field.
kovra_ridez_core::Key key_arg(const json& args, const char* field);
// Reads a 16-byte id in hex; any other length throws like a malformed field.
kovra_ridez_core::Id id_arg(const json& args, const char* field);
std::string hex(kovra_ridez_core::ByteView b);

std::string handle_line(const std::string& line);

}  // namespace harness

#define HARNESS_CAT2(a, b) a##b
#define HARNESS_CAT(a, b) HARNESS_CAT2(a, b)
#define HARNESS_OP(name, ...) \
    static ::harness::Register HARNESS_CAT(harness_reg_, __COUNTER__)(name, __VA_ARGS__)
