// Which text the user sees for a failed Ridez server call. The message table
// turns a key into the text of the chosen language; the account server's
// errors take the account area's own texts.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "api/reply.hpp"

namespace ridez_desktop::api {

struct MessageKey {
    std::string key;
    std::optional<std::string> detail;  // fills {detail} of "api.refused"
    friend bool operator==(const MessageKey&, const MessageKey&) = default;
};

// A text shown as it stands, untranslated.
struct Literal {
    std::string text;
    friend bool operator==(const Literal&, const Literal&) = default;
};

// An account-server error, explained by the account area.
struct AccountText {
    accounts::AccountError error;
    friend bool operator==(const AccountText&, const AccountText&) = default;
};

using Explanation = std::variant<MessageKey, Literal, AccountText>;

Explanation explain_key(const ApiError& error);

}  // namespace ridez_desktop::api
