// The sign-in phase of the program: which account, how far this computer's
// enrolment got, and the account's session once it is ready; and the page's
// record of it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "setup/connection.hpp"
#include "setup/draft.hpp"
#include "setup/env.hpp"

namespace ridez_desktop::session {
class RidezSession;
}
namespace ridez_desktop::pairing {
class NewDevice;
}

namespace kovra_ridez::shell {

namespace phase {
using Connection = std::shared_ptr<ridez_desktop::setup::Connection>;

struct SignedOut {};
struct FirstDevice {
    std::shared_ptr<const ridez_desktop::setup::RecoveryDraft> draft;
    Connection connection;
};
struct NeedsPairing {
    ridez_desktop::setup::Context context;
    Connection connection;
    std::shared_ptr<ridez_desktop::pairing::NewDevice> pairing;  // none until a pairing starts
};
struct Ready {
    Connection connection;
    std::shared_ptr<ridez_desktop::session::RidezSession> session;
};
struct Removed {
    Connection connection;
};
struct Failed {
    std::string message;
    Connection connection;
};
}  // namespace phase

using Phase = std::variant<phase::SignedOut, phase::FirstDevice, phase::NeedsPairing, phase::Ready,
                           phase::Removed, phase::Failed>;

struct StageView {
    std::string stage;
    std::optional<std::string> username;
    std::optional<std::string> address;
    std::optional<std::string> message;

    // {"stage", "username", "address", "message"}, absent values as null.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const StageView&, const StageView&) = default;
};

StageView view(const Phase& phase);

// The phase's connection; none when signed out.
phase::Connection connection_of(const Phase& phase);

}  // namespace kovra_ridez::shell
