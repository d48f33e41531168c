/*
 * Builds the account's session and answers its short lookups, its identity, its device list and
 * its quota. `create` opens the per-account stores while it still owns the key and context, then
 * hands everything to the private constructor. The lookups run a closure through `with_index`, so
 * the index lock is held only for that closure and what follows works on its result. `identity`
 * and `refresh_devices` ask the server first and replace session state only after what came back
 * has been checked.
 */
#include "session/session.hpp"

#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "card.hpp"
#include "family/families.hpp"
#include "favorites/favorites.hpp"
#include "i18n/i18n.hpp"
#include "identity.hpp"
#include "notify/notifications.hpp"
#include "share/shares.hpp"
#include "sync/feed.hpp"
#include "thumbs/cache.hpp"
#include "wire/identity.hpp"

namespace ridez_desktop::session {

namespace core = kovra_ridez_core;
using api::ApiError;

namespace {

// Made here without a request, yet in the form of a server's 404, so callers of the lookups handle
// a missing row like a refused one.
ApiError not_found() {
    return ApiError::http(404, "not_found");
}

}  // namespace

// Carries the opened stores from `create` to the constructor as one argument. The header only
// forward-declares these types, so the struct can be defined only where their headers are
// included.
struct RidezSession::Stores {
    sync::FeedSync feed;
    thumbs::ThumbCache thumbs;
    family::Families families;
    notify::Notifications notifications;
    share::Shares shares;
};

// The signing key goes out whole, but the 1216-byte receiving key only as its 32-byte SHA-256. The
// account id is taken from the caller as given.
Identity::Public Identity::public_identity(const Id& account) const {
    return Public{signing_public, core::card::receiving_key_sha256(receiving_public), account};
}

std::shared_ptr<RidezSession> RidezSession::create(std::shared_ptr<setup::Connection> connection,
                                                   setup::Context context, Key account_key,
                                                   index::Index index,
                                                   core::devices::DeviceList devices) {
    // The key is copied here, not moved: the session needs it too, and it is moved away only in
    // the return below.
    sync::FeedSync feed(context.id, account_key, feed_page_size);
    // Without the index key the stores below run unsealed.
    std::optional<Key> store_key;
    // Two layers: `read` is the outcome of the keychain call, `*read` whether the item exists.
    // Either one missing leaves `store_key` empty and is not reported.
    if (auto read = secrets::read_key(*connection->env().secrets, secrets::item::index_key);
        read && *read)
        store_key = **read;
    const auto& data = connection->env().data_dir;
    thumbs::ThumbCache thumbs(thumbs::ThumbCache::dir_for(data, context.account), store_key,
                              context.id);
    auto families = family::Families::open(data, context.account, store_key, context.id);
    auto notifications = notify::Notifications::open(data, context.account, store_key, context.id);
    auto shares = share::Shares::open(data, context.account, store_key, context.id);
    // `make_shared` cannot reach the private constructor, hence the plain `new`. The moves come
    // last because the store paths above still read `context`.
    return std::shared_ptr<RidezSession>(
        new RidezSession(std::move(connection), std::move(context), std::move(account_key),
                         std::move(index), std::move(devices),
                         Stores{std::move(feed), std::move(thumbs), std::move(families),
                                std::move(notifications), std::move(shares)}));
}

// Members are built in the header's declaration order, whatever the order written here.
// `favorites_` needs `account_key_` and `context_` ready and `index` not yet moved from, and
// `index_behind_` needs `index_` in place, so reordering the fields can break this.
RidezSession::RidezSession(std::shared_ptr<setup::Connection> connection, setup::Context context,
                           Key account_key, index::Index index, core::devices::DeviceList devices,
                           Stores stores)
    : context_(std::move(context)),
      connection_(std::move(connection)),
      account_key_(std::move(account_key)),
      // Not movable: made in place from what `open` gives.
      favorites_(new favorites::Favorites(
          favorites::Favorites::open(index, account_key_, context_.id))),
      index_(std::move(index)),
      feed_(std::make_unique<sync::FeedSync>(std::move(stores.feed))),
      index_behind_(std::make_unique<index::Behind>(index_, std::string(i18n::t("index.lock")))),
      devices_(std::move(devices)),
      thumbs_(std::make_unique<thumbs::ThumbCache>(std::move(stores.thumbs))),
      shares_(std::make_unique<share::Shares>(std::move(stores.shares))),
      families_(std::make_unique<family::Families>(std::move(stores.families))),
      notifications_(std::make_unique<notify::Notifications>(std::move(stores.notifications))) {}

// Defaulted here, not in the header, because the `unique_ptr` members can delete their stores only
// where those types are complete.
RidezSession::~RidezSession() = default;

ApiError RidezSession::lock_broken() {
    return ApiError::message(std::string(i18n::t("common.lock")));
}

// The outer result fails when the lock is broken; the inner one is empty when the index has no
// usable row. Only the second becomes a 404.
ApiResult<LocalNode> RidezSession::local(const Id& id) {
    auto node = with_index([&](index::Index& index) { return index.local(id); });
    if (!node) return std::unexpected(std::move(node.error()));
    if (!*node) return std::unexpected(not_found());
    return std::move(**node);
}

// The path is looked up under the index lock and the key derived from it after the lock is
// released. A derivation failure is the core kind, not a 404.
ApiResult<NodeKey> RidezSession::node_key(const Id& id) {
    if (core::is_zero(id)) return NodeKey::for_account(context_.id, account_key_);
    auto path = with_index([&](index::Index& index) { return index.path(id); });
    if (!path) return std::unexpected(std::move(path.error()));
    if (!*path) return std::unexpected(not_found());
    auto key = NodeKey::for_path(context_.id, account_key_, **path);
    if (!key) return std::unexpected(ApiError::core(key.error()));
    return std::move(*key);
}

ApiResult<core::roots::Choice> RidezSession::roots() {
    auto tops = with_index([](index::Index& index) { return index.roots(); });
    if (!tops) return std::unexpected(std::move(tops.error()));
    auto choice = core::roots::choose(*tops);
    if (!choice) return std::unexpected(ApiError::core(choice.error()));
    return std::move(*choice);
}

ApiResult<Id> RidezSession::ridez_root() {
    auto choice = roots();
    if (!choice) return std::unexpected(std::move(choice.error()));
    // A reference into `choice`, valid until the function returns; the id is copied out.
    const auto& chosen = (*choice)[core::roots::Root::Ridez].chosen;
    if (!chosen) return std::unexpected(ApiError::unexpected());
    return *chosen;
}

// `ridez_root` has released the index lock before the count takes it again. A caller cannot tell
// an empty drive from a failure.
std::uint64_t RidezSession::file_count() {
    auto root = ridez_root();
    if (!root) return 0;
    return with_index([&](index::Index& index) { return index.file_count(*root); }).value_or(0);
}

// Nothing to note returns before the lock is taken, and a broken lock drops the note silently.
void RidezSession::note_authors(const std::optional<wire::AuthorPair>& note) {
    if (!note) return;
    (void)with_index([&](index::Index& index) { index.note_author(note->node, note->author); });
}

// A broken lock reads as not stored.
bool RidezSession::recovery_stored() {
    return with_index([](index::Index& index) { return index.recovery_stored; }).value_or(false);
}

// The ticket is held through the whole fetch, so a waiter finds `identity_` already set when its
// turn comes. A failure on the way leaves `identity_` empty, and the next caller fetches again.
ApiResult<std::shared_ptr<const Identity>> RidezSession::identity(std::stop_token stop) {
    auto slot = identity_lock_.lock(stop);
    if (!slot) return std::unexpected(ApiError::network());
    if (identity_) return identity_;
    auto reply = api().send("GET", "/v1/identity", {}, api::RidezApi::kOrdinary, stop);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto body = reply->json<wire::IdentityBody>();
    if (!body) return std::unexpected(std::move(body.error()));

    auto wrapped_signing = b64::decode(body->wrapped_signing_seed);
    if (!wrapped_signing) return std::unexpected(ApiError::unexpected());
    // Opening the seed takes the account key, the context's id and the seed kind, so the two
    // wrapped seeds are not interchangeable.
    auto signing_seed = core::identity::unwrap_seed(account_key_, *wrapped_signing, context_.id,
                                                    core::identity::SeedKind::Signing);
    if (!signing_seed) return std::unexpected(ApiError::core(signing_seed.error()));
    auto signing = core::manifest::SigningIdentity::from_seed(*signing_seed);
    // A seed that opens must also yield the public key the server names. The comparison is on
    // base64 text, so the server's string has to match the encoder's form exactly.
    if (b64::encode(signing.public_key()) != body->signing_key)
        return std::unexpected(ApiError::core(core::Error::Verify));

    auto wrapped_receiving = b64::decode(body->wrapped_receiving_seed);
    if (!wrapped_receiving) return std::unexpected(ApiError::unexpected());
    auto receiving_seed = core::identity::unwrap_seed(account_key_, *wrapped_receiving, context_.id,
                                                      core::identity::SeedKind::Receiving);
    if (!receiving_seed) return std::unexpected(ApiError::core(receiving_seed.error()));
    auto receiving = core::share::ReceivingKey::from_seed(*receiving_seed);
    // Copied before `receiving` is moved below; the copy serves both the check and the stored
    // identity.
    auto receiving_public = receiving.public_key();
    if (b64::encode(receiving_public) != body->receiving_key)
        return std::unexpected(ApiError::core(core::Error::Verify));

    std::array<std::uint8_t, 32> signing_public{};
    std::copy_n(signing.public_key().begin(), signing_public.size(), signing_public.begin());
    // Set only once both key pairs have passed, so no caller sees half an identity. Callers share
    // the const object and may keep it beyond the session.
    identity_ = std::make_shared<const Identity>(Identity{
        std::move(signing), signing_public, std::move(receiving), std::move(receiving_public)});
    return identity_;
}

// The request runs before any lock, then index, device list and device names are locked one after
// another, never two at once.
setup::SetupResult<bool> RidezSession::refresh_devices(std::stop_token stop) {
    auto links = connection_->device_links(stop);
    if (!links) return std::unexpected(setup::SetupError::api(std::move(links.error())));
    std::optional<core::devices::DeviceList> list;
    {
        // Held through the verification; the block ends it before the list's lock is taken.
        auto held = index_.lock();
        if (!held) return std::unexpected(setup::SetupError::api(lock_broken()));
        // The verification writes the index: not once stopped.
        if (stop.stop_requested())
            return std::unexpected(setup::SetupError::api(ApiError::network()));
        auto verified = connection_->verify(*links, context_, **held);
        if (!verified) return std::unexpected(std::move(verified.error()));
        list = std::move(*verified);
    }
    // Worked out now, since the list is moved away just below.
    const bool listed = connection_->is_listed(*list);
    {
        auto held = devices_.lock();
        if (!held) return std::unexpected(setup::SetupError::api(lock_broken()));
        **held = std::move(*list);
    }
    // Cleared after the new list is in; cleared earlier, names worked out from the old list could
    // be put back before the switch.
    auto names = device_names_.lock();
    if (!names) return std::unexpected(setup::SetupError::api(lock_broken()));
    (*names)->clear();
    // False is an answer, not a failure: the verified list is installed even when this computer is
    // not on it.
    return listed;
}

// Nothing is kept between calls; a failed request and a body that does not parse both come back as
// the error.
ApiResult<wire::Quota> RidezSession::quota() {
    auto reply = api().send("GET", "/v1/quota", {}, 2);
    if (!reply) return std::unexpected(std::move(reply.error()));
    return reply->json<wire::Quota>();
}

}  // namespace ridez_desktop::session
