/*
 * Gets the metadata of an old version in one of two ways. kept_metadata opens what was sealed with
 * the version and gives nothing at the first step that fails, so a caller can go on to
 * read_metadata without telling the reasons apart. That second way costs a download: it fetches
 * the content, lets renders_of measure it, and fills a fresh record from the node, the manifest
 * and the file.
 */
#include "versions/metadata.hpp"

#include <future>

#include "b64/b64.hpp"
#include "render/frames.hpp"
#include "render/render.hpp"
#include "session/session.hpp"
#include "tree.hpp"
#include "versions/opened.hpp"

namespace ridez_desktop::versions {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;

std::optional<Metadata> kept_metadata(session::RidezSession& session, const Id& node,
                                      const Manifest& manifest, const VersionAnswer& answer) {
    // The three fields are only of use together: the id and the sealed bytes are opened as a pair,
    // and the wrapped key is needed to hold them against the manifest's content. One missing field
    // therefore counts as no metadata at all.
    if (!answer.meta_version || !answer.metadata || !answer.content_key) return std::nullopt;
    const auto meta_version = b64::id(*answer.meta_version);
    const auto sealed = b64::decode(*answer.metadata);
    const auto wrapped = b64::decode(*answer.content_key);
    if (!meta_version || !sealed || !wrapped) return std::nullopt;
    auto node_key = session.node_key(node);
    if (!node_key) return std::nullopt;
    // The key of the stored content: for a restored version, that of the
    // version it brought back.
    const auto content = manifest.content_version();
    if (!content) return std::nullopt;
    const auto key = core::tree::unwrap_version_key(node_key->key, *wrapped, node, *content,
                                                    core::tree::Rep::Original);
    if (!key) return std::nullopt;
    auto opened =
        core::meta::open_version(node_key->key, node, *meta_version, *sealed, manifest, *key);
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

namespace {

// Renders are a bonus: a job that fails or throws gives none.
std::optional<render::Renders> renders_of(const fs::path& path, const std::string& media_type,
                                          std::stop_token stop) {
    // Other media types are turned away here, before a thread is started for them.
    if (!render::renders(media_type) && !render::is_video(media_type)) return std::nullopt;
    try {
        // The job runs on a thread of its own, but get() waits for it and rethrows here what it
        // threw. The catch below thus covers both a failing render and a thread that could not be
        // started.
        return std::async(std::launch::async,
                          [path, media_type, stop] {
                              return render::media_renders(path, media_type, stop);
                          })
            .get();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

upload::TransferResult<Metadata> read_metadata(session::RidezSession& session,
                                               const core::feed::LocalNode& node, const Id& version,
                                               const Manifest& manifest,
                                               const download::Progress& progress,
                                               std::stop_token stop) {
    const fs::path folder = work_dir(session);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(download::io(package::IoError::from(ec)));
    (void)restrict(folder);

    auto fetched = download::fetch(session, nullptr, node.id, version, folder, progress, stop);
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    // The render reads the downloaded file by its path, so `fetched` has to stay alive until this
    // call is back.
    const auto renders = renders_of(fetched->part.path(), node.metadata.media_type, stop);

    Metadata out;
    out.name = node.metadata.name;
    out.media_type = node.metadata.media_type;
    out.size = manifest.size;
    out.hash = fetched->sha256;
    // Without renders the width, height and placeholder hash keep their defaults, and the result
    // still counts as a success.
    if (renders) {
        out.width = renders->width;
        out.height = renders->height;
        if (renders->thumbhash) out.thumbhash = *renders->thumbhash;
    }
    return out;
}

}  // namespace ridez_desktop::versions
