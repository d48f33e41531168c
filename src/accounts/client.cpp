/*
 * Speaks to the account service over a Transport and turns each outcome into a value or an
 * AccountError. Requests go through call_with, which adds the headers, limits the answer and sorts
 * failures. Signing in and registering pass their answer through issued, which checks the session
 * before it is handed out. The two assertion calls check the returned text against the device key,
 * account and time given. DriveAssertions sits on top and holds to the first account it sees.
 */
#include "accounts/client.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "b64/b64.hpp"
#include "changes/text.hpp"
#include "secret.hpp"

namespace ridez_desktop::accounts {

namespace text = kovra_ridez_core::changes::text;
using kovra_ridez_core::SecretBytes;

namespace {

// For calls that could not be sent or whose answer could not be read. An answer that arrived but
// does not hold what it should becomes unexpected() instead.
AccountError network() {
    return AccountError{AccountError::Network{}};
}
AccountError unexpected() {
    return AccountError{AccountError::Unexpected{}};
}

// A JSON string into a buffer that wipes itself, for bodies with a password.
void put_string(SecretBytes& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    // Unsigned matters: as a signed char, a byte from 0x80 up would be negative and land in the
    // control branch below.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c < 0x20) {
            for (char e : {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]}) out.push_back(e);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// A JSON object written member by member, in the order given, into a buffer
// that wipes itself.
class SecretBody {
  public:
    SecretBody& text(std::string_view key, std::string_view value) {
        member(key);
        put_string(out_, value);
        return *this;
    }
    // The value goes in unescaped, so it must be valid JSON itself, such as true.
    SecretBody& literal(std::string_view key, std::string_view json) {
        member(key);
        out_.insert(out_.end(), json.begin(), json.end());
        return *this;
    }
    // The finished object; the body takes no more members.
    std::string_view close() {
        // Without members no brace has been opened yet; this makes the result {}.
        if (out_.empty()) out_.push_back('{');
        out_.push_back('}');
        return {reinterpret_cast<const char*>(out_.data()), out_.size()};
    }

  private:
    void member(std::string_view key) {
        // The first member opens the object and later ones put a comma before themselves, so two
        // members give {"a":"x","b":"y"}.
        out_.push_back(out_.empty() ? '{' : ',');
        put_string(out_, key);
        out_.push_back(':');
    }
    SecretBytes out_;
};

AccountResult<std::string> assertion_text(const json::Value& answer) {
    if (!answer.is_object()) return std::unexpected(unexpected());
    auto it = answer.find("assertion");
    if (it == answer.end() || !it->is_string()) return std::unexpected(unexpected());
    return it->get<std::string>();
}

}  // namespace

// Trailing slashes are cut because the paths begin with one: base "x//" and path "/api" join to
// "x/api".
AccountClient::AccountClient(std::shared_ptr<net::Transport> transport, std::string_view base)
    : transport_(std::move(transport)) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    base_ = std::string(base);
}

AccountResult<json::Value> AccountClient::call(std::string_view method, std::string_view path,
                                               std::optional<std::string_view> token,
                                               const std::optional<json::Value>& body,
                                               std::stop_token stop) const {
    if (!body) return call_with(method, path, token, std::nullopt, stop);
    // Our own bodies are UTF-8; one that is not cannot be sent.
    auto written = json::write(*body);
    if (!written) return std::unexpected(network());
    return call_with(method, path, token, std::string_view(*written), stop);
}

// Any 2xx answer must be JSON, except 204. Any other status becomes a Status error, whether or not
// its body can be parsed.
AccountResult<json::Value> AccountClient::call_with(std::string_view method, std::string_view path,
                                                    std::optional<std::string_view> token,
                                                    std::optional<std::string_view> body,
                                                    std::stop_token stop) const {
    net::HttpRequest request(std::string(method), base_ + std::string(path));
    request.header("X-Kovra-Client", "ridez");
    request.header("Accept", "application/json");
    if (token) request.header("Authorization", "Bearer " + std::string(*token));
    if (body) {
        request.header("Content-Type", "application/json");
        request.body.assign(body->begin(), body->end());
    }
    auto response = transport_->send(std::move(request), stop);
    if (!response) return std::unexpected(network());
    std::optional<std::uint64_t> retry_after;
    // Capped, so an answer cannot ask for a longer wait than kMaxRetryAfterS.
    if (auto r = response->retry_after_s())
        retry_after = std::min<std::uint64_t>(*r, kMaxRetryAfterS);
    // Read before the next line moves the response away to take its body.
    const std::uint16_t status = response->status;
    auto bytes = std::move(*response).bytes(kMaxAccountAnswer);
    if (!bytes) {
        // An answer over the size limit did arrive, so it counts as unexpected and not as a
        // network failure.
        return std::unexpected(bytes.error() == net::NetError::TooLarge ? unexpected() : network());
    }
    // 204 comes without a body, which would fail as JSON; null stands for it.
    if (status == 204) return json::Value(nullptr);
    auto value = json::parse(kovra_ridez_core::ByteView(*bytes));
    if (status >= 200 && status <= 299) {
        if (!value) return std::unexpected(unexpected());
        return std::move(*value);
    }
    // Stays empty when the body is not an object, has no text under "error", or the text is over
    // the limit; a long code is dropped, not cut.
    std::string code;
    if (value && value->is_object()) {
        auto it = value->find("error");
        if (it != value->end() && it->is_string() &&
            it->get_ref<const std::string&>().size() <= kMaxErrorCode)
            code = it->get<std::string>();
    }
    return std::unexpected(
        AccountError{AccountError::Status{status, std::move(code), retry_after}});
}

AccountResult<AppSession> AccountClient::issued(const json::Value& value) {
    auto session = AppSession::from_json(value);
    if (!session) return std::unexpected(unexpected());
    std::array<std::uint8_t, 32> token{};
    // 32 bytes are 256 bits, which at 6 bits a character take 43 base64 characters without
    // padding. The decoded bytes serve only this check and are wiped whether or not it succeeds.
    const bool token_ok = session->token.size() == 43 && b64::decode_exact(session->token, token);
    kovra_ridez_core::wipe(token.data(), token.size());
    if (!token_ok) return std::unexpected(unexpected());
    if (!checked(session->account)) return std::unexpected(unexpected());
    return std::move(*session);
}

AccountResult<AppSession> AccountClient::session_call(std::string_view path,
                                                      std::string_view body) const {
    // Sent without a bearer token: the credentials are in the body and the token is what the
    // answer brings.
    auto answer = call_with("POST", path, std::nullopt, body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return issued(*answer);
}

AccountResult<AppSession> AccountClient::sign_in(std::string_view username,
                                                 std::string_view password,
                                                 std::string_view device) const {
    const std::string name = device_name(device);
    SecretBody body;
    body.text("client", "ridez");
    // A name with nothing left after cleaning is left out, not sent as an empty string.
    if (!name.empty()) body.text("device", name);
    body.text("password", password).text("username", username);
    return session_call("/api/app/sessions", body.close());
}

AccountResult<AppSession> AccountClient::register_account(std::string_view username,
                                                          std::string_view password,
                                                          std::string_view request_id) const {
    SecretBody body;
    // Written as a literal so that it arrives as the boolean true and not as the string "true".
    body.literal("acknowledgePending", "true")
        .text("client", "ridez")
        .text("password", password)
        .text("requestId", request_id)
        .text("username", username);
    return session_call("/api/app/accounts", body.close());
}

// The content of a good answer is ignored, but a 2xx other than 204 must still parse as JSON.
AccountResult<void> AccountClient::sign_out(std::string_view token) const {
    auto answer = call_with("DELETE", "/api/app/session", token, std::nullopt);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return {};
}

// The body holds no password, so it goes through the plain JSON path of call. Without an account,
// parse_assertion is given none to compare with.
AccountResult<Assertion> AccountClient::ridez_assertion(std::string_view token,
                                                        const DeviceKey& device_key,
                                                        std::optional<std::string_view> account,
                                                        std::uint64_t now_ms,
                                                        std::stop_token stop) const {
    json::Value body = json::Value::object();
    body["deviceKey"] = b64::encode(device_key);
    auto answer = call("POST", "/api/app/ridez-assertion", token, body, stop);
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto text = assertion_text(*answer);
    if (!text) return std::unexpected(text.error());
    auto parsed = parse_assertion(*text, device_key, account, now_ms);
    // The reason for a refusal is not passed on; callers see the same error as for a malformed
    // answer.
    if (!parsed) return std::unexpected(unexpected());
    return std::move(*parsed);
}

AccountResult<Assertion> AccountClient::ridez_step_up(std::string_view token,
                                                      const DeviceKey& device_key,
                                                      std::string_view password,
                                                      std::string_view account,
                                                      std::uint64_t now_ms) const {
    SecretBody body;
    body.text("deviceKey", b64::encode(device_key)).text("password", password);
    auto answer = call_with("POST", "/api/app/ridez-step-up", token, body.close());
    if (!answer) return std::unexpected(std::move(answer.error()));
    auto text = assertion_text(*answer);
    if (!text) return std::unexpected(text.error());
    // A view into the answer, which must therefore outlive parse_step_up. A missing or non-text
    // value is passed on as none.
    std::optional<std::string_view> expires_at;
    if (auto it = answer->find("expiresAt"); it != answer->end() && it->is_string())
        expires_at = it->get_ref<const std::string&>();
    auto parsed = parse_step_up(*text, expires_at, device_key, account, now_ms);
    if (!parsed) return std::unexpected(unexpected());
    return std::move(*parsed);
}

// Counts decoded characters, not bytes, so the cut never splits one. Control characters are
// dropped without counting: "a", tab, "b" gives "ab". Pieces that do not decode are kept and count
// as one.
std::string device_name(std::string_view computer_name) {
    std::string kept;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < computer_name.size() && chars < kMaxDeviceNameChars;) {
        const auto d = text::decode(computer_name, i);
        if (!(d.ok && text::is_control(d.cp))) {
            kept.append(computer_name.substr(i, d.len));
            ++chars;
        }
        i += d.len;
    }
    // Trimmed after the cut, so a space that ends up last goes too. The result can be empty.
    return std::string(text::trim(kept));
}

AccountResult<std::string> sign_in_name(std::string_view typed) {
    auto name = username(typed);
    if (!name) {
        // A name that cannot be valid gives a 401 made here, with no request sent, so callers can
        // handle it like credentials the service refused.
        return std::unexpected(
            AccountError{AccountError::Status{401, "invalid_credentials", std::nullopt}});
    }
    return std::move(*name);
}

AccountResult<Assertion> DriveAssertions::ridez_assertion(std::string_view session_token,
                                                          const DeviceKey& device_key,
                                                          std::uint64_t now_ms,
                                                          std::stop_token stop) {
    // The cache of the Ridez API client serialises fetches; the lock only
    // guards the pinned account.
    std::optional<std::string> pinned = account();
    // The lock is not held over the network call, so account() does not wait for it.
    auto fresh = client_->ridez_assertion(
        session_token, device_key, pinned ? std::optional<std::string_view>(*pinned) : std::nullopt,
        now_ms, stop);
    if (!fresh) return fresh;
    std::lock_guard lock(mutex_);
    // Looked at again because another call may have pinned an account meanwhile. If two calls
    // start unpinned and bring accounts A and then B, A is pinned and B is refused.
    if (!account_) {
        account_ = fresh->subject;
    } else if (!same_account(*account_, fresh->subject)) {
        return std::unexpected(unexpected());
    }
    return fresh;
}

// Gives a copy taken under the lock, so the caller's value stays the same if an account is pinned
// later.
std::optional<std::string> DriveAssertions::account() const {
    std::lock_guard lock(mutex_);
    return account_;
}

}  // namespace ridez_desktop::accounts
