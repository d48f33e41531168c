#include "shell/commands/items.hpp"

#include <nlohmann/json.hpp>
#include <utility>

#include "api/explain.hpp"
#include "changes/error.hpp"
#include "notify/targets.hpp"
#include "session/session.hpp"
#include "shell/commands/frame.hpp"
#include "shell/commands/refusal.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/pending.hpp"
#include "shell/shell.hpp"

namespace kovra_ridez::shell::commands {

namespace rd = ridez_desktop;
using rd::changes::ChangeKind;
using Session = std::shared_ptr<rd::session::RidezSession>;

namespace {

// An item moved or made in a folder: the people of a share that shows it
// hear of it in a batch.
void own_added(rd::session::RidezSession& s, const Id& folder, const Id& item,
               std::string_view name, bool is_folder) {
    namespace notify = rd::notify;
    const auto kind = is_folder ? notify::sender::ItemClass::Folder : notify::targets::file_kind(name);
    notify::own_added(s, item, folder, name, kind, notify::sender::Change::Added);
}

// The name the index holds for the item; empty when it is unknown.
std::string name_of(rd::session::RidezSession& s, const Id& id) {
    auto node = s.with_index([&](const rd::index::Index& index) { return index.local(id); });
    return node && *node ? std::move((*node)->metadata.name) : std::string();
}

// The last steps of a change command. The dropped changes collected by the
// session go only into a report that is answered; after an error they wait
// for the next one. Either way the page hears the held count, and held
// changes get a later send.
Answer close(const std::shared_ptr<AppHandle>& app, const Session& s, ChangeReport report,
             std::optional<std::string> error) {
    if (!error) {
        for (auto& d : s->take_dropped()) report.dropped.push_back(std::move(d));
    }
    pending::announce(*app, *s);
    if (report.queued > 0 || s->pending_count() > 0) pending::later(app, s);
    if (error) return std::unexpected(std::move(*error));
    return report.to_json();
}

void count_moved(rd::session::RidezSession& s, const Id& target,
                 const std::vector<rd::changes::Moved>& moved, ChangeReport& report) {
    for (const auto& m : moved) {
        const std::string& now_named = m.renamed ? *m.renamed : m.name;
        if (m.outcome.kind == rd::changes::Submitted::Kind::Done) {
            auto node = s.local(m.id);
            own_added(s, target, m.id, now_named, node && node->folder);
        }
        if (m.renamed) report.renamed.push_back({m.name, *m.renamed});
        report.add(m.outcome, ChangeKind::Move, m.name);
    }
}

}  // namespace

std::expected<rd::view::FolderView, std::string> folder(const std::shared_ptr<AppHandle>& app,
                                                        const std::optional<std::string>& id) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    std::optional<Id> which;
    if (id) {
        auto decoded = item(*id);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        which = *decoded;
    }
    auto view = (*s)->folder_view(which);
    if (!view) return std::unexpected(rd::api::explain(view.error()));
    return std::move(*view);
}

Answer trash_list(const std::shared_ptr<AppHandle>& app) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto entries = (*s)->trash_view();
    if (!entries) return std::unexpected(rd::api::explain(entries.error()));
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& e : *entries) out.push_back(e.to_json());
    return out;
}

Answer move_items(const std::shared_ptr<AppHandle>& app, const std::vector<std::string>& texts,
                  const std::optional<std::string>& target_text) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto into = target(**s, target_text);
    if (!into) return std::unexpected(std::move(into.error()));
    auto decoded = ids(texts);
    if (!decoded) return std::unexpected(std::move(decoded.error()));

    ChangeReport report;
    auto moved = (*s)->move_items(*decoded, *into);
    if (moved) {
        count_moved(**s, *into, *moved, report);
        return close(app, *s, std::move(report), std::nullopt);
    }
    auto& stopped = moved.error();
    const std::string why = rd::changes::explain(stopped.error);
    if (!stopped.began) return close(app, *s, std::move(report), why);
    // Items moved before the error stay moved: the page is told what was done
    // and which items did not move, rather than only that something failed.
    count_moved(**s, *into, stopped.moved, report);
    for (const auto& m : stopped.left) {
        if (m.renamed) report.renamed.push_back({m.name, *m.renamed});
        report.dropped.push_back({ChangeKind::Move, m.name, why});
    }
    return close(app, *s, std::move(report), std::nullopt);
}

Answer change(const std::shared_ptr<AppHandle>& app, std::string_view action,
              const std::vector<std::string>& texts) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    ChangeReport report;
    std::optional<std::string> error;
    for (const auto& text : texts) {
        auto id = item(text);
        if (!id) return std::unexpected(std::move(id.error()));
        const std::string name = name_of(**s, *id);
        if (action == "trash" || action == "restore") {
            const bool to_trash = action == "trash";
            auto outcome = (*s)->trash_item(*id, to_trash);
            if (!outcome) {
                error = rd::changes::explain(outcome.error());
                break;
            }
            report.add(*outcome, to_trash ? ChangeKind::Trash : ChangeKind::Restore, name);
        } else if (action == "delete") {
            auto gone = (*s)->delete_item(*id);
            if (!gone) {
                error = rd::changes::explain(gone.error());
                break;
            }
            ++report.done;
        } else {
            return refusal("common.unknown_action");
        }
    }
    return close(app, *s, std::move(report), std::move(error));
}

Answer rename(const std::shared_ptr<AppHandle>& app, std::string_view text, std::string_view name) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto id = item(text);
    if (!id) return std::unexpected(std::move(id.error()));
    const std::string was = name_of(**s, *id);
    auto outcome = (*s)->rename_item(*id, name);
    if (!outcome) return std::unexpected(rd::changes::explain(outcome.error()));
    ChangeReport report;
    report.add(*outcome, ChangeKind::Rename, was);
    return close(app, *s, std::move(report), std::nullopt);
}

Answer create_folder(const std::shared_ptr<AppHandle>& app,
                     const std::optional<std::string>& parent_text, std::string_view name) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto parent = target(**s, parent_text);
    if (!parent) return std::unexpected(std::move(parent.error()));
    auto made = (*s)->new_folder(*parent, name);
    if (!made) return std::unexpected(rd::changes::explain(made.error()));
    if (made->outcome.kind == rd::changes::Submitted::Kind::Done)
        own_added(**s, *parent, made->id, made->name, true);
    // A numbered name is no rename: the folder never had another.
    ChangeReport report;
    report.add(made->outcome, ChangeKind::CreateFolder, made->name);
    return close(app, *s, std::move(report), std::nullopt);
}

Answer empty_trash(const std::shared_ptr<AppHandle>& app, const std::vector<std::string>& texts) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto decoded = ids(texts);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    auto deleted = (*s)->empty_trash(*decoded);
    if (!deleted)
        return std::unexpected(rd::changes::explain(rd::changes::ChangeError(deleted.error())));
    return nlohmann::ordered_json(*deleted);
}

}  // namespace kovra_ridez::shell::commands
