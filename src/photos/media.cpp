#include "photos/media.hpp"

#include <algorithm>

#include "package/transfer_error.hpp"
#include "session/session.hpp"
#include "share/tree.hpp"

namespace ridez_desktop::photos::media {

namespace core = kovra_ridez_core;

Previews::Shared Previews::get(const core::Id& node) const {
    std::lock_guard g(m_);
    for (const auto& [id, bytes] : entries_)
        if (id == node) return bytes;
    return nullptr;
}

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

api::ApiResult<core::feed::LocalNode> local(session::RidezSession& session,
                                            share::SharedTree* tree, const core::Id& node) {
    if (!tree) return session.local(node);
    auto found = tree->local(node);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(api::ApiError::http(404, std::string("not_found")));
    return std::move(**found);
}

api::ApiError api_error(const upload::TransferError& error) {
    if (const auto* api = error.api()) return *api;
    return api::ApiError::core(core::Error::Verify);
}

}  // namespace ridez_desktop::photos::media
