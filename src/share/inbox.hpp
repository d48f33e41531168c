// What a member does with the shares that reach it from other accounts: open
// a share's root without a local copy, accept or hide it, block or unblock a
// sender, report a share.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "feed/nodes.hpp"
#include "secret.hpp"
#include "share/error.hpp"
#include "share/shares.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::share {

// The texts the server takes as reasons of a report, compared byte for byte.
inline constexpr std::array<std::string_view, 7> report_reasons = {
    "other", "illegal", "malware", "phishing", "copyright", "harassment", "child_safety"};
// Characters of a report's note that are sent, after trimming.
inline constexpr std::size_t report_note_chars = 1000;

// The share's root, opened with the share key against the verified chain's
// owner and root. Nothing is stored.
ShareResult<kovra_ridez_core::feed::LocalNode> open_root(
    api::RidezApi& api, const kovra_ridez_core::Id& id,
    const kovra_ridez_core::share_chain::ShareState& state, const kovra_ridez_core::Key& key);

// Sets my view of the share ("accepted", "hidden") and records the server's
// answer in the kept state.
ShareResult<void> set_view(api::RidezApi& api, Shares& shares, const kovra_ridez_core::Id& id,
                           std::string_view view);

// Blocks (or unblocks) the account as a sender of shares, then refreshes the
// share list.
ShareResult<void> block(api::RidezApi& api, Shares& shares, const kovra_ridez_core::Id& account,
                        bool on);

// The note as sent: trimmed, none when empty, cut to its first characters.
std::optional<std::string> report_note(std::optional<std::string_view> note);

// Reports the share; a reason other than the accepted ones sends nothing. An
// attempt that heard no answer is not made again: it may have been filed.
ShareResult<void> report(api::RidezApi& api, const kovra_ridez_core::Id& id,
                         std::string_view reason, std::optional<std::string_view> note);

}  // namespace ridez_desktop::share
