// A sealed notice from another account, as the live loop hands it over: it
// is opened and then raised on the desktop, told to the page or only noted,
// and a repeat of a batch's revision already handled shows nothing.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "bytes.hpp"
#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace kovra_ridez::shell {
class Shell;
}

namespace kovra_ridez::shell::notices {

// Title of every desktop notification the program raises.
inline constexpr std::string_view notification_title = "kovra Ridez";

// Never fails: a notice that does not open is still announced with the
// generic text and the window as its place; failures to show or to emit
// are dropped. A notice is about the share sealed inside it: one whose post
// (`posted`, when the server tells it) named another share, or whose share
// the user muted, is dropped unseen. Takes ordinary locks only.
void on_notice(const std::shared_ptr<AppHandle>& app, ridez_desktop::session::RidezSession& session,
               kovra_ridez_core::ByteView sealed,
               const std::optional<kovra_ridez_core::Id>& posted = std::nullopt);

// The page's word on the share it shows: none for a missing or null text and
// for anything but the unpadded base64url of 16 bytes that are not all zero.
void notice_viewing(Shell& shell, std::optional<std::string_view> share);

}  // namespace kovra_ridez::shell::notices
