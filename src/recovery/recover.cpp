/*
 * Turns a user's recovery words into a signed-in session on this computer. The words give a
 * recovery key, whose signing authority must match the account key named by the verified device
 * chain; only then is the wrapped account key fetched, opened and tested against the account's
 * published identity. All these checks come before the key is stored and before the device chain
 * is replaced, so wrong words or a foreign key change neither. After that the steps build on each
 * other, from stored key to device chain, index, identity and session, and a failure midway undoes
 * nothing.
 */
#include "recovery/recover.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "devices.hpp"
#include "i18n/i18n.hpp"
#include "identity.hpp"
#include "index/index.hpp"
#include "manifest.hpp"
#include "recovery.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"
#include "share.hpp"
#include "wire/identity.hpp"

namespace ridez_desktop::recovery {

namespace core = kovra_ridez_core;
using api::ApiError;
using Kind = RecoveryError::Kind;
using setup::SetupError;

namespace {

// The exact length in bytes of the decoded recovery copy; `recovery_copy` turns any other length
// away before it is opened.
constexpr std::size_t wrapped_size = 72;

// The `fail` overloads return a bare `std::unexpected`, which converts to a `Result` of any value
// type, so the same call fits every function here.
std::unexpected<RecoveryError> fail(Kind kind) {
    return std::unexpected(RecoveryError::of(kind));
}

std::unexpected<RecoveryError> fail(ApiError e) {
    return std::unexpected(RecoveryError::api(std::move(e)));
}

std::unexpected<RecoveryError> fail(SetupError e) {
    return std::unexpected(RecoveryError::from(std::move(e)));
}

// A status no step expects; a 401 left after the renewal ends the session.
ApiError refusal(const api::Reply& reply) {
    if (reply.status == 401) return ApiError::session_gone();
    return ApiError::http(reply.status, reply.api_error());
}

// Whole minutes rounded up, at least one; from an hour on, whole hours of
// those minutes rounded up.
std::string wait_text(std::uint64_t s) {
    // 0 s gives 1 minute and 61 s gives 2. 3541 s gives 60 minutes and so shows as 1 hour, while
    // 3601 s gives 61 minutes and shows as 2 hours.
    const std::uint64_t minutes = std::max<std::uint64_t>(1, (s + 59) / 60);
    if (minutes < 60)
        return i18n::tf(minutes == 1 ? "time.minute" : "time.minutes", {{"n", minutes}});
    const std::uint64_t hours = (minutes + 59) / 60;
    return i18n::tf(hours == 1 ? "time.hour" : "time.hours", {{"n", hours}});
}

// The wait of a 429: the body's "retryAfter", else the Retry-After header.
std::optional<std::uint64_t> wait_of(const api::Reply& reply) {
    std::optional<std::uint64_t> wait;
    if (auto value = reply.json<json::Value>(); value && value->is_object()) {
        const auto it = value->find("retryAfter");
        // Only a non-negative whole number counts. Text, a negative number or a fraction is
        // ignored, and the header is used as if the field were absent.
        if (it != value->end() && it->is_number_unsigned()) wait = it->get<std::uint64_t>();
    }
    if (!wait && reply.retry_after_s) wait = *reply.retry_after_s;
    // The cap applies to both sources, so a huge number from the server cannot reach the message.
    if (wait) wait = std::min(*wait, max_wait_s);
    return wait;
}

// The account key wrapped for recovery, as the server keeps it.
Result<core::Bytes> recovery_copy(api::RidezApi& api, std::stop_token stop) {
    auto reply = api.exchange("GET", "/v1/recovery", {}, api::RidezApi::kOrdinary, stop);
    if (!reply) return fail(std::move(reply.error()));
    // A 404 means the account has no recovery copy, which the user is told as such; a 429 carries
    // its wait along. Any other status but 200 becomes an API error.
    switch (reply->status) {
        case 200:
            break;
        case 404:
            return fail(Kind::Unavailable);
        case 429:
            return std::unexpected(RecoveryError{Kind::TooMany, std::nullopt, wait_of(*reply)});
        default:
            return fail(refusal(*reply));
    }
    auto value = reply->json<json::Value>();
    if (!value || !value->is_object()) return fail(ApiError::unexpected());
    const auto it = value->find("wrappedAccountKey");
    if (it == value->end() || !it->is_string()) return fail(ApiError::unexpected());
    auto wrapped = b64::decode(it->get_ref<const std::string&>());
    // Bad base64 and a wrong length count as a malformed answer, not as a copy the words failed to
    // open; that second case is `CopyRefused` in `recover`.
    if (!wrapped || wrapped->size() != wrapped_size) return fail(ApiError::unexpected());
    return std::move(*wrapped);
}

// One wrapped seed opens with the account key and gives the published key.
template <class Derive>
bool seed_matches(const core::Key& account_key, const core::Id& account, std::string_view wrapped,
                  core::identity::SeedKind kind, std::string_view published, Derive derive) {
    auto bytes = b64::decode(wrapped);
    if (!bytes) return false;
    auto seed = core::identity::unwrap_seed(account_key, *bytes, account, kind);
    if (!seed) return false;
    // The comparison is between encoded texts, so `published` has to be in the same base64 form
    // that `b64::encode` gives.
    return b64::encode(derive(*seed)) == published;
}

// The account's identity, when it has one, must be the one this key opens.
Result<void> check_identity(api::RidezApi& api, const setup::Context& context,
                            const core::Key& account_key, std::stop_token stop) {
    auto got = api.send("GET", "/v1/identity", {}, api::RidezApi::kOrdinary, stop);
    if (!got) {
        const auto* http = got.error().as<ApiError::Http>();
        // An account without an identity has nothing to compare, so a 404 passes the check; every
        // other failure ends the recovery.
        if (http && http->status == 404) return {};
        return fail(std::move(got.error()));
    }
    auto body = got->json<wire::IdentityBody>();
    if (!body) return fail(std::move(body.error()));
    // Tested ahead of the comparison because `seed_matches` answers just false for undecodable
    // text, and a malformed answer would then be reported as a key mismatch.
    if (!b64::decode(body->wrapped_signing_seed) || !b64::decode(body->wrapped_receiving_seed))
        return fail(ApiError::unexpected());
    const bool signing = seed_matches(
        account_key, context.id, body->wrapped_signing_seed, core::identity::SeedKind::Signing,
        body->signing_key, [](const core::Key& seed) {
            const auto signing = core::manifest::SigningIdentity::from_seed(seed);
            return core::Bytes(signing.public_key().begin(), signing.public_key().end());
        });
    // True only when both keys match: the signing result comes first and a mismatch there skips
    // the second seed.
    const bool receiving =
        signing && seed_matches(account_key, context.id, body->wrapped_receiving_seed,
                                core::identity::SeedKind::Receiving, body->receiving_key,
                                [](const core::Key& seed) {
                                    return core::share::ReceivingKey::from_seed(seed).public_key();
                                });
    if (!receiving) return fail(SetupError{SetupError::KeyMismatch{}});
    return {};
}

// Resets the device chain to this computer alone, signed by the recovery
// authority; a lost answer or a chain that moved on is tried again.
Result<core::devices::DeviceList> send_reset(const setup::Connection& connection,
                                             const setup::Context& context, index::Index& index,
                                             std::vector<core::Bytes> links,
                                             const core::manifest::SigningIdentity& authority,
                                             const core::devices::DeviceEntry& entry,
                                             std::stop_token stop) {
    // Reads `links` by reference, so each call verifies the chain as it stands then, after a
    // refetch or an appended link too.
    auto verified = [&]() -> Result<core::devices::DeviceList> {
        auto list = connection.verify(links, context, index);
        if (!list) return fail(std::move(list.error()));
        return std::move(*list);
    };
    auto refetch = [&]() -> Result<void> {
        auto fetched = connection.device_links();
        if (!fetched) return fail(std::move(fetched.error()));
        links = std::move(*fetched);
        return {};
    };

    // Each attempt signs a new link on the chain just verified, since a link made for an older
    // chain no longer fits once that chain has moved on.
    for (int attempt = 1; attempt <= reset_attempts; ++attempt) {
        auto list = verified();
        if (!list) return list;
        // Has to come before the append: when an earlier request arrived but its answer was lost,
        // the refetched chain already lists this computer and a second reset would be needless.
        if (connection.is_listed(*list)) return list;
        auto link =
            core::devices::append(*list, context.id, core::devices::Replace{entry}, authority);
        if (!link) return fail(SetupError{SetupError::ListRefused{}});

        auto reply = connection.api().exchange_json("POST", "/v1/devices",
                                                    json::Value{{"link", b64::encode(*link)}},
                                                    api::RidezApi::kOrdinary, stop);
        if (!reply) {
            // Only a network failure leaves the outcome open; other errors end the attempts at
            // once.
            if (!reply.error().is<ApiError::Network>()) return fail(std::move(reply.error()));
            // It may or may not have arrived: the chain tells.
            if (auto r = refetch(); !r) return std::unexpected(std::move(r.error()));
            continue;
        }
        if (reply->ok()) {
            // The accepted link is added to the local copy and the whole chain verified again, so
            // the list returned has passed the same checks as a fetched one.
            links.push_back(std::move(*link));
            auto after = verified();
            if (!after) return after;
            if (connection.is_listed(*after)) return after;
            return fail(SetupError{SetupError::ListRefused{}});
        }
        // A 409 says the chain is no longer the one the link was made for, so it is fetched and
        // the next attempt builds on it.
        if (reply->status != 409) return fail(refusal(*reply));
        if (auto r = refetch(); !r) return std::unexpected(std::move(r.error()));
    }
    // The last attempt may have ended with a refetch that nobody has looked at yet. If its request
    // did arrive, this computer is listed now and the reset counts as done.
    auto last = verified();
    if (!last) return last;
    if (connection.is_listed(*last)) return last;
    return fail(ApiError::http(409, "refused"));
}

}  // namespace

std::string explain(const RecoveryError& error) {
    switch (error.kind) {
        case Kind::Setup:
            // A `Setup` error without its detail still gets a general text; so does a kind outside
            // the enumeration, through the return after the switch.
            return error.setup ? setup::explain(*error.setup)
                               : std::string(i18n::t("api.unexpected"));
        case Kind::Invalid:
            return std::string(i18n::t("recovery.invalid"));
        case Kind::NotThisAccount:
            return std::string(i18n::t("recovery.not_this_account"));
        case Kind::TooMany:
            if (error.wait_s)
                return i18n::tf("accounts.too_many_wait", {{"wait", wait_text(*error.wait_s)}});
            return std::string(i18n::t("accounts.too_many"));
        case Kind::Unavailable:
            return std::string(i18n::t("recovery.unavailable"));
        case Kind::CopyRefused:
            return std::string(i18n::t("recovery.copy_refused"));
    }
    return std::string(i18n::t("api.unexpected"));
}

Result<std::shared_ptr<session::RidezSession>> recover(
    std::shared_ptr<setup::Connection> connection, setup::Context context, std::string_view words,
    std::stop_token stop) {
    // Checked without the server, so a mistyped phrase that does not decode ends here before any
    // request is made.
    auto recovery_key = core::recovery::from_words(words);
    if (!recovery_key) return fail(Kind::Invalid);

    auto index = connection->open_index(context);
    if (!index) return fail(std::move(index.error()));
    auto links = connection->device_links();
    if (!links) return fail(std::move(links.error()));
    // Without a chain there is no account key to hold the words against.
    if (links->empty()) return fail(Kind::Unavailable);
    auto list = connection->verify(*links, context, *index);
    if (!list) return fail(std::move(list.error()));

    const auto authority = core::manifest::SigningIdentity::recovery_authority(*recovery_key);
    // Well-formed words of another account end here, before the wrapped key is asked for.
    if (authority.public_key() != list->account_key()) return fail(Kind::NotThisAccount);

    auto& api = connection->api();
    auto wrapped = recovery_copy(api, stop);
    if (!wrapped) return std::unexpected(std::move(wrapped.error()));
    auto account_key = core::recovery::unwrap_account_key(*recovery_key, *wrapped, context.id);
    // The words are known to fit the account by now, so a failure to open is put down to the copy.
    if (!account_key) return fail(Kind::CopyRefused);
    recovery_key = core::Key{};

    // Last check before anything is kept: a key that opens the copy but not the account's identity
    // must not be stored.
    if (auto checked = check_identity(api, context, *account_key, stop); !checked)
        return std::unexpected(std::move(checked.error()));

    const auto& env = connection->env();
    // Stored before the chain is reset: once the reset has made this computer the only listed
    // device, it must already hold the account key. If a later step fails the key stays stored,
    // and a new recovery writes it again.
    if (auto w = env.secrets->write(secrets::item::account_key(context.id), account_key->view());
        !w)
        return fail(ApiError::message(std::move(w.error())));

    // A computer already in the chain skips the reset, so repeating a recovery that failed after
    // this step does not replace the chain a second time.
    if (!connection->is_listed(*list)) {
        const auto& device = connection->device();
        auto label = core::devices::seal_label(*account_key, context.id, device.id,
                                               env.device_name.encoded());
        if (!label) return fail(ApiError::core(label.error()));
        const core::devices::DeviceEntry entry{device.id, device.signing.public_key(),
                                               std::move(*label)};
        auto reset =
            send_reset(*connection, context, *index, std::move(*links), authority, entry, stop);
        if (!reset) return std::unexpected(std::move(reset.error()));
        // The session below must get the list that names this computer, not the one verified at
        // the start.
        list = std::move(*reset);
    }

    // The words have just opened the server's copy, so the index may record that one exists;
    // `persist` puts this on disk before the session takes the index over.
    index->recovery_stored = true;
    if (auto written = index->persist(); !written)
        return fail(ApiError::message(std::move(written.error())));
    if (auto made = connection->ensure_identity_and_roots(context, *account_key, false); !made)
        return fail(std::move(made.error()));
    return session::RidezSession::create(std::move(connection), std::move(context),
                                         std::move(*account_key), std::move(*index),
                                         std::move(*list));
}

}  // namespace ridez_desktop::recovery
