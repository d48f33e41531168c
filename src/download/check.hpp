// Whether a version of the account's own tree is genuine: its signed manifest
// must carry the account identity's signature and that of one of the
// account's devices, current or former. Nothing of a version (content, key,
// thumbnail, place in the history) is used before this check has passed.
#pragma once

#include <map>
#include <optional>
#include <stop_token>
#include <string_view>
#include <utility>
#include <vector>

#include "api/reply.hpp"
#include "manifest.hpp"
#include "origin.hpp"
#include "package/transfer_error.hpp"
#include "share/error.hpp"
#include "share_chain.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::download {

using kovra_ridez_core::Id;
using kovra_ridez_core::manifest::Manifest;

// What one run of checks has learnt, so that a listing of many versions
// refreshes the device list at most once and reads each share's chain at
// most once, failures included. One memo belongs to one task.
struct CheckMemo {
    using OwnerChain =
        share::ShareResult<std::pair<kovra_ridez_core::share_chain::ShareState,
                                     std::vector<kovra_ridez_core::origin::AccountCard>>>;
    std::map<Id, OwnerChain> owner_chains;
    bool refreshed = false;
};

struct Checked {
    Manifest manifest;
    // Who made it, for a version vouched for by a share; none for the
    // account's own devices.
    std::optional<kovra_ridez_core::origin::SharedOrigin> origin;
};

// The verified manifest of `record`. A signer the device list does not know
// refreshes the list once per memo and tries again. A version record that
// names a share goes to that share's chain whatever the first failure, and
// is taken only for a node that lies under that share's root in my index,
// or for this version of a node I moved out from under it; a share text
// that is not an id is the unexpected kind. Other failures are
// the core kind of the failure. Writes nothing but what a refresh stores.
api::ApiResult<Checked> check_version(session::RidezSession& session,
                                      kovra_ridez_core::ByteView record, CheckMemo& memo,
                                      std::optional<std::string_view> share,
                                      std::stop_token stop = {});

// The manifest of exactly this node's version: `check_version` with a fresh
// memo, then the integrity error for a genuine manifest of another node or
// version (a replayed answer). Text that is not base64url is unexpected.
upload::TransferResult<Manifest> verified_manifest(session::RidezSession& session, const Id& node,
                                                   const Id& version, std::string_view manifest,
                                                   std::optional<std::string_view> share,
                                                   std::stop_token stop = {});

}  // namespace ridez_desktop::download
