/*
 * Finds, opens and caches the pictures of a version, and provides the file copy a viewer opens.
 * `picture` takes the node's current version, asks a cache under that version's id and on a miss
 * calls `fetch`, which reads the version record, checks its manifest, unwraps the key and opens
 * the sealed object. `video_thumbnail` takes a longer way, through `copy` and a frame of the
 * copied file. Throughout, a null tree means the own drive; otherwise nodes, keys and records come
 * from the share. In `fetch` and `picture` an absent picture is a success holding a null pointer,
 * apart from any error.
 */
#include "photos/media.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "download/check.hpp"
#include "download/place.hpp"
#include "opening/opening.hpp"
#include "package/transfer_error.hpp"
#include "photos/copy.hpp"
#include "render/frames.hpp"
#include "session/session.hpp"
#include "share/tree.hpp"
#include "share/versions.hpp"
#include "small.hpp"
#include "stream.hpp"
#include "tree.hpp"
#include "wire/versions_target.hpp"

namespace ridez_desktop::photos::media {

namespace core = kovra_ridez_core;

namespace {

// The sealed length of the largest video a thumbnail is made of: its chunks
// each carry a tag, and a longer content always seals longer.
constexpr std::uint64_t max_sealed_video_for_thumb =
    max_video_for_thumb +
    core::stream::tag_size * ((max_video_for_thumb - 1) / core::stream::chunk_size + 1);

}  // namespace

// A linear scan, over at most 24 entries. `picture` passes the version's id as `node`, so a photo
// whose current version has changed misses here and is fetched again.
Previews::Shared Previews::get(const core::Id& node) const {
    std::lock_guard g(m_);
    for (const auto& [id, bytes] : entries_)
        if (id == node) return bytes;
    return nullptr;
}

// Dropping the old entry first keeps one entry for each id. With 24 held, a new id makes 25 and
// the front one goes; an id already held is erased and appended, which leaves 24 and evicts
// nothing.
void Previews::put(const core::Id& node, Shared bytes) {
    std::lock_guard g(m_);
    std::erase_if(entries_, [&](const auto& entry) { return entry.first == node; });
    entries_.emplace_back(node, std::move(bytes));
    while (entries_.size() > capacity) entries_.pop_front();
}

void Previews::clear() {
    std::lock_guard g(m_);
    entries_.clear();
}

json::ReadResult<Urls> Urls::from_json(const json::Value& value) {
    auto f = json::Fields::of(value, "urls");
    if (!f) return std::unexpected(f.error());
    Urls u;
    RIDEZ_READ(u.preview, f->optional_text("preview"));
    RIDEZ_READ(u.thumb, f->optional_text("thumb"));
    return u;
}

// The same object is read twice: the thumbnails' parser fills the base part, then the preview's
// fields are added. The cast assigns the base part alone. Just the preview is taken from "urls",
// because `thumb_url` already lies in the base.
json::ReadResult<VersionAnswer> VersionAnswer::from_json(const json::Value& value) {
    auto base = thumbs::VersionAnswer::from_json(value);
    if (!base) return std::unexpected(base.error());
    auto f = json::Fields::of(value, "version");
    if (!f) return std::unexpected(f.error());
    VersionAnswer a;
    static_cast<thumbs::VersionAnswer&>(a) = std::move(*base);
    Urls urls;
    RIDEZ_READ(urls, f->record<Urls>("urls"));
    a.preview_url = std::move(urls.preview);
    RIDEZ_READ(a.preview_key, f->optional_text("previewKey"));
    return a;
}

// A share's lookup answers in two layers, a failed read and an empty result. Both become errors
// here, so a caller that gets a value has a node.
api::ApiResult<core::feed::LocalNode> local(session::RidezSession& session,
                                            share::SharedTree* tree, const core::Id& node) {
    if (!tree) return session.local(node);
    auto found = tree->local(node);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(api::ApiError::http(404, std::string("not_found")));
    return std::move(**found);
}

namespace {

// The manifest of exactly this version, checked by the share's membership or
// by the own drive's devices; failures as `api_error` folds them.
api::ApiResult<core::manifest::Manifest> checked_manifest(session::RidezSession& session,
                                                          share::MemberTree* tree,
                                                          const core::Id& node,
                                                          const core::Id& version,
                                                          const VersionAnswer& answer) {
    if (tree) {
        auto checked = share::verified_manifest(*tree, session, node, version, answer.manifest);
        if (!checked) {
            if (const api::ApiError* e = checked.error().api()) return std::unexpected(*e);
            return std::unexpected(api::ApiError::core(core::Error::Verify));
        }
        return std::move(checked->manifest);
    }
    // The share's text is passed as a view, not as a copy, so `answer` has to live through this
    // call.
    auto manifest = download::verified_manifest(
        session, node, version, answer.manifest,
        answer.share ? std::optional<std::string_view>(*answer.share) : std::nullopt);
    if (!manifest) return std::unexpected(api_error(manifest.error()));
    return std::move(*manifest);
}

}  // namespace

// The order matters: the content version comes out of the checked manifest and goes into both the
// unwrapping of the key and the opening of the object, so neither can be done before the check.
api::ApiResult<Previews::Shared> fetch(session::RidezSession& session, share::MemberTree* tree,
                                       const core::Id& node, const core::Id& version,
                                       core::tree::Rep rep) {
    // For a share, `substr(3)` cuts "/v1" and keeps the slash after it: "/v1/a" becomes the tree's
    // base followed by "/a".
    const std::string own_path = versions::record(node, version);
    // The record's path is "/v1/..."; a share's lies under its base.
    const std::string path = tree ? tree->base() + own_path.substr(3) : own_path;
    auto reply = session.api().send("GET", path, {}, api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto answer = reply->json<VersionAnswer>();
    if (!answer) return std::unexpected(std::move(answer.error()));
    const bool preview = rep == core::tree::Rep::Preview;
    const auto& url = preview ? answer->preview_url : answer->thumb_url;
    const auto& wrapped_text = preview ? answer->preview_key : answer->thumb_key;
    // Address and key are needed together; with just one of them the picture counts as absent.
    // Leaving here spends no manifest check and no download on it.
    if (!url || !wrapped_text) return Previews::Shared{};

    auto manifest = checked_manifest(session, tree, node, version, *answer);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    auto content = manifest->content_version();
    if (!content) return std::unexpected(api::ApiError::core(content.error()));
    auto node_key = tree ? tree->node_key(node) : session.node_key(node);
    if (!node_key) return std::unexpected(std::move(node_key.error()));
    const auto wrapped = b64::decode(*wrapped_text);
    if (!wrapped) return std::unexpected(api::ApiError::unexpected());
    auto key = core::tree::unwrap_version_key(node_key->key, *wrapped, node, *content, rep);
    if (!key) return std::unexpected(api::ApiError::core(key.error()));

    auto response = session.api().file_request("GET", *url, {}, std::nullopt);
    if (!response) return std::unexpected(std::move(response.error()));
    // Tested before the body is read, so the text of an error answer is not taken for a sealed
    // object.
    if (response->status != 200)
        return std::unexpected(api::ApiError::http(response->status, std::nullopt));
    auto sealed = std::move(*response).bytes(max_picture);
    if (!sealed) return std::unexpected(api::ApiError::network());
    auto plain = core::small::open_small_object(*key, *content, *sealed);
    if (!plain) return std::unexpected(api::ApiError::core(plain.error()));
    // The opened bytes end up in one constant object, which a cache and several readers can hold
    // at once without further copies.
    return std::make_shared<const core::Bytes>(plain->begin(), plain->end());
}

api::ApiResult<Previews::Shared> picture(session::RidezSession& session, share::MemberTree* tree,
                                         Previews& previews, const core::Id& node,
                                         core::tree::Rep rep) {
    // Looked up on each call, ahead of the caches, because the current version's id is the key
    // they are asked with.
    auto found = local(session, tree, node);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!found->current_version) return Previews::Shared{};
    const core::Id version = *found->current_version;
    const bool preview = rep == core::tree::Rep::Preview;
    if (preview) {
        if (auto hit = previews.get(version)) return hit;
    } else if (auto hit = session.thumbs().get(version)) {
        return hit;
    }
    auto fetched = fetch(session, tree, node, version, rep);
    // Errors and absent pictures go back without being kept, so a later call asks the server
    // again. Both tests are also needed before the double dereference below.
    if (!fetched || !*fetched) return fetched;
    if (preview) {
        previews.put(version, *fetched);
        return std::move(*fetched);
    }
    // Unlike `previews`, this cache is given the bytes and not the shared pointer, so the answer
    // is read back from it.
    session.thumbs().put(version, **fetched);
    return session.thumbs().get(version);
}

upload::TransferResult<std::filesystem::path> copy(session::RidezSession& session,
                                                   share::MemberTree* tree, const core::Id& node,
                                                   const core::Id& version,
                                                   const CopyProgress& progress,
                                                   std::stop_token stop) {
    // Calling an empty `std::function` throws, so this wrapper lets a caller pass no progress at
    // all.
    const download::Progress report = [&](std::uint64_t done, std::uint64_t total) {
        if (progress) progress(done, total);
    };
    // `opening::copy` supplies the folder and the callback fills it. The download sits inside the
    // callback so that a kept copy needs none.
    return opening::copy(session, version, [&](const std::filesystem::path& folder)
                                               -> upload::TransferResult<std::filesystem::path> {
        // Looked up again: the node may have changed since the caller's look.
        auto again = local(session, tree, node);
        if (!again) return std::unexpected(upload::TransferError(std::move(again.error())));
        if (!again->current_version)
            return std::unexpected(
                upload::TransferError(api::ApiError::http(404, std::string("not_a_file"))));
        if (tree)
            return download::download_shared(session, *tree, node, version, folder, report, stop);
        return download::download_version(session, node, version, folder, report, stop);
    });
}

Previews::Shared video_thumbnail(session::RidezSession& session, share::MemberTree* tree,
                                 const core::Id& node) {
    auto found = local(session, tree, node);
    // `found` is tested first because the later terms dereference it, and the cheap tests all come
    // before the download. The limit is inclusive: a size of exactly 209,715,200 passes.
    if (!found || !found->current_version || !render::is_video(found->metadata.media_type) ||
        found->metadata.size > max_video_for_thumb)
        return nullptr;
    const core::Id version = *found->current_version;
    // The metadata's size is the uploader's word; the download's length
    // follows from the signed manifest, and the fetch stops before its body
    // when that passes the limit.
    std::stop_source too_large;
    // The total counts sealed bytes, so it is held against the sealed limit. Compared with the
    // plain limit, a video of exactly the largest size would be stopped for the tags its chunks
    // carry.
    const CopyProgress watch = [&](std::uint64_t, std::uint64_t total) {
        if (total > max_sealed_video_for_thumb) too_large.request_stop();
    };
    auto path = copy(session, tree, node, version, watch, too_large.get_token());
    if (!path) return nullptr;
    auto made = render::video_renders(*path);
    if (!made) return nullptr;
    // Stored under the version's id, where `picture` looks first for a thumbnail, so while the
    // entry is held it needs no download.
    session.thumbs().put(version, made->thumb);
    return session.thumbs().get(version);
}

api::ApiError api_error(const upload::TransferError& error) {
    if (const auto* api = error.api()) return *api;
    return api::ApiError::core(core::Error::Verify);
}

}  // namespace ridez_desktop::photos::media
