/*
 * Builds the signed client for one signed-in account and uses it to bring the account on the
 * server into a usable state. Connection::create must succeed first, since the other methods share
 * its device identity and client. ensure_identity_and_roots then settles the identity before the
 * root folders, so an account key that does not open the existing identity stops the run before a
 * folder is created. Each step returns its first error, and nothing is rolled back.
 */
#include "setup/connection.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "changes/pending.hpp"
#include "feed/key.hpp"
#include "identity.hpp"
#include "keys.hpp"
#include "manifest.hpp"
#include "roots.hpp"
#include "share.hpp"
#include "wire/identity.hpp"
#include "wire/nodes.hpp"

namespace ridez_desktop::setup {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

// Lifts a client error into the set-up error type, so that request failures and core failures
// leave these functions in one form.
SetupError api_error(ApiError e) {
    return SetupError::api(std::move(e));
}

// The account's identity: new seeds, their public keys and their wraps.
SetupResult<void> create_identity(api::RidezApi& api, const Context& context,
                                  const core::Key& account_key) {
    // Signing and receiving get separate random seeds. Everything that can fail locally is done
    // before the single request, so a failed wrap sends nothing.
    auto signing_seed = core::keys::random_key();
    if (!signing_seed) return std::unexpected(SetupError::core(signing_seed.error()));
    auto receiving_seed = core::keys::random_key();
    if (!receiving_seed) return std::unexpected(SetupError::core(receiving_seed.error()));
    wire::IdentityBody body;
    body.signing_key =
        b64::encode(core::manifest::SigningIdentity::from_seed(*signing_seed).public_key());
    body.receiving_key =
        b64::encode(core::share::ReceivingKey::from_seed(*receiving_seed).public_key());
    // The wrap takes the account id and the kind of seed besides the key.
    // ensure_identity_and_roots passes the same id and kind to unwrap_seed, so a change here must
    // be matched there.
    auto wrapped_signing = core::identity::wrap_seed(account_key, *signing_seed, context.id,
                                                     core::identity::SeedKind::Signing);
    if (!wrapped_signing) return std::unexpected(SetupError::core(wrapped_signing.error()));
    auto wrapped_receiving = core::identity::wrap_seed(account_key, *receiving_seed, context.id,
                                                       core::identity::SeedKind::Receiving);
    if (!wrapped_receiving) return std::unexpected(SetupError::core(wrapped_receiving.error()));
    body.wrapped_signing_seed = b64::encode(*wrapped_signing);
    body.wrapped_receiving_seed = b64::encode(*wrapped_receiving);
    // The seeds are wiped when they go out of scope, before the request.
    signing_seed = core::Key{};
    receiving_seed = core::Key{};
    // The body holds the public keys in the clear and the seeds in wrapped form alone.
    auto sent = api.send("PUT", "/v1/identity", body.to_bytes(), api::RidezApi::kOrdinary);
    if (!sent) return std::unexpected(api_error(std::move(sent.error())));
    return {};
}

}  // namespace

SetupResult<std::shared_ptr<Connection>> Connection::create(std::shared_ptr<const Env> env,
                                                            accounts::AppSession session) {
    // The device identity comes first because both the assertions and the client need its key. A
    // failing secret store ends the set-up before any request.
    auto loaded = device::DeviceIdentity::load_or_create(*env->secrets);
    if (!loaded) return std::unexpected(SetupError::message(std::move(loaded.error())));
    auto device = std::make_shared<const device::DeviceIdentity>(std::move(*loaded));
    auto client =
        std::make_shared<const accounts::AccountClient>(env->transport, env->accounts_url);
    api::DeviceKey key{};
    // Copies exactly as many bytes as the DeviceKey holds, so the public key must be at least that
    // long.
    std::copy_n(device->signing.public_key().begin(), key.size(), key.begin());
    auto issuer = std::make_shared<accounts::DriveAssertions>(std::move(client));
    auto assertions =
        std::make_shared<api::Assertions>(std::move(issuer), session.token, key, env->clock);
    // The client signs with the identity's key for as long as the identity lives.
    std::shared_ptr<const core::manifest::SigningIdentity> signing(device, &device->signing);
    auto api = std::make_shared<api::RidezApi>(env->ridez_url, env->transport, std::move(signing),
                                               std::move(assertions), env->clock);
    // The private constructor rules out make_shared here. The session is moved in this last step
    // because its token is read earlier, and the client keeps the device alive through the signing
    // pointer even after this handle moves on.
    return std::shared_ptr<Connection>(
        new Connection(std::move(session), std::move(env), std::move(device), std::move(api)));
}

// Fetches and decodes the links without checking the chain; that is the work of verify. One link
// that does not decode fails the whole call, so a caller never gets a list with gaps.
api::ApiResult<std::vector<core::Bytes>> Connection::device_links(std::stop_token stop) const {
    auto reply = api_->send("GET", "/v1/devices", {}, api::RidezApi::kOrdinary, stop);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto links = reply->json<wire::DeviceLinks>();
    if (!links) return std::unexpected(std::move(links.error()));
    auto bytes = links->bytes();
    if (!bytes) return std::unexpected(ApiError::unexpected());
    return std::move(*bytes);
}

bool Connection::is_listed(const core::devices::DeviceList& list) const {
    // Finding the id is not enough: an entry with this id but another key gives false. The
    // comparison also covers the lengths, so a shorter key cannot match as a prefix.
    const core::devices::DeviceEntry* entry = list.device(device_->id);
    const auto& mine = device_->signing.public_key();
    return entry && std::equal(entry->key.begin(), entry->key.end(), mine.begin(), mine.end());
}

SetupResult<void> Connection::ensure_identity_and_roots(const Context& context,
                                                        const core::Key& account_key,
                                                        bool fresh) const {
    // A fresh account goes straight to creation. Otherwise the server is asked first, and create
    // becomes true if it has no identity yet.
    bool create = fresh;
    if (!fresh) {
        auto got = api_->send("GET", "/v1/identity", {}, api::RidezApi::kOrdinary);
        if (!got) {
            const auto* http = got.error().as<ApiError::Http>();
            // Nothing but a 404 counts as having no identity. Taking a network error or another
            // status for absence would send new seeds for an account that may already have an
            // identity.
            if (!http || http->status != 404)
                return std::unexpected(api_error(std::move(got.error())));
            create = true;
        } else {
            auto body = got->json<wire::IdentityBody>();
            if (!body) return std::unexpected(api_error(std::move(body.error())));
            auto wrapped = b64::decode(body->wrapped_signing_seed);
            // Text that is not valid base64 is a bad answer, reported apart from KeyMismatch,
            // which means the wrapped seed was read but this account key did not open it.
            if (!wrapped) return std::unexpected(api_error(ApiError::unexpected()));
            // Only proves that this computer's account key opens the identity.
            if (!core::identity::unwrap_seed(account_key, *wrapped, context.id,
                                             core::identity::SeedKind::Signing))
                return std::unexpected(SetupError{SetupError::KeyMismatch{}});
        }
    }
    if (create) {
        if (auto made = create_identity(*api_, context, account_key); !made) return made;
    }

    // For a fresh account this stays at its default and the server is not asked for roots.
    // Otherwise it is filled from the server's nodes, and what it lacks is created below.
    core::roots::Choice choice;
    if (!fresh) {
        auto listed = api_->send("GET", "/v1/roots", {}, api::RidezApi::kOrdinary);
        if (!listed) return std::unexpected(api_error(std::move(listed.error())));
        auto answer = listed->json<wire::NodesAnswer>();
        if (!answer) return std::unexpected(api_error(std::move(answer.error())));
        std::vector<core::feed::RemoteNode> nodes;
        for (const auto& n : answer->nodes) {
            auto remote = n.remote();
            // One unreadable node fails the call instead of being skipped. It might be a root,
            // which would then count as missing and be created a second time.
            if (!remote) return std::unexpected(api_error(ApiError::unexpected()));
            nodes.push_back(std::move(*remote));
        }
        auto chosen = core::roots::choose_remote(context.id, account_key, nodes);
        if (!chosen) return std::unexpected(SetupError::core(chosen.error()));
        choice = std::move(*chosen);
    }

    // Capped at the signed maximum so that the cast below cannot give a negative time.
    const auto now =
        std::min<std::uint64_t>(env_->clock->now_ms(), std::numeric_limits<std::int64_t>::max());
    for (const core::roots::Root root : choice.missing()) {
        const auto top = core::feed::NodeKey::for_account(context.id, account_key);
        auto change =
            core::changes::Pending::create_root(top, root, static_cast<std::int64_t>(now));
        if (!change) return std::unexpected(SetupError::core(change.error()));
        const auto request = change->request();
        // Each missing root is a request of its own. If two are missing and the second fails, the
        // first remains, and a later call with fresh false can find it in the listing and send the
        // other alone.
        auto sent = api_->send(request.method, request.path,
                               core::Bytes(request.body.begin(), request.body.end()),
                               api::RidezApi::kOrdinary);
        if (!sent) return std::unexpected(api_error(std::move(sent.error())));
    }
    return {};
}

}  // namespace ridez_desktop::setup
