/*
 * Answers the page's photo requests: each resolves the session, decodes the node id and turns
 * failures into text. `library` stores the family album's tree in the shell's photo state, and the
 * other commands read it from there, so its outcome decides where family items are looked up.
 * Previews and thumbnails share `picture_bytes`; thumbnails and placeholders are answered with
 * addresses, whose bytes `thumbnail_picture` and `placeholder_picture` produce. Full copies are
 * downloaded first and then registered under a random token.
 */
#include "shell/photos/commands.hpp"

#include <sodium.h>

#include <array>
#include <map>

#include <nlohmann/json.hpp>

#include "api/explain.hpp"
#include "b64/b64.hpp"
#include "family/error.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "package/transfer_error.hpp"
#include "photos/copy.hpp"
#include "photos/media.hpp"
#include "photos/mod.hpp"
#include "photos/placeholder.hpp"
#include "session/session.hpp"
#include "share/tree.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/media.hpp"
#include "shell/shell.hpp"
#include "spaces/open.hpp"
#include "tree.hpp"

namespace kovra_ridez::shell::photos {

namespace rd = ridez_desktop;
namespace core = kovra_ridez_core;
using Json = nlohmann::ordered_json;

namespace {

std::string said(std::string_view key) { return std::string(rd::i18n::t(key)); }

// Standard base64 with padding, as data URLs carry it.
std::string padded_base64(const core::Bytes& bytes) {
    constexpr int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    // The encoded length counts the terminator: 3 bytes give 5, cut here to the 4 characters of
    // the text.
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

// The family album's tree for an item marked family; none otherwise, and
// none while no library load found one, so the own drive is asked.
std::shared_ptr<rd::share::MemberTree> tree_for(Shell& shell, const PhotoRef& item) {
    return item.family ? shell.photos.family_tree() : nullptr;
}

// The result has two levels: an error carries a text for the page, while a null `Picture` inside a
// success means that the item has no such picture. Callers must test both before they dereference.
std::expected<Picture, std::string> picture_bytes(Shell& shell, const PhotoRef& item,
                                                  core::tree::Rep rep) {
    auto s = session(shell);
    if (!s) return std::unexpected(std::move(s.error()));
    const auto node = rd::b64::id(item.id);
    if (!node) return std::unexpected(said("common.bad_item"));
    const auto tree = tree_for(shell, item);
    rd::api::ApiResult<Picture> bytes;
    // Only a thumbnail looked up without a family tree takes the thumbnail path; previews, and
    // thumbnails from the album, go through `media::picture` with the shell's preview store.
    if (!tree && rep == core::tree::Rep::Thumb)
        bytes = rd::thumbs::thumbnail(**s, *node);
    else
        bytes = rd::photos::media::picture(**s, tree.get(), shell.photos.previews, *node, rep);
    if (!bytes) return std::unexpected(rd::api::explain(bytes.error()));
    // A video that went up without a thumbnail gets one from its own frame.
    if (!*bytes && rep == core::tree::Rep::Thumb)
        *bytes = rd::photos::media::video_thumbnail(**s, tree.get(), *node);
    return *bytes;
}

// The placeholder hash the item's node carries; none for a malformed id, a
// node not there or one without a hash.
std::optional<core::Bytes> placeholder_hash(rd::session::RidezSession& sess, rd::share::MemberTree* tree,
                                            const PhotoRef& item) {
    const auto node = rd::b64::id(item.id);
    if (!node) return std::nullopt;
    rd::api::ApiResult<std::optional<core::feed::LocalNode>> found;
    if (tree && item.family)
        found = tree->local(*node);
    else
        found = sess.with_index([&](const rd::index::Index& index) { return index.local(*node); });
    // A failed lookup counts as no hash, so one bad item does not fail a whole batch of
    // placeholders.
    if (!found || !*found) return std::nullopt;
    return (*found)->metadata.thumbhash;
}

// The photo's thumbnail address: its token, the same until sign-out, under
// the web view's media scheme.
std::string thumb_address(Shell& shell, const PhotoRef& item) {
    // The family mark is part of the token's key along with the id, since it decides which tree
    // the item is looked up in.
    return std::string(media::scheme) + "://localhost/" + shell.photos.thumb_token({item.id, item.family});
}

// "{counter}-{64 hex digits}". The token is all that the loopback listener
// asks of a request, and any program of this computer may connect to it.
std::string media_token(std::uint64_t counter) {
    // The counter can be guessed, so the secrecy rests on these 32 random bytes. With counter 7
    // the token is "7-" and 64 hex digits.
    std::array<std::uint8_t, 32> fresh{};
    randombytes_buf(fresh.data(), fresh.size());
    return std::to_string(counter) + "-" + rd::b64::hex(fresh);
}

}  // namespace

std::expected<std::shared_ptr<rd::session::RidezSession>, std::string> session(Shell& shell) {
    return commands::session(shell);
}

std::string session_refusal() { return said("common.sign_in_first"); }

Answer preview(Shell& shell, const PhotoRef& item) {
    auto bytes = picture_bytes(shell, item, core::tree::Rep::Preview);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return Json(nullptr);
    return Json("data:image/jpeg;base64," + padded_base64(**bytes));
}

Answer thumbnail(Shell& shell, const PhotoRef& item) {
    // The picture is fetched although only its address is returned: the result decides between an
    // error, null and the address.
    auto bytes = thumbnail_picture(shell, item);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (!*bytes) return Json(nullptr);
    return Json(thumb_address(shell, item));
}

std::expected<Picture, std::string> thumbnail_picture(Shell& shell, const PhotoRef& item) {
    return picture_bytes(shell, item, core::tree::Rep::Thumb);
}

Answer placeholders(Shell& shell, const std::vector<PhotoRef>& items) {
    auto s = session(shell);
    if (!s) return std::unexpected(std::move(s.error()));
    // Read once for the batch, so that its items are all looked up against the same tree even if
    // `library` replaces it meanwhile.
    const auto tree = shell.photos.family_tree();
    Json out = Json::object();
    // The limit counts the items looked at, not the placeholders found: of 620 items the last 120
    // are left out, even when some of the first 500 have no hash.
    const std::size_t n = std::min(items.size(), max_placeholders);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& item = items[i];
        const auto hash = placeholder_hash(**s, tree.get(), item);
        // Decoded only as a test, so that no address is given out for a hash that cannot be drawn.
        // Such an item is missing from the answer rather than null.
        if (!hash || !core::thumbhash::decode(*hash)) continue;
        // Keyed by id alone: a repeated id overwrites its earlier entry.
        out[item.id] = thumb_address(shell, item) + "/" + std::string(placeholder_part);
    }
    return out;
}

// Being signed out, a malformed id, a missing node and a missing hash all give none; the caller
// cannot tell them apart.
std::optional<core::Bytes> placeholder_picture(Shell& shell, const PhotoRef& item) {
    auto s = session(shell);
    if (!s) return std::nullopt;
    const auto hash = placeholder_hash(**s, shell.photos.family_tree().get(), item);
    if (!hash) return std::nullopt;
    return rd::photos::placeholder::png(*hash);
}

Answer media(const std::shared_ptr<AppHandle>& app, const PhotoRef& item) {
    const auto shell = app ? app->shell() : nullptr;
    if (!shell) return std::unexpected(said("common.sign_in_first"));
    auto s = session(*shell);
    if (!s) return std::unexpected(std::move(s.error()));
    const auto node = rd::b64::id(item.id);
    if (!node) return std::unexpected(said("common.bad_item"));
    const auto tree = tree_for(*shell, item);
    auto found = rd::photos::media::local(**s, tree.get(), *node);
    if (!found) return std::unexpected(rd::api::explain(found.error()));
    // A node without a current version has no content to copy; it is answered with the text for a
    // 404 "not_a_file".
    if (!found->current_version)
        return std::unexpected(
            rd::api::explain(rd::api::ApiError::http(404, std::string("not_a_file"))));
    // Blocks until the copy is there or has failed, with progress sent to the page under the
    // item's id as it sent it, so the page can match the event to its photo.
    auto path = rd::photos::media::copy(
        **s, tree.get(), *node, *found->current_version,
        [&](std::uint64_t done, std::uint64_t total) {
            Json payload;
            payload["id"] = item.id;
            payload["done"] = done;
            payload["total"] = total;
            (void)app->emit("photo-media", payload);
        });
    if (!path) return std::unexpected(rd::upload::explain(path.error()));
    std::string token = media_token(shell->photos.next_media());
    // Registered before the token is returned, so the page never holds one that the shell does not
    // know yet.
    shell->photos.add_media(token, *path);
    return Json(std::move(token));
}

std::expected<std::string, std::string> library(Shell& shell) {
    auto s = session(shell);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& sess = **s;
    auto own = rd::photos::own(sess);
    // A failure of the own drive fails the whole call and leaves the earlier family tree in place;
    // a failure of the family part is only reported inside the text.
    if (!own) return std::unexpected(rd::api::explain(own.error()));
    auto family = rd::photos::family(sess);
    std::shared_ptr<rd::share::MemberTree> tree;
    if (family && *family) {
        // The album's tree, for the pictures and copies of its photos; none
        // while the album lies in the own drive.
        if (auto space = rd::family::space::open(sess, core::family::SpaceKind::Album))
            tree = space->tree;
    }
    // Set even when it is null, so a tree from an earlier load does not outlive an album that is
    // gone or could not be opened.
    shell.photos.set_family_tree(std::move(tree));
    std::string out;
    // Three cases: an album gives its photos and a null error, no album gives null for both, and a
    // failed lookup gives null photos with the error's text.
    if (family && *family)
        write_library(out, *own, &**family, std::nullopt);
    else
        write_library(out, *own, nullptr,
                      family ? std::nullopt
                             : std::optional<std::string>(rd::family::explain(family.error())));
    return out;
}

// Appends to `out` without clearing it. The keys are written by hand, so their order and commas
// are fixed here.
void write_library(std::string& out, const std::vector<rd::photos::PhotoView>& own,
                   const rd::photos::FamilyPhotos* family,
                   const std::optional<std::string>& family_error) {
    out += "{\"own\":";
    rd::photos::write_json(out, own);
    out += ",\"family\":";
    if (family)
        family->write_json(out);
    else
        out += "null";
    out += ",\"familyError\":";
    // The replace handler puts a substitute for invalid UTF-8, where the default one would throw.
    if (family_error)
        out += Json(*family_error).dump(-1, ' ', false, Json::error_handler_t::replace);
    else
        out += "null";
    out += '}';
}

Answer origin(Shell& shell, const std::string& id) {
    auto s = session(shell);
    if (!s) return std::unexpected(std::move(s.error()));
    const auto node = rd::b64::id(id);
    if (!node) return std::unexpected(said("common.bad_item"));
    auto entry = rd::photos::origin(**s, *node);
    if (!entry) return std::unexpected(rd::api::explain(entry.error()));
    Json out;
    // Absent values are written as null, so the page finds all three keys in each successful
    // answer.
    out["device"] = entry->device ? Json(*entry->device) : Json(nullptr);
    out["deviceKind"] = entry->device_kind ? Json(*entry->device_kind) : Json(nullptr);
    out["thisDevice"] = entry->this_device;
    return out;
}

}  // namespace kovra_ridez::shell::photos
