// The sharing screens' commands around people: the contact book with the
// trust of each key, finding a person by user name, the safety numbers two
// people compare and marking a key verified, and reporting a share.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"
#include "card.hpp"
#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::share {
struct Person;
}

namespace kovra_ridez::shell::sharing {

using Keys = kovra_ridez_core::card::IdentityCard;

// One safety number as the page shows it.
struct SafetyView {
    std::vector<std::string> groups;  // twelve groups of five digits
    std::string qr_image;             // a data URL of the QR code's SVG

    // {"groups", "qrImage"}
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const SafetyView&, const SafetyView&) = default;
};

// One row of the contact book.
struct ContactView {
    std::string account;  // lowercase UUID text
    std::optional<std::string> name;
    std::string trust;

    // {"account", "name", "trust"}
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const ContactView&, const ContactView&) = default;
};

// A person with the safety numbers to compare; `newer` only for a changed key.
struct PersonView {
    std::string account;
    std::optional<std::string> name;
    std::string trust;
    std::optional<SafetyView> safety;
    std::optional<SafetyView> newer;

    // {"account", "name", "trust", "safety", "newer"}
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const PersonView&, const PersonView&) = default;
};

// The safety number of this account and `theirs`: "api.core" for the account
// itself, "pairing.qr_failed" when no QR code can be drawn.
std::expected<SafetyView, std::string> safety_of(const ridez_desktop::share::Person& me,
                                                 const Keys& theirs);

using Answer = std::expected<nlohmann::ordered_json, std::string>;

Answer contacts_list(const std::shared_ptr<AppHandle>& app);
Answer share_find(const std::shared_ptr<AppHandle>& app, std::string_view username);
Answer contact_safety(const std::shared_ptr<AppHandle>& app, std::string_view account);
// `which` "pinned": the kept keys; "new": the current keys whose safety number
// was shown in this sign-in, never keys read afresh now.
Answer contact_verify(const std::shared_ptr<AppHandle>& app, std::string_view account,
                      std::string_view which);
Answer share_report(const std::shared_ptr<AppHandle>& app, std::string_view share,
                    std::string_view reason, const std::optional<std::string>& note);

}  // namespace kovra_ridez::shell::sharing
