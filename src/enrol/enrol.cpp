/*
 * Works out which enrolment state this computer is in and, for an account without a device chain,
 * creates the chain. Both paths end alike: open the index, verify the chain, require that this
 * computer is listed, ensure identity and roots, then create the session. The keychain links them:
 * finish_first_device() stores the account key that a later resolve() reads, and parks the
 * recovery copy there until send_recovery_wrap() has delivered it.
 */
#include "enrol/enrol.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "devices.hpp"
#include "index/index.hpp"
#include "manifest.hpp"
#include "prim/base64.hpp"
#include "recovery.hpp"
#include "session/session.hpp"
#include "wire/identity.hpp"

namespace ridez_desktop::setup {

namespace core = kovra_ridez_core;
using api::ApiError;

// The checks go from the sign-in to the chain to the keychain, and the two branches that delete
// something come after the chain has verified. A failed request or a chain that does not verify
// returns before either.
SetupResult<RidezState> resolve(const std::shared_ptr<Connection>& connection) {
    const Connection& c = *connection;
    auto answer = c.api().send("GET", "/v1/session", {}, api::RidezApi::kOrdinary);
    if (!answer) return std::unexpected(SetupError::api(std::move(answer.error())));
    auto info = answer->json<wire::SessionInfo>();
    if (!info) return std::unexpected(SetupError::api(std::move(info.error())));
    const auto id = b64::account_id(info->account);
    if (!id) return std::unexpected(SetupError{SetupError::AccountMismatch{}});
    if (info->username != c.session().account.username)
        return std::unexpected(SetupError{SetupError::AccountMismatch{}});
    // The device is compared by its encoded signing key, so a sign-in made with an earlier key of
    // this same computer is a mismatch too.
    if (info->device != b64::encode(c.device().signing.public_key()))
        return std::unexpected(SetupError{SetupError::AccountMismatch{}});
    Context context{info->account, info->username, *id};

    auto links = c.device_links();
    if (!links) return std::unexpected(SetupError::api(std::move(links.error())));
    // Returns before an index is opened; finish_first_device() opens one once the chain exists.
    if (links->empty()) return RidezState{RidezState::FirstDevice{std::move(context)}};

    auto index = c.open_index(context);
    if (!index) return std::unexpected(std::move(index.error()));
    auto list = c.verify(*links, context, *index);
    if (!list) return std::unexpected(std::move(list.error()));

    if (!c.is_listed(*list)) {
        if (list->former(c.device().id)) {
            // Passing the open index makes forget_account() delete the file that index names, if
            // it has one, instead of a path computed from the data directory. The device item in
            // the keychain goes too. `context` is still needed here, so it is moved only
            // afterwards.
            c.forget_account(context.account, &*index);
            return RidezState{RidezState::Removed{std::move(context)}};
        }
        return RidezState{RidezState::NeedsPairing{std::move(context)}};
    }

    // Two levels of result: a keychain that cannot be read is an error and resets nothing, while a
    // successful read that finds no key leads to the reset below.
    auto key = secrets::read_key(*c.env().secrets, secrets::item::account_key(context.id));
    if (!key) return std::unexpected(SetupError::message(std::move(key.error())));
    if (!*key) {
        // The chain lists a device whose key this computer no longer has: a
        // new identity and a new pairing are the only way back.
        auto forgot = device::DeviceIdentity::forget(*c.env().secrets);
        if (!forgot) return std::unexpected(SetupError::message(std::move(forgot.error())));
        return std::unexpected(SetupError{SetupError::KeysReset{}});
    }
    // Runs while the context and key are still whole; the return below moves both into the
    // session.
    if (auto made = c.ensure_identity_and_roots(context, **key, false); !made)
        return std::unexpected(std::move(made.error()));
    return RidezState{RidezState::Ready{session::RidezSession::create(
        connection, std::move(context), std::move(**key), std::move(*index), std::move(*list))}};
}

SetupResult<std::shared_ptr<session::RidezSession>> finish_first_device(
    const std::shared_ptr<Connection>& connection, const RecoveryDraft& draft) {
    const Connection& c = *connection;
    const Context& context = draft.context;
    auto& store = *c.env().secrets;

    // The account key must be stored before the server learns of the chain. In the other order, a
    // stop in between would leave a chain that lists this computer without its key, which
    // resolve() answers with KeysReset.
    if (auto w = store.write(secrets::item::account_key(context.id), draft.account_key.span()); !w)
        return std::unexpected(SetupError::message(std::move(w.error())));
    // The recovery copy is parked before the network is used as well, because send_recovery_wrap()
    // takes it from the keychain and not from the draft.
    auto wrapped =
        core::recovery::wrap_account_key(draft.recovery_key, draft.account_key, context.id);
    if (!wrapped) return std::unexpected(SetupError::core(wrapped.error()));
    if (auto w = store.write(secrets::item::recovery_wrap(context.id), *wrapped); !w)
        return std::unexpected(SetupError::message(std::move(w.error())));

    const auto name = c.env().device_name.encoded();
    auto label = core::devices::seal_label(draft.account_key, context.id, c.device().id, name);
    if (!label) return std::unexpected(SetupError::core(label.error()));
    core::devices::DeviceEntry entry;
    entry.id = c.device().id;
    const auto& mine = c.device().signing.public_key();
    // Copies exactly `entry.key.size()` bytes, so the public key must be at least that long.
    std::copy_n(mine.begin(), entry.key.size(), entry.key.begin());
    entry.label = std::move(*label);
    // The chain's authority comes from the recovery key, not from this computer's signing key,
    // which only appears in the entry.
    const auto authority = core::manifest::SigningIdentity::recovery_authority(draft.recovery_key);
    auto genesis = core::devices::start(context.id, authority, entry);
    if (!genesis) return std::unexpected(SetupError::core(genesis.error()));

    nlohmann::json body{{"link", core::prim::base64url(*genesis)}};
    // A resend after a lost answer is refused: the chain that stands is ours
    // when it is this very genesis link.
    auto sent =
        c.api().create_json("POST", "/v1/devices", body, 3, {"changed", "refused", "exists"},
                            [&](const api::Reply&) -> api::ApiResult<std::optional<api::Reply>> {
                                auto links = c.device_links();
                                if (!links) return std::unexpected(std::move(links.error()));
                                // Both tests count. If the first POST was stored and its answer
                                // lost, the chain is exactly this one link. A different first link
                                // means another device started it, and a second link means it has
                                // already grown.
                                if (links->size() != 1 || links->front() != *genesis)
                                    return std::nullopt;
                                // A 201 built here for the lost answer lets the status checks
                                // below take the normal path.
                                return std::optional<api::Reply>(api::Reply{201, std::nullopt, {}});
                            });
    if (!sent) return std::unexpected(SetupError::api(std::move(sent.error())));
    // 409 and 401 have results of their own, so they are tested before the general error below
    // would absorb them.
    if (sent->status == 409) return std::unexpected(SetupError{SetupError::ListElsewhere{}});
    if (sent->status == 401) return std::unexpected(SetupError::api(ApiError::session_gone()));
    if (!sent->ok()) return std::unexpected(SetupError::api(std::move(*sent).into_error()));

    auto index = c.open_index(context);
    if (!index) return std::unexpected(std::move(index.error()));
    // The link is moved only now, because the callback above compares against it while
    // create_json() runs. The chain is verified from this link without another fetch.
    const std::vector<core::Bytes> links{std::move(*genesis)};
    auto list = c.verify(links, context, *index);
    if (!list) return std::unexpected(std::move(list.error()));
    if (!c.is_listed(*list)) return std::unexpected(SetupError{SetupError::ListRefused{}});

    // A false result does not stop the setup; the session is built without the flag. When the flag
    // is set it is persisted before the index moves into the session.
    if (send_recovery_wrap(c, context)) {
        index->recovery_stored = true;
        if (auto p = index->persist(); !p) return std::unexpected(SetupError::message(p.error()));
    }
    if (auto made = c.ensure_identity_and_roots(context, draft.account_key, false); !made)
        return std::unexpected(std::move(made.error()));
    return session::RidezSession::create(connection, context, draft.account_key, std::move(*index),
                                         std::move(*list));
}

bool send_recovery_wrap(const Connection& connection, const Context& context,
                        std::stop_token stop) {
    auto& store = *connection.env().secrets;
    const auto item = secrets::item::recovery_wrap(context.id);
    auto stored = store.read(item);
    // Nothing waiting is false as well, so a second call after a successful one returns false and
    // does not mean that the server lacks the copy.
    if (!stored || !*stored) return false;
    nlohmann::json body{{"wrappedAccountKey", core::prim::base64url(**stored)}};
    auto reply = connection.api().exchange_json("PUT", "/v1/recovery", body, 2, stop);
    // The item is removed only after the server has accepted it. If that removal fails, the item
    // stays and the next call sends the same copy again.
    if (!reply || (reply->status != 200 && reply->status != 201)) return false;
    (void)store.remove(item);
    return true;
}

void forget_recovery_wrap(const Connection& connection, const Context& context) {
    (void)connection.env().secrets->remove(secrets::item::recovery_wrap(context.id));
}

}  // namespace ridez_desktop::setup
