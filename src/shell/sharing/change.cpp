// Changing items of a shared folder: a new folder, a rename, trash and
// restore, each through the tree's own signed changes.
#include <nlohmann/json.hpp>

#include "changes/text.hpp"
#include "notify/targets.hpp"
#include "session/session.hpp"
#include "share/changes.hpp"
#include "share/error.hpp"
#include "share/sync.hpp"
#include "share/tree.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/sharing/frame.hpp"
#include "shell/sharing/sharing.hpp"

namespace kovra_ridez::shell::sharing {

namespace rd = ridez_desktop;
namespace share = ridez_desktop::share;
using commands::refusal;
using rd::api::ApiError;

namespace {

// The outcome of the tree operations; a failure that ends the command
// before them (a bad id) is kept apart, since it sends no event.
struct ChangeRun {
    rd::api::ApiResult<void> outcome;
    bool named = false;  // "folder" or "rename": a core error is the name's
};

}  // namespace

Answer share_change(const std::shared_ptr<AppHandle>& app, std::string_view share_text,
                    std::string_view action, const Texts& ids, const Text& parent,
                    const Text& name) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto& session = **s;
    auto t = tree(session, share_text);
    if (!t) return std::unexpected(std::move(t.error()));
    auto& tree = **t;
    const std::string trimmed(kovra_ridez_core::changes::text::trim(name.value_or("")));
    const auto link = share::tree_link(tree, session);

    ChangeRun ran{{}, false};
    if (action == "folder") {
        Id into = tree.root();
        if (parent) {
            auto decoded = id(*parent);
            if (!decoded) return std::unexpected(std::move(decoded.error()));
            into = *decoded;
        }
        ran.named = true;
        auto made = share::create_folder(tree, link, into, trimmed);
        if (made) {
            rd::notify::shared_added(session, tree, into, trimmed,
                                     rd::notify::sender::ItemClass::Folder,
                                     rd::notify::sender::Change::Added);
        } else {
            ran.outcome = std::unexpected(std::move(made.error()));
        }
    } else if (action == "rename") {
        auto text = first(ids);
        if (!text) return std::unexpected(std::move(text.error()));
        auto node = id(*text);
        if (!node) return std::unexpected(std::move(node.error()));
        ran.named = true;
        ran.outcome = share::rename(tree, link, *node, trimmed);
    } else if (action == "trash" || action == "restore") {
        for (const auto& text : ids) {
            auto node = id(text);
            // Items before a bad id stay changed; the page hears of nothing.
            if (!node) return std::unexpected(std::move(node.error()));
            ran.outcome = action == "trash" ? share::trash(tree, link, *node)
                                            : share::restore(tree, link, *node);
            if (!ran.outcome) break;
        }
    } else {
        return refusal("common.unknown_action");
    }

    tree_changed(*app, share_text);
    if (ran.outcome) return nlohmann::ordered_json(nullptr);
    if (ran.named && ran.outcome.error().is<ApiError::Core>())
        return refusal("api.bad_name");
    return failed(ran.outcome.error());
}

}  // namespace kovra_ridez::shell::sharing
