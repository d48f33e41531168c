// Reading a shared folder: its listing with the member's role, a file's
// versions, opening a file, and the share's trash.
#include "shell/sharing/browse.hpp"

#include <nlohmann/json.hpp>

#include "b64/b64.hpp"
#include "download/fetch.hpp"
#include "opening/opening.hpp"
#include "session/session.hpp"
#include "share/error.hpp"
#include "share/invite.hpp"
#include "share/membership.hpp"
#include "share/shares.hpp"
#include "share/sync.hpp"
#include "share/view.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/desktop.hpp"
#include "shell/download_jobs.hpp"
#include "shell/sharing/frame.hpp"
#include "shell/sharing/sharing.hpp"

namespace kovra_ridez::shell::sharing {

namespace rd = ridez_desktop;
namespace share = ridez_desktop::share;
using commands::refusal;

namespace {

// Both callers declare the book before the viewer, so the book is still alive whenever the viewer
// is used. Keep that order.
share::Viewer viewer_for(rd::session::RidezSession& session, share::BookAccess& book) {
    share::Viewer viewer{book, session.context().username, {}};
    viewer.device_key = session.connection().device().signing.public_key();
    return viewer;
}

// Wraps the error as a ShareError so that listing, download and version failures are worded by the
// same path as share failures.
std::unexpected<std::string> api_failed(const rd::api::ApiError& error) {
    return failed(share::ShareError(error));
}

}  // namespace

// The versions field starts as an explicit array, so an empty list is written as [] and not as
// null.
nlohmann::ordered_json SharedVersions::to_json() const {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["name"] = name;
    o["versions"] = nlohmann::ordered_json::array();
    for (const auto& v : versions) o["versions"].push_back(v.to_json());
    return o;
}

// The answer is JSON text rather than a JSON value, because the listing writes itself as text and
// is joined to a small head object at the end.
std::expected<std::string, std::string> share_folder(const std::shared_ptr<AppHandle>& app,
                                                     std::string_view share_text,
                                                     const Text& folder) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& session = **s;
    auto t = tree(session, share_text);
    if (!t) return std::unexpected(std::move(t.error()));
    auto& tree = **t;

    // A tree this device never listed is synced first; later calls list what
    // its index holds.
    auto empty = tree.with_index([](rd::index::Index& index) { return index.nodes().empty(); });
    // A failed index read takes the sync path too, as if the index were empty.
    if (!empty || *empty) {
        auto synced = share::sync(tree, share::tree_link(tree, session));
        if (!synced) return failed(synced.error());
    } else {
        auto loaded = share::state(tree, session);
        if (!loaded) return failed(loaded.error());
    }
    // Looked up after the sync or the state load, so the owner name and availability below come
    // from the record as it stands then.
    const auto kept = session.shares().share(tree.share_id());
    if (!kept) return failed(share::ShareError::Unknown{});

    auto state = share::state(tree, session);
    if (!state) return failed(state.error());
    // An account without access in the state counts as a viewer, as does one with any access other
    // than Editor.
    const auto access = state->access(session.context().id);
    const bool editor = access && *access == kovra_ridez_core::share_chain::Access::Editor;

    // Without a folder argument this stays empty, and share::folder gets no id at all. A folder
    // text that does not decode ends the command instead of falling back to that case.
    std::optional<Id> at;
    if (folder) {
        auto decoded = id(*folder);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        at = *decoded;
    }
    share::BookAccess book = share::book_access(session);
    share::Viewer viewer = viewer_for(session, book);
    auto listed = share::folder(tree, viewer, at);
    if (!listed) return api_failed(listed.error());

    nlohmann::ordered_json head = nlohmann::ordered_json::object();
    head["share"] = rd::b64::encode(tree.share_id());
    head["role"] = editor ? "editor" : "viewer";
    // The name is null both when there is no invite and when the invite carries no name, so the
    // page has one case to handle.
    head["ownerName"] = kept->invite && kept->invite->owner_name
                            ? nlohmann::ordered_json(*kept->invite->owner_name)
                            : nlohmann::ordered_json(nullptr);
    head["available"] = kept->available;
    // Compact output, with the closing brace as the last character, which the joining below relies
    // on. The replace handler puts a replacement character where a string holds invalid UTF-8; the
    // default handler would throw.
    std::string out = head.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string view;
    listed->write_json(view);
    // The listing's fields join the head's object.
    out.back() = ',';
    // Skips the listing's opening brace, since the head's closing brace has just become a comma:
    // {"a":1} and {"b":2} give {"a":1,"b":2}. This needs the listing to be an object with at least
    // one field.
    out.append(view, 1);
    return out;
}

// The name comes from the local lookup and the rows from list_shared. Both must succeed, so the
// page never gets a name without its versions.
Answer share_versions(const std::shared_ptr<AppHandle>& app, std::string_view share_text,
                      std::string_view id_text) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto t = tree(**s, share_text);
    if (!t) return std::unexpected(std::move(t.error()));
    auto node = id(id_text);
    if (!node) return std::unexpected(std::move(node.error()));
    auto local = rd::download::shared_local(**t, *node);
    if (!local) return api_failed(local.error());
    auto rows = rd::versions::list_shared(**t, **s, *node);
    if (!rows) return api_failed(rows.error());
    return SharedVersions{std::move(local->metadata.name), std::move(*rows)}.to_json();
}

// Success is one of two words, "no_app" or "opening". Both are normal answers and not errors, so
// the caller has to compare the word.
Answer share_open(const std::shared_ptr<AppHandle>& app, std::string_view share_text,
                  std::string_view id_text) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto t = tree(**s, share_text);
    if (!t) return std::unexpected(std::move(t.error()));
    auto node = id(id_text);
    if (!node) return std::unexpected(std::move(node.error()));
    auto local = rd::download::shared_local(**t, *node);
    if (!local) return api_failed(local.error());
    // An item without a current version has nothing to open and is refused here, before the
    // application check and the transfer.
    if (!local->current_version) return refusal("versions.not_a_file");
    if (rd::opening::check(local->metadata.name, *desktop(*app)))
        return nlohmann::ordered_json("no_app");
    // share_text is only a view of the caller's text, so the job gets its own string. The session
    // handle and the name are moved away, so s and the name must not be used after this call.
    transfers::open_item(app, std::move(local->metadata.name),
                         transfers::OpenShare{std::string(share_text), *t}, std::move(*s), *node);
    return nlohmann::ordered_json("opening");
}

// Unlike share_folder, this calls no sync itself before it asks for the view. No rows give an
// empty array.
Answer share_trash(const std::shared_ptr<AppHandle>& app, std::string_view share_text) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto t = tree(**s, share_text);
    if (!t) return std::unexpected(std::move(t.error()));
    share::BookAccess book = share::book_access(**s);
    share::Viewer viewer = viewer_for(**s, book);
    auto rows = share::trash_view(**t, viewer);
    if (!rows) return api_failed(rows.error());
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& row : *rows) out.push_back(row.to_json());
    return out;
}

}  // namespace kovra_ridez::shell::sharing
