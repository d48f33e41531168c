/*
 * Reads the error members out of an answer's JSON body and sorts failures into ApiError kinds, so
 * that later code can decide by kind, status and code without parsing the body again.
 */
#include "api/reply.hpp"

#include <nlohmann/json.hpp>

namespace ridez_desktop::api {

namespace {

// A body that does not parse, one that is not an object, a missing member and a member that is not
// a string all give none, so a refusal with a foreign body still becomes an error, only without a
// code.
std::optional<std::string> member(const Bytes& body, const char* key) {
    auto v = json::parse(body);
    if (!v || !v->is_object()) return std::nullopt;
    auto it = v->find(key);
    if (it == v->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

ApiError::ApiError(const ApiError&) = default;
ApiError::ApiError(ApiError&&) noexcept = default;
ApiError& ApiError::operator=(const ApiError&) = default;
ApiError& ApiError::operator=(ApiError&&) noexcept = default;
ApiError::~ApiError() = default;

ApiError ApiError::from_account(accounts::AccountError error) {
    if (const auto* s = std::get_if<accounts::AccountError::Status>(&error.kind)) {
        if (s->status == 401 && s->code != "invalid_password" && s->code != "invalid_credentials") {
            return session_gone();
        }
    }
    return Account{std::move(error)};
}

bool ApiError::is_step_up() const {
    const auto* h = as<Http>();
    return h && h->status == 403 && h->code == "step_up_required";
}

std::optional<std::string> Reply::api_error() const {
    return member(body, "error");
}

std::optional<std::string> Reply::api_scope() const {
    return member(body, "scope");
}

ApiError Reply::into_error() && {
    auto code = api_error();
    // An unset code equals neither text, so `*code` below is reached only when it holds a value.
    if (status == 409 && (code == "read_only" || code == "over_quota")) {
        auto scope = api_scope();
        if (scope == "family" || scope == "member") *code += "." + *scope;
    }
    return ApiError::http(status, std::move(code));
}

}  // namespace ridez_desktop::api
