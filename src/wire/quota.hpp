// The account's storage as GET /v1/quota describes it. Each record is read
// from the server's answer and written to the page as read, with every key
// present and null for an absent optional value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/strict.hpp"

namespace ridez_desktop::wire {

struct FamilyQuota {
    std::string id;
    std::string role;
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    std::uint64_t reserved = 0;
    bool read_only = false;

    static json::ReadResult<FamilyQuota> from_json(const json::Value& value);
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const FamilyQuota&, const FamilyQuota&) = default;
};

struct Grace {
    std::string until;  // the server's date-time text
    std::uint64_t limit = 0;

    static json::ReadResult<Grace> from_json(const json::Value& value);
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const Grace&, const Grace&) = default;
};

struct GrantName {
    std::string tr;
    std::string en;

    static json::ReadResult<GrantName> from_json(const json::Value& value);
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const GrantName&, const GrantName&) = default;
};

struct Grant {
    std::string plan;
    GrantName name_texts;
    std::uint64_t bytes = 0;
    std::uint32_t family_members = 0;
    std::optional<std::string> until;

    static json::ReadResult<Grant> from_json(const json::Value& value);
    nlohmann::ordered_json to_json() const;
    // The plan's name in the interface language: English when that is
    // English, Turkish otherwise (also before a language is chosen).
    std::string_view name() const;
    friend bool operator==(const Grant&, const Grant&) = default;
};

struct Quota {
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    bool read_only = false;
    std::optional<std::string> plan;
    std::uint64_t reserved = 0;
    std::optional<FamilyQuota> family;
    std::optional<Grace> grace;
    std::optional<Grant> grant;

    static json::ReadResult<Quota> from_json(const json::Value& value);
    // The page form: every key, in declaration order.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const Quota&, const Quota&) = default;
};

}  // namespace ridez_desktop::wire
