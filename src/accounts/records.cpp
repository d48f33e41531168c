/*
 * Turns account records into JSON and back, brings typed user names into normal form, checks
 * password lengths and words account-server errors for the user. Reading an `AppSession` or
 * `PublicAccount` settles only the form of the fields; `checked` is a separate step that judges
 * their content. It runs a record's name through `username`, so typed and received names obey one
 * rule. The rule texts are shared in the same way: a name or password refused here gets the same
 * sentence as one the server refuses. Nothing is kept between calls.
 */
#include "accounts/records.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "b64/b64.hpp"
#include "changes/text.hpp"
#include "i18n/i18n.hpp"

namespace ridez_desktop::accounts {

namespace text = kovra_ridez_core::changes::text;

namespace {

std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

std::string username_rule() {
    return text_of("accounts.username_rule");
}

std::string password_rule() {
    return i18n::tf("accounts.password_rule", {{"min", kPasswordMin}, {"max", kPasswordMax}});
}

// The strict size test comes first because the index of the "@" would wrap below zero for a
// shorter text. Demanding the "@" keeps a longer domain that merely ends in the same letters from
// matching.
bool ends_with_domain(std::string_view s) {
    return s.size() > kMailDomain.size() && s[s.size() - kMailDomain.size() - 1] == '@' &&
           s.ends_with(kMailDomain);
}

// "{n} seconds" and the like: whole units, rounded up, never below 1.
std::string wait_text(std::uint64_t s) {
    std::string_view unit;
    std::uint64_t n = 0;
    if (s < 60) {
        n = s == 0 ? 1 : s;
        unit = n == 1 ? "time.second" : "time.seconds";
    } else if (s < 3600) {
        // Adding 59 before the whole division rounds up: 61 gives 120 / 60 = 2 minutes, and 3599
        // gives 60 minutes, not 1 hour.
        n = (s + 59) / 60;
        unit = n == 1 ? "time.minute" : "time.minutes";
    } else {
        n = (s + 3599) / 3600;
        unit = n == 1 ? "time.hour" : "time.hours";
    }
    return i18n::tf(unit, {{"n", n}});
}

}  // namespace

// `state` is taken as any text; no list of known values is applied here or in `checked`.
json::ReadResult<PublicAccount> PublicAccount::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "account");
    if (!f) return std::unexpected(f.error());
    PublicAccount a;
    RIDEZ_READ(a.username, f->text("username"));
    RIDEZ_READ(a.address, f->text("address"));
    RIDEZ_READ(a.state, f->text("state"));
    return a;
}

nlohmann::ordered_json PublicAccount::to_json() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["username"] = username;
    out["address"] = address;
    out["state"] = state;
    return out;
}

json::ReadResult<AppSession> AppSession::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "app session");
    if (!f) return std::unexpected(f.error());
    AppSession s;
    const json::Value* token = f->find("token");
    if (!token || token->is_null()) return json::refuse("app session: \"token\" missing");
    if (!token->is_string()) return json::refuse("app session: \"token\" has the wrong form");
    const auto& text = token->get_ref<const std::string&>();
    // Copied character by character because the JSON holds an ordinary string while the field is a
    // wiping one, a different type.
    s.token.assign(text.begin(), text.end());
    RIDEZ_READ(s.account, f->record<PublicAccount>("account"));
    return s;
}

json::ReadResult<AppSession> AppSession::from_json(const json::SecretJson& value) {
    if (!value.is_object()) return json::refuse("app session: not an object");
    auto token = value.find("token");
    if (token == value.end() || token->is_null())
        return json::refuse("app session: \"token\" missing");
    if (!token->is_string()) return json::refuse("app session: \"token\" has the wrong form");
    auto account = value.find("account");
    if (account == value.end() || account->is_null())
        return json::refuse("app session: \"account\" missing");
    AppSession s;
    // Only the account goes through ordinary storage; it holds no secret.
    RIDEZ_READ(s.account, PublicAccount::from_json(json::Value(*account)));
    // Goes from one wiping string to another, with no ordinary string in between.
    s.token = token->get_ref<const json::SecretString&>();
    return s;
}

// The keys must stay the ones that `from_json` looks up, or a stored session can no longer be read
// back.
json::SecretJson AppSession::to_json() const {
    json::SecretJson out = json::SecretJson::object();
    out["token"] = token;
    out["account"] = json::SecretJson(account.to_json());
    return out;
}

std::expected<std::string, std::string> username(std::string_view typed) {
    std::string name(text::trim(typed));
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ends_with_domain(name)) name.resize(name.size() - kMailDomain.size() - 1);
    // The length test stands before `name[0]`, so an empty name, such as what is left of the bare
    // domain with its "@", is refused without looking at its first character.
    if (name.size() < 3 || name.size() > 32 || name[0] < 'a' || name[0] > 'z')
        return std::unexpected(username_rule());
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            return std::unexpected(username_rule());
    }
    return name;
}

std::expected<void, std::string> password(std::string_view typed) {
    // Scalar values, so a byte that is not UTF-8 counts as one.
    const std::size_t n = text::count_chars(typed);
    // Both limits are allowed lengths. The text is counted as typed, without trimming, so spaces
    // at the ends count too.
    if (n < kPasswordMin || n > kPasswordMax) return std::unexpected(password_rule());
    return {};
}

std::optional<PublicAccount> checked(PublicAccount account) {
    auto name = username(account.username);
    // `username` repairs what it can, so success alone is not enough: "Alice" would come back as
    // "alice". Only a name that comes back unchanged is in normal form.
    if (!name || *name != account.username) return std::nullopt;
    if (account.address != account.username + "@" + std::string(kMailDomain)) return std::nullopt;
    return account;
}

std::string request_id(std::array<std::uint8_t, 16> bytes) {
    // The high half of byte 6 becomes 4, the version, and the top two bits of byte 8 become 10,
    // the variant: 0xff turns into 0x4f and 0xbf. The other 122 bits stay as the caller gave them.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
    return b64::uuid(bytes);
}

std::string explain(const AccountError& error) {
    if (std::holds_alternative<AccountError::Network>(error.kind))
        return text_of("accounts.network");
    if (std::holds_alternative<AccountError::Unexpected>(error.kind))
        return text_of("accounts.unexpected");
    const auto& s = std::get<AccountError::Status>(error.kind);
    const std::string& code = s.code;
    // A `break` leads to the general text at the end, so an unknown code under 400, 409 or 503
    // still gets an answer. Under 401 any other code, even an empty one, reads as an expired
    // session.
    switch (s.status) {
        case 400:
            if (code == "invalid_username") return username_rule();
            if (code == "invalid_password") return password_rule();
            break;
        case 401:
            if (code == "invalid_password") return text_of("accounts.step_up_wrong");
            if (code == "invalid_credentials") return text_of("accounts.wrong_password");
            return text_of("accounts.session_expired");
        case 403:
            return text_of("accounts.forbidden");
        case 409:
            if (code == "request_conflict") return text_of("accounts.request_conflict");
            if (code == "address_unavailable") return text_of("accounts.address_unavailable");
            break;
        case 429:
            if (s.retry_after_s) {
                // Capped at one day, so the longest wait shown is 24 hours and the rounding in
                // `wait_text` cannot overflow.
                const std::uint64_t wait = std::min<std::uint64_t>(*s.retry_after_s, 86400);
                return i18n::tf("accounts.too_many_wait", {{"wait", wait_text(wait)}});
            }
            return text_of("accounts.too_many");
        case 503:
            if (code == "registration_closed") return text_of("accounts.registration_closed");
            if (code == "ridez_assertion_disabled") return text_of("accounts.ridez_disabled");
            break;
        default:
            break;
    }
    return text_of(s.status < 500 ? "accounts.refused" : "accounts.unavailable");
}

}  // namespace ridez_desktop::accounts
