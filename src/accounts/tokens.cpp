/*
 * Decides whether a token from the account server may be used, and reads the date-times that come
 * with it. `claims_of` takes the token apart and reads its claims; `parse_assertion` or
 * `parse_step_up` then holds them against the audience, account, device and time the caller
 * expects, and `make` builds the result. A failure at any step gives an empty result without a
 * reason. The current time is always passed in, and no state is kept.
 */
#include "accounts/tokens.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "json/date_time.hpp"
#include "json/strict.hpp"

namespace ridez_desktop::accounts {

namespace {

constexpr std::string_view kDriveAudience = "zevivadozi";
constexpr std::string_view kStepUpAudience = "zevivadozi/step-up";

// `exp` counts seconds, while the callers' clock and `Assertion::expires_ms` count milliseconds;
// `seconds_to_ms` stands between them. `dk` is the device key still in its text form.
struct Claims {
    std::uint64_t v = 0;
    std::string aud;
    std::string sub;
    std::string name;
    std::string dk;
    std::uint64_t exp = 0;
    // Step-up tokens only.
    std::string op;
    std::vector<std::string> amr;
};

json::ReadResult<Claims> read_claims(const json::Fields& f, bool step_up) {
    Claims c;
    RIDEZ_READ(c.v, f.u64("v"));
    if (c.v > UINT32_MAX) return json::refuse("claims: v out of range");
    RIDEZ_READ(c.aud, f.text("aud"));
    RIDEZ_READ(c.sub, f.text("sub"));
    RIDEZ_READ(c.name, f.text("name"));
    RIDEZ_READ(c.dk, f.text("dk"));
    RIDEZ_READ(c.exp, f.u64("exp"));
    if (!step_up) return c;
    RIDEZ_READ(c.op, f.text("op"));
    // A missing or null list reads as empty rather than as an error; `parse_step_up` then refuses
    // it because it finds no "pwd" there.
    if (const json::Value* list = f.find("amr"); list && !list->is_null()) {
        if (!list->is_array()) return json::refuse("claims: amr is not a list");
        for (const auto& entry : *list) {
            if (!entry.is_string()) return json::refuse("claims: amr entry is not text");
            c.amr.push_back(entry.get<std::string>());
        }
    }
    return c;
}

// Steps shared by both kinds: the token's form, then its claims, with the
// step-up claims when `step_up` is set.
std::optional<Claims> claims_of(std::string_view token, bool step_up) {
    const auto dot = token.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    // Checked before any decoding, so an oversized token costs no further work. Exactly 4096 bytes
    // still pass.
    if (token.size() > kMaxTokenBytes) return std::nullopt;
    // The decoded bytes are not used afterwards; decoding only tests that this part has the form
    // of a 64-byte signature.
    std::array<std::uint8_t, 64> signature{};
    if (!b64::decode_exact(token.substr(dot + 1), signature)) return std::nullopt;
    auto payload = b64::decode(token.substr(0, dot));
    if (!payload) return std::nullopt;
    auto value = json::parse(kovra_ridez_core::ByteView(*payload));
    if (!value) return std::nullopt;
    auto fields = json::Fields::of(*value, "claims");
    if (!fields) return std::nullopt;
    auto claims = read_claims(*fields, step_up);
    if (!claims) return std::nullopt;
    return std::move(*claims);
}

// A `dk` that does not decode to 32 bytes counts as another device.
bool device_matches(std::string_view dk, const DeviceKey& device_key) {
    auto key = b64::array<32>(dk);
    return key && *key == device_key;
}

std::uint64_t seconds_to_ms(std::uint64_t s) {
    // Stops at the largest value instead of wrapping round, which would turn a huge `exp` into an
    // arbitrary earlier time.
    return s > UINT64_MAX / 1000 ? UINT64_MAX : s * 1000;
}

// The expiry is passed separately because a step-up token may end before its own `exp`.
Assertion make(std::string_view token, Claims&& c, std::uint64_t expires_ms) {
    return Assertion{std::string(token), std::move(c.sub), std::move(c.name), expires_ms};
}

// Checks its own bounds and accepts digits only, so signs and spaces fail. `out` is meaningful
// only when the result is true.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// Needs a month from 1 to 12, since it indexes the table. 2000 is a leap year, 1900 is not.
int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

bool same_account(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// As an example, "2024-02-29T12:00:00.5+02:00" is 10:00:00.500 UTC on day 19782 and gives
// 1709200800500.
std::optional<std::uint64_t> date_time_ms(std::string_view s) {
    int year, month, day, hour, minute, second;
    // The size test must stay ahead of `s[4]`: it covers every fixed position up to 18 that is
    // read directly below.
    if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) ||
        s[7] != '-' || !digits(s, 8, 2, day))
        return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
        !digits(s, 17, 2, second))
        return std::nullopt;
    // The month is tested before `days_in_month` is called, which relies on it. A leap second,
    // written as 60, is refused.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    std::size_t at = 19;
    std::int64_t millis = 0;
    if (at < s.size() && s[at] == '.') {
        std::size_t n = 0;
        // `n` counts all digits but only the first three are kept: ".1239" gives 123, cut off
        // rather than rounded. The loop after it fills up short fractions, so ".5" gives 500.
        for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++n) {
            if (n < 3) millis = millis * 10 + (s[at] - '0');
        }
        if (n == 0) return std::nullopt;
        for (; n < 3; ++n) millis *= 10;
    }
    // A time without "Z" or an offset names no single instant and is refused.
    if (at >= s.size()) return std::nullopt;
    std::int64_t offset_min = 0;
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        int oh, om;
        if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' ||
            !digits(s, at + 4, 2, om) || oh > 23 || om > 59)
            return std::nullopt;
        // Minutes ahead of UTC: "-05:30" gives -330. The offset is subtracted at the end, so a
        // negative one moves the instant later.
        offset_min = (oh * 60 + om) * (s[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return std::nullopt;
    }
    // Bracketed annotations say nothing about the instant.
    while (at < s.size()) {
        if (s[at] != '[') return std::nullopt;
        const auto close = s.find(']', at + 1);
        if (close == std::string_view::npos || close == at + 1) return std::nullopt;
        at = close + 1;
    }
    const std::int64_t days =
        json::days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    const std::int64_t ms =
        ((days * 86400 + hour * 3600 + minute * 60 + second) - offset_min * 60) * 1000 + millis;
    // As an expiry, 0 means already expired, because `now_ms` can never be below it.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::optional<Assertion> parse_assertion(std::string_view token, const DeviceKey& device_key,
                                         std::optional<std::string_view> account,
                                         std::uint64_t now_ms) {
    auto claims = claims_of(token, false);
    if (!claims) return std::nullopt;
    if (claims->v != 1 || claims->aud != kDriveAudience) return std::nullopt;
    // When `account` is empty this is the only check on `sub`, so it must not depend on the
    // comparison below.
    if (!b64::account_id(claims->sub)) return std::nullopt;
    // A token for another account must never be sent on this account's behalf.
    if (account && !same_account(claims->sub, *account)) return std::nullopt;
    if (!device_matches(claims->dk, device_key)) return std::nullopt;
    const std::uint64_t expires_ms = seconds_to_ms(claims->exp);
    if (now_ms >= expires_ms) return std::nullopt;
    return make(token, std::move(*claims), expires_ms);
}

std::optional<Assertion> parse_step_up(std::string_view token,
                                       std::optional<std::string_view> expires_at,
                                       const DeviceKey& device_key, std::string_view account,
                                       std::uint64_t now_ms) {
    auto claims = claims_of(token, true);
    if (!claims) return std::nullopt;
    std::uint64_t expires_ms = seconds_to_ms(claims->exp);
    if (expires_at) {
        // The earlier of the two times wins. A date that cannot be read leaves `exp` in force.
        if (auto at = date_time_ms(*expires_at); at && *at < expires_ms) expires_ms = *at;
    }
    // The two kinds have different audiences, so a drive assertion cannot pass as a step-up token,
    // nor the reverse.
    if (claims->v != 1 || claims->aud != kStepUpAudience) return std::nullopt;
    if (claims->op != "purge") return std::nullopt;
    // "pwd" may stand anywhere in the list, beside other entries.
    if (std::find(claims->amr.begin(), claims->amr.end(), "pwd") == claims->amr.end())
        return std::nullopt;
    if (!same_account(claims->sub, account)) return std::nullopt;
    if (!device_matches(claims->dk, device_key)) return std::nullopt;
    // Compared with the possibly shortened time, so this must follow the `expires_at` step. A
    // token is already refused at the very millisecond it expires.
    if (now_ms >= expires_ms) return std::nullopt;
    return make(token, std::move(*claims), expires_ms);
}

}  // namespace ridez_desktop::accounts
