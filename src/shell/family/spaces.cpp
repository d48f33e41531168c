/*
 * Opens the space a page's word names, hands the work to the space and member functions, and turns
 * the result into JSON or a text for the page. `open_space` gives the browsing, copying and moving
 * commands both session and space, and the first failing step ends a command with its text. After
 * the work comes the announcement: a plain "tree" event, or `changed` where family notices may be
 * pending. Notices to other people need facts that the work itself alters, so `leave` and
 * `move_in` collect recipients or names first and use them afterwards.
 */
#include "shell/family/spaces.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "changes/text.hpp"
#include "family/error.hpp"
#include "notify/events.hpp"
#include "notify/targets.hpp"
#include "session/session.hpp"
#include "share/overview.hpp"
#include "share/refresh.hpp"
#include "share/shares.hpp"
#include "shell/commands/versions.hpp"
#include "shell/shell.hpp"
#include "spaces/authors.hpp"
#include "spaces/change.hpp"
#include "spaces/folder.hpp"
#include "spaces/leave.hpp"
#include "spaces/open.hpp"
#include "spaces/space.hpp"
#include "spaces/transfer.hpp"

namespace kovra_ridez::shell::family {

namespace rd = ridez_desktop;
namespace space = rd::family::space;
namespace notify = rd::notify;
using rd::family::FamilyError;
using Json = nlohmann::ordered_json;

namespace {

// The opened space the word names, after the session.
struct Opened {
    Session session;
    space::Space space;
};

// The session is checked before the word, so a signed-out caller gets the sign-in refusal even
// when the word is wrong too.
std::expected<Opened, std::string> open_space(const std::shared_ptr<AppHandle>& app,
                                              std::string_view word) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto opened = space::named(**s, word);
    if (!opened) return std::unexpected(text(opened.error()));
    return Opened{std::move(*s), std::move(*opened)};
}

// An optional id of the page: none stays none.
std::expected<std::optional<Id>, std::string> maybe_item(const std::optional<std::string>& text) {
    // Success with an empty optional, distinct from a failure: callers test the outer result
    // first. The parameter hides the function `text` here, and `item` already returns a page text.
    if (!text) return std::optional<Id>();
    auto id = item(*text);
    if (!id) return std::unexpected(std::move(id.error()));
    return std::optional<Id>(*id);
}

// A report that came back is an answer even if it lists dropped items; only a failed call becomes
// an error text.
Answer report_answer(const rd::family::FamilyResult<space::TransferReport>& report) {
    if (!report) return std::unexpected(text(report.error()));
    return report->to_json();
}

// With a tree the notice goes through it; without one, `folder` fills both id arguments of
// `own_added`. Either way the change is reported as Added.
void tell_added(rd::session::RidezSession& session, const space::Space& opened, const Id& folder,
                std::string_view name, notify::sender::ItemClass kind) {
    if (opened.tree)
        notify::shared_added(session, *opened.tree, folder, name, kind,
                             notify::sender::Change::Added);
    else
        notify::own_added(session, folder, folder, name, kind, notify::sender::Change::Added);
}

}  // namespace

// ---- leaving ------------------------------------------------------------------------

Answer leave_view(const std::shared_ptr<AppHandle>& app) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto view = rd::family::member::leave_view(**s);
    if (!view) return std::unexpected(text(view.error()));
    return view->to_json();
}

Answer copy_own(const std::shared_ptr<AppHandle>& app, bool album, bool folder) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto copied = rd::family::member::copy_own(**s, copying(app), album, folder);
    if (!copied) return std::unexpected(text(copied.error()));
    (void)app->emit("tree", nullptr);
    return Json(*copied);
}

// Describes the hosted spaces as they stand now, so it must run before the account leaves; `leave`
// keeps the result for the notices it sends later.
std::vector<Closing> hosted_closing(rd::session::RidezSession& session) {
    std::vector<Closing> out;
    const auto drive = [&session](const Id& id) -> std::optional<kovra_ridez_core::feed::LocalNode> {
        auto node = session.local(id);
        if (!node) return std::nullopt;
        return std::move(*node);
    };
    for (const auto& kept : session.shares().all()) {
        if (!kept.chosen || kept.role != "owner" || kept.ended()) continue;
        auto state = rd::share::chain(session.api(), session.shares(), kept.id);
        // A chain that fails leaves out just that share; the others are still listed.
        if (!state) continue;
        Closing closing;
        closing.share = kept.id;
        // A share whose family data names "album" gives 1; one naming another space, or with no
        // family data at all, gives 2.
        closing.kind = kept.family && kept.family->space == "album" ? 1 : 2;
        closing.name = rd::share::root_of(session.shares(), drive, kept).name.value_or("");
        for (const auto& m : state->members) closing.members.push_back({m.account, m.key});
        out.push_back(std::move(closing));
    }
    return out;
}

Answer leave(const std::shared_ptr<AppHandle>& app, bool album, bool folder) {
    auto s = session(app);
    if (!s) return std::unexpected(std::move(s.error()));
    auto progress = copying(app);
    // Who to tell is read before the chains change.
    auto people = notify::family_people(**s);
    auto closing = hosted_closing(**s);

    auto left = rd::family::member::leave(**s, progress, album, folder);
    if (!left) return std::unexpected(text(left.error()));
    changed(*app, **s);
    // Without the family's people nobody is told, not even of the spaces.
    if (people) {
        // The task may run after this function has returned, so it owns the people and closings by
        // move and holds the session through a copy of the pointer.
        background(app, *s,
                   [people = std::move(*people), closing = std::move(closing)](
                       rd::session::RidezSession& session) {
                       // The membership notice goes out first, then one for each closing space.
                       // Results are dropped, so a failed send does not keep the later ones back.
                       const auto& [family, recipients] = people;
                       (void)notify::tell_membership(session, recipients, family, false);
                       for (const Closing& c : closing)
                           (void)notify::tell_closing(session, c.members, c.share, family, c.kind,
                                                      c.name);
                   });
    }
    return Json(nullptr);
}

// ---- browsing and changing ------------------------------------------------------------

std::expected<std::string, std::string> space_folder(const std::shared_ptr<AppHandle>& app,
                                                     std::string_view word,
                                                     const std::optional<std::string>& folder) {
    auto opened = open_space(app, word);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto& [s, sp] = *opened;
    auto id = maybe_item(folder);
    if (!id) return std::unexpected(std::move(id.error()));
    // A failed look-up only leaves adders out; later calls take the rest.
    (void)rd::family::authors::fill_signed(*s, sp, *id);
    auto listed = space::folder(*s, word, sp, *id);
    if (!listed) return std::unexpected(text(FamilyError(std::move(listed.error()))));
    std::string out;
    // Writing straight into `out` is tried first; if that returns false, the listing is dumped
    // compactly from its JSON form instead.
    if (listed->write_json(out)) return out;
    // The `replace` handler puts U+FFFD in place of invalid UTF-8, where the library's default
    // handler would throw on such a name.
    return listed->to_json().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Answer space_info(const std::shared_ptr<AppHandle>& app, std::string_view word,
                  std::string_view id_text) {
    auto opened = open_space(app, word);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto id = item(id_text);
    if (!id) return std::unexpected(std::move(id.error()));
    auto info = space::item_info(*opened->session, opened->space, *id);
    if (!info) return std::unexpected(text(info.error()));
    return info->to_json();
}

// The space, the parent and the whole id list are read before anything changes, so one bad id
// refuses the request with nothing done and no event sent.
Answer space_change(const std::shared_ptr<AppHandle>& app, std::string_view word,
                    std::string_view action, const std::vector<std::string>& id_texts,
                    const std::optional<std::string>& parent_text,
                    const std::optional<std::string>& name) {
    auto opened = open_space(app, word);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto& [s, sp] = *opened;
    auto parent = maybe_item(parent_text);
    if (!parent) return std::unexpected(std::move(parent.error()));
    auto list = ids(id_texts);
    if (!list) return std::unexpected(std::move(list.error()));

    const std::string_view asked = name ? std::string_view(*name) : std::string_view();
    auto done = space::change(*s, sp, action, *list, *parent, asked);
    // Only a new folder is announced to others here. With no parent given, `value_or` makes the
    // space's root the folder named in the notice.
    if (done && action == "folder") {
        // The name as asked for, not the free one it may have been given.
        tell_added(*s, sp, parent->value_or(sp.root), kovra_ridez_core::changes::text::trim(asked),
                   notify::sender::ItemClass::Folder);
    }
    (void)app->emit("tree", nullptr);
    if (done) return Json(nullptr);
    // A core error on "folder" or "rename" is worded as a bad name; the same error on another
    // action keeps its own text. `api()` can be null, so it is tested before use.
    const auto* api = done.error().api();
    if (api && api->is<rd::api::ApiError::Core>() && (action == "folder" || action == "rename"))
        return refused("api.bad_name");
    return std::unexpected(text(done.error()));
}

Answer space_trash(const std::shared_ptr<AppHandle>& app, std::string_view word) {
    auto opened = open_space(app, word);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto entries = space::trash(*opened->session, opened->space);
    if (!entries) return std::unexpected(text(FamilyError(std::move(entries.error()))));
    // Started as an array so that an empty trash answers `[]`; a default `Json` would stay `null`
    // when nothing is pushed.
    Json out = Json::array();
    for (const auto& e : *entries) out.push_back(e.to_json());
    return out;
}

// ---- copies and moves --------------------------------------------------------------

std::function<void(std::uint64_t, std::uint64_t)> copying(const std::shared_ptr<AppHandle>& app) {
    auto shell = app->shell();
    if (!shell) return [](std::uint64_t, std::uint64_t) {};
    // A second back: the first report always goes out.
    auto throttle = std::make_shared<commands::VersionProgress>(app, *shell->env->clock,
                                                                "family-copy", 1000);
    // `std::function` needs a copyable target, so the throttle sits behind a shared pointer and
    // all copies of the callback count against one interval.
    return [throttle](std::uint64_t done, std::uint64_t total) { (*throttle)(done, total); };
}

Answer copy_out(const std::shared_ptr<AppHandle>& app, std::string_view word,
                const std::vector<std::string>& id_texts) {
    auto opened = open_space(app, word);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto progress = copying(app);
    auto list = ids(id_texts);
    if (!list) return std::unexpected(std::move(list.error()));
    auto report = space::copy_out(*opened->session, opened->space, *list, progress);
    (void)app->emit("tree", nullptr);
    return report_answer(report);
}

Answer move_out(const std::shared_ptr<AppHandle>& app, std::string_view word,
                const std::vector<std::string>& id_texts) {
    auto opened = open_space(app, word);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto list = ids(id_texts);
    if (!list) return std::unexpected(std::move(list.error()));
    auto report = space::move_out(*opened->session, opened->space, *list);
    // Runs for a failed report too, so the page hears of the attempt and pending notices are taken
    // before the answer is worded.
    changed(*app, *opened->session);
    return report_answer(report);
}

Answer move_in(const std::shared_ptr<AppHandle>& app, std::string_view word,
               const std::vector<std::string>& id_texts,
               const std::optional<std::string>& target_text) {
    auto opened = open_space(app, word);
    if (!opened) return std::unexpected(std::move(opened.error()));
    auto& [s, sp] = *opened;
    auto target = maybe_item(target_text);
    if (!target) return std::unexpected(std::move(target.error()));
    auto list = ids(id_texts);
    if (!list) return std::unexpected(std::move(list.error()));

    // Names and kinds are read before the move, while the ids still stand for items of the own
    // drive. An id with no local node adds no entry, so `items` can be shorter than `list`.
    std::vector<MovedItem> items;
    for (const Id& id : *list)
        if (auto node = s->local(id)) items.push_back({node->metadata.name, node->folder});

    auto report = space::move_in(*s, sp, *list, *target);
    // Without a report there is no count of what moved, so nobody is notified, but the page still
    // gets its events below.
    if (report) tell_moved_in(*s, sp, *target, items, *report);
    changed(*app, *s);
    return report_answer(report);
}

void tell_moved_in(rd::session::RidezSession& session, const space::Space& opened,
                   const std::optional<Id>& target, const std::vector<MovedItem>& items,
                   const space::TransferReport& report) {
    const Id folder = target.value_or(opened.root);
    // Counts items told, not items seen. With A, B, C and D asked for, B dropped and `done` at 2:
    // A is told (1), B is skipped without counting, C is told (2), and the loop stops at D.
    std::uint64_t told = 0;
    for (const MovedItem& moved : items) {
        if (told >= report.done) break;
        const bool dropped = std::any_of(report.dropped.begin(), report.dropped.end(),
                                         [&](const auto& d) { return d.first == moved.name; });
        if (dropped) continue;
        const auto kind = moved.folder ? notify::sender::ItemClass::Folder
                                       : notify::targets::file_kind(moved.name);
        tell_added(session, opened, folder, moved.name, kind);
        ++told;
    }
}

}  // namespace kovra_ridez::shell::family
