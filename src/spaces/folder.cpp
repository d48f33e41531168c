/*
 * Answers what the page asks about an opened family space: a folder's listing, the trash, one
 * item's details, and smaller lookups of nodes, names and copy targets. Most reads branch on
 * `space.tree`: when it is set the shared tree gives the answer, otherwise the session's own index
 * does, with `space.root` as the boundary. Listings are built in two passes: the rows come first,
 * then `mark_entry` overwrites their person and device fields with the adder's, so it has to run
 * last. Item details combine the node, its adder and its version list, and the role and the
 * signers of those versions decide what the page may offer.
 */
#include "spaces/folder.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "b64/b64.hpp"
#include "family/families.hpp"
#include "family/records.hpp"
#include "family/view.hpp"
#include "family_space.hpp"
#include "i18n/i18n.hpp"
#include "json/strict.hpp"
#include "origin.hpp"
#include "roots.hpp"
#include "session/session.hpp"
#include "share/invite.hpp"
#include "share/membership.hpp"
#include "share/shares.hpp"
#include "share/tree.hpp"
#include "share/versions.hpp"
#include "share/view.hpp"
#include "spaces/authors.hpp"
#include "spaces/records.hpp"
#include "versions/history.hpp"

namespace ridez_desktop::family::space {

namespace core = kovra_ridez_core;
using api::ApiError;
using api::ApiResult;

namespace {

// An absent value becomes an explicit null, so the key stays in the object and the page sees the
// same set of keys each time.
nlohmann::ordered_json or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

std::optional<core::Bytes> bytes_of(const nlohmann::ordered_json& record) {
    auto text = json::write(record);
    if (!text) return std::nullopt;
    return core::Bytes(text->begin(), text->end());
}

ApiError not_found_error() { return ApiError::http(404, std::string("not_found")); }

// The role as the item rules read it: hosting (owner, old) may do what the
// host does, a member only with its own items, a leaving member nothing.
std::uint8_t policy(SpaceRole role) {
    switch (role) {
        case SpaceRole::Owner:
        case SpaceRole::Old:
            return 0;
        case SpaceRole::Member:
            return 1;
        case SpaceRole::Leaving:
            return 2;
    }
    // Reached only by a value outside the enumerators, which then gets the leaving member's
    // number, the one with no rights.
    return 2;
}
// Action numbers that `item_info` hands to `allows`; they have to agree with the numbering that
// function reads.
constexpr std::uint8_t move_out_action = 5;
constexpr std::uint8_t copy_action = 6;

// The listing of a folder of a space in the own drive, crumbs from the
// space's root down.
ApiResult<view::FolderView> own_folder(session::RidezSession& session, const Space& space,
                                       const std::optional<Id>& folder) {
    const Id listed = folder.value_or(space.root);
    auto listing =
        session.with_index([&](const index::Index& index) -> ApiResult<view::FolderView> {
            // The path runs from the top of the drive down to the listed node itself, so its last
            // step is the folder being listed.
            const auto path = index.path(listed);
            if (!path) return std::unexpected(not_found_error());
            // This is the boundary of the space. With a path of drive root, A, space root, B the
            // search stops at the space root and the crumbs become space root, B; for a folder
            // elsewhere in the drive it finds nothing. The trash check that follows treats an
            // unknown trash state as trashed.
            const auto top = std::find_if(path->begin(), path->end(),
                                          [&](const auto& step) { return step.id == space.root; });
            if (top == path->end()) return std::unexpected(not_found_error());
            // The walk covers the folders above the space's root too: a space
            // under a trashed folder is in the trash.
            if (index.trash_state(listed).value_or(true)) return std::unexpected(not_found_error());
            // A file has a path too, so it passes the checks above and has to be turned away here.
            if (!path->back().folder) return std::unexpected(not_found_error());

            view::FolderView out;
            out.id = b64::encode(listed);
            for (auto step = top; step != path->end(); ++step) {
                // The root's crumb stays without a name, and so does a folder whose node the index
                // does not hold; the crumb itself is still listed, so the depth of the path stays
                // right.
                view::Crumb crumb{b64::encode(step->id), std::nullopt};
                if (step->id != space.root)
                    if (auto node = index.local(step->id)) crumb.name = std::move(node->metadata.name);
                out.path.push_back(std::move(crumb));
            }
            for (const auto& child : index.children(listed))
                if (!child.trashed) out.entries.push_back(session.entry(child, index));
            view::sort(out.entries);
            return out;
        });
    // Two layers of result: the outer one fails when the index could not be read, the inner one
    // carries the lambda's own 404 or the finished listing.
    if (!listing) return std::unexpected(std::move(listing.error()));
    return std::move(*listing);
}

// The book comes in by reference, and callers keep it in a local next to the viewer for as long as
// the viewer is in use.
share::Viewer viewer_of(session::RidezSession& session, share::BookAccess& book) {
    share::Viewer viewer{book, session.context().username, {}};
    viewer.device_key = session.connection().device().signing.public_key();
    return viewer;
}

// The node as the index of the space's tree holds it; none on a broken lock.
std::optional<LocalNode> held_node(session::RidezSession& session, const Space& space,
                                   const Id& id) {
    // The outer optional or result tells whether the index could be read, the inner one whether it
    // holds the node. Both kinds of absence fold into none, since the caller only loses the device
    // kind by it.
    if (space.tree) {
        auto node = space.tree->with_index([&](index::Index& index) { return index.local(id); });
        return node ? std::move(*node) : std::nullopt;
    }
    auto node = session.with_index([&](index::Index& index) { return index.local(id); });
    return node ? std::move(*node) : std::nullopt;
}

// Who made the node's last change, this account left out in the own drive.
std::optional<core::origin::SharedOrigin> origin_of(session::RidezSession& session,
                                                    const Space& space, const LocalNode& node,
                                                    const Checked& checked) {
    // A shared tree resolves the change by itself. In the own drive the answer comes from the
    // checked state of the space's share, so a space without a share, or one whose state is not
    // among the checked ones, has no origin.
    if (space.tree) return space.tree->change_origin(node.changed_by);
    if (!space.share) return std::nullopt;
    const auto state = std::find_if(checked.space_states.begin(), checked.space_states.end(),
                                    [&](const auto& held) { return held.first == *space.share; });
    if (state == checked.space_states.end()) return std::nullopt;
    auto origin =
        core::origin::shared_change_origin(state->second, checked.member_cards, node.changed_by);
    // As a result, items this account last changed in its own drive get no device kind in the
    // listing, while the tree branch above does return this account.
    if (origin && origin->account == session.context().id) return std::nullopt;
    return origin;
}

// The adder's name as the page shows it, with its checked mark.
std::pair<std::string, bool> adder_name(session::RidezSession& session, const Space& space,
                                        const Id& author) {
    // The own name comes straight from the session and counts as checked without a lookup.
    if (author == session.context().id) return {session.context().username, true};
    Name name = authors::name_in(session, space, author);
    // The generic word is not a name anyone claimed, so it is returned as checked and the page
    // shows no doubt about it.
    if (!name.name) return {std::string(i18n::t("family.someone")), true};
    return {std::move(*name.name), name.checked};
}

void mark_entry(session::RidezSession& session, const Space& space, const Checked& checked,
                view::Entry& entry, std::vector<std::string>& mine) {
    // An entry whose id does not decode keeps the fields it came with and never gets into `mine`.
    const auto id = b64::id(entry.id);
    if (!id) return;
    // A broken lock leaves the adder unknown; the listing goes on.
    const auto added = authors::added_by(session, space, *id);
    const std::optional<Id> author = added ? *added : std::nullopt;

    // The device kind belongs to the last change, while the row names the adder, so it is kept
    // only when both are the same account. If A added a file and B changed it last, the row shows
    // A and no device kind; otherwise B's device would appear beside A's name.
    std::optional<std::string> kind;
    if (auto node = held_node(session, space, *id)) {
        const auto origin = origin_of(session, space, *node, checked);
        if (origin && author && origin->account == *author && origin->label &&
            !origin->label->empty())
            kind = origin->label;
    }
    // Cleared ahead of the early return below, so a row with an unknown adder does not keep a
    // device from the listing either.
    entry.device = std::nullopt;
    entry.removed_device = false;
    if (!author) {
        entry.person = std::nullopt;
        entry.person_checked = false;
        entry.device_kind = std::nullopt;
        return;
    }
    auto [name, name_checked] = adder_name(session, space, *author);
    entry.person = std::move(name);
    entry.person_checked = name_checked;
    entry.device_kind = std::move(kind);
    // The adder is compared first, so the look through the item's contents runs only for items
    // this account added. A folder added here that holds another member's file stays out of
    // `mine`.
    if (*author == session.context().id && authors::all_mine(session, space, *id))
        mine.push_back(entry.id);
}

// The kept family record's owner, by name; none without a record.
std::optional<std::string> family_owner_name(session::RidezSession& session) {
    const auto answer = session.families().answer();
    if (!answer || !answer->family) return std::nullopt;
    return family::name(session, answer->family->owner).name;
}

}  // namespace

// The keys keep the order in which they are set, and `put_into` adds the listing's keys between
// "writes" and "mine". `write_json` has to follow the same order and the same keys, so change both
// together.
nlohmann::ordered_json SpaceFolder::to_json() const {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["space"] = space;
    o["role"] = role;
    o["share"] = or_null(share);
    o["ownerName"] = or_null(owner_name);
    o["people"] = people;
    o["writes"] = writes;
    view.put_into(o);
    o["mine"] = mine;
    return o;
}

std::optional<core::Bytes> SpaceFolder::body() const { return bytes_of(to_json()); }

bool SpaceFolder::write_json(std::string& out) const {
    nlohmann::ordered_json head = nlohmann::ordered_json::object();
    head["space"] = space;
    head["role"] = role;
    head["share"] = or_null(share);
    head["ownerName"] = or_null(owner_name);
    head["people"] = people;
    head["writes"] = writes;
    // Both texts that can fail are made before `out` is touched; this is what keeps `out`
    // unchanged when the result is false.
    auto head_text = json::write(head);
    auto mine_text = json::write(nlohmann::ordered_json(mine));
    if (!head_text || !mine_text) return false;
    std::string listing;
    view.write_json(listing);
    // The listing's own object joins the head's: "id", "path", "entries".
    if (listing.size() < 2) return false;
    // Three objects are spliced into one by cutting braces: {"space":"a"} loses its last
    // character, a comma follows, {"id":"b"} loses its first and last, and "mine" closes the
    // whole, giving {"space":"a","id":"b","mine":[]}.
    out.append(*head_text, 0, head_text->size() - 1);
    out += ',';
    out.append(listing, 1, listing.size() - 2);
    out += ",\"mine\":";
    out += *mine_text;
    out += '}';
    return true;
}

nlohmann::ordered_json ItemInfo::to_json() const {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["id"] = id;
    o["name"] = name;
    o["folder"] = folder;
    o["size"] = size;
    o["addedBy"] = or_null(added_by);
    o["addedByChecked"] = added_by_checked;
    o["addedByMe"] = added_by_me;
    o["deviceKind"] = or_null(device_kind);
    o["device"] = or_null(device);
    o["addedMs"] = or_null(added_ms);
    o["verified"] = verified;
    o["canTrash"] = can_trash;
    o["canMoveOut"] = can_move_out;
    o["canCopy"] = can_copy;
    o["ownerName"] = or_null(owner_name);
    return o;
}

std::optional<core::Bytes> ItemInfo::body() const { return bytes_of(to_json()); }

ApiResult<SpaceFolder> folder(session::RidezSession& session, std::string_view word,
                              const Space& space, const std::optional<Id>& folder) {
    // The book and the viewer live only inside this lambda; the listing it returns is all that the
    // rest of the function uses.
    ApiResult<view::FolderView> listed = [&]() -> ApiResult<view::FolderView> {
        if (!space.tree) return own_folder(session, space, folder);
        share::BookAccess book = share::book_access(session);
        share::Viewer viewer = viewer_of(session, book);
        return share::folder(*space.tree, viewer, folder);
    }();
    if (!listed) return std::unexpected(std::move(listed.error()));

    SpaceFolder out;
    out.space = std::string(word);
    out.role = std::string(space::word(space.role));
    out.share = space.share ? std::optional(b64::encode(*space.share)) : std::nullopt;
    // A leaving member is the only role that cannot write; an old space still takes writes.
    out.writes = space.role != SpaceRole::Leaving;
    out.view = std::move(*listed);

    // Fetched once for the whole listing, so all rows are judged by the same checked states. With
    // a shared tree it stays empty, because `origin_of` then returns before reading it.
    const Checked checked = space.tree ? Checked{} : session.families().checked();
    for (view::Entry& entry : out.view.entries) mark_entry(session, space, checked, entry, out.mine);

    // The share's own record is consulted only for a chosen space that has a share; in other cases
    // the family's record answers below.
    const auto kept = space.chosen && space.share ? session.shares().share(*space.share)
                                                  : std::nullopt;
    // The role is tested before the kept share, so an old space names this account as its owner
    // and counts no people, whatever record is kept.
    if (space.role == SpaceRole::Old) {
        out.owner_name = session.context().username;
        out.people = 0;
    } else if (kept) {
        out.owner_name = family::name(session, kept->owner_uuid).name;
        // The member count is widened to 64 bits before the one is added, so a full count cannot
        // wrap. A count of 3 gives 4 people.
        out.people = std::uint64_t{kept->member_count} + 1;
    } else {
        out.owner_name = family_owner_name(session);
        out.people = family::view(session).people;
    }
    return out;
}

ApiResult<std::vector<view::Entry>> trash(session::RidezSession& session, const Space& space) {
    auto rows = [&]() -> ApiResult<std::vector<view::Entry>> {
        if (space.tree) {
            share::BookAccess book = share::book_access(session);
            share::Viewer viewer = viewer_of(session, book);
            return share::trash_view(*space.tree, viewer);
        }
        return session.with_index([&](const index::Index& index) {
            std::vector<view::Entry> out;
            // Asking below the space's root keeps the rest of the drive's trash out of the answer.
            for (const auto& node : index.trash_under(space.root))
                out.push_back(session.entry(node, index));
            return out;
        });
    }();
    if (!rows) return std::unexpected(std::move(rows.error()));
    // A trashed row names who added the item, as the folder does, not who
    // trashed it: the page offers deleting for good by that.
    const Checked checked = space.tree ? Checked{} : session.families().checked();
    // `mark_entry` needs a list to fill, but a trash answer has no "mine", so this one is dropped.
    std::vector<std::string> mine;
    for (view::Entry& entry : *rows) mark_entry(session, space, checked, entry, mine);
    // The comparison must stay strict: with >= two rows of equal time would each come before the
    // other, which the sort does not allow. Times 5, 9, 5 come out as 9, then the two fives in
    // their former order.
    std::stable_sort(rows->begin(), rows->end(), [](const view::Entry& a, const view::Entry& b) {
        return a.modified_ms > b.modified_ms;
    });
    return std::move(*rows);
}

ApiResult<LocalNode> node_in(session::RidezSession& session, const Space& space, const Id& node,
                             bool root_allowed) {
    // The root is refused before anything is read, so operations on single items cannot reach the
    // space's own folder.
    if (!root_allowed && node == space.root) return std::unexpected(not_found_error());
    // Being found in the shared tree is what makes a node part of the space here, so no path check
    // is needed.
    if (space.tree) return space.tree->node(node);
    auto inside = session.with_index([&](const index::Index& index) {
        // The path includes the node itself, so an allowed root passes this test. Unlike in
        // `own_folder`, the trash state plays no part, because trashed nodes are looked up here
        // too.
        const auto path = index.path(node);
        return path && std::any_of(path->begin(), path->end(),
                                   [&](const auto& step) { return step.id == space.root; });
    });
    if (!inside) return std::unexpected(std::move(inside.error()));
    if (!*inside) return std::unexpected(not_found_error());
    return session.local(node);
}

ApiResult<std::vector<std::string>> names_in(session::RidezSession& session, const Space& space,
                                             const Id& folder) {
    // Neither branch checks here that the folder lies in the space; in the own drive the children
    // of the given id are listed as they are. A caller that needs that certainty gets it from
    // `node_in` first.
    if (space.tree) return share::names_in(*space.tree, folder);
    return session.with_index([&](const index::Index& index) {
        std::vector<std::string> names;
        for (const auto& child : index.children(folder))
            if (!child.trashed) names.push_back(child.metadata.name);
        return names;
    });
}

ApiResult<Id> own_root(session::RidezSession& session, SpaceKind kind) {
    auto roots = session.roots();
    if (!roots) return std::unexpected(std::move(roots.error()));
    using core::roots::Root;
    // An album without a chosen Photos root falls through to the Ridez root; other kinds do not
    // look at Photos.
    if (kind == SpaceKind::Album)
        if (const auto& photos = (*roots)[Root::Photos].chosen) return *photos;
    if (const auto& ridez = (*roots)[Root::Ridez].chosen) return *ridez;
    return std::unexpected(ApiError::unexpected());
}

namespace {

// The last version of an item's list that verified, as the details read it.
struct LastVersion {
    bool mine = false;  // made by this account
    std::optional<std::string> device_kind;
    std::optional<std::string> device;  // this account's other device
    std::optional<std::uint64_t> at_ms;
};

// What a walk over a file's version list found. A version that fails its check clears `verified`
// but does not stop the walk, so `last` and `signers` can be filled while `verified` is false.
struct VersionFacts {
    bool verified = true;  // every listed version verified
    // One account for each shared version that verified, in list order and with repeats;
    // `own_versions` leaves it empty.
    std::vector<Id> signers;
    std::optional<LastVersion> last;
};

ApiResult<VersionFacts> shared_versions(session::RidezSession& session, share::MemberTree& tree,
                                        const Id& node) {
    const std::string path = tree.base() + "/nodes/" + b64::encode(node) + "/versions";
    auto reply = session.api().send("GET", path, {}, api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto answer = wire::answer<ListAnswer>(*reply);
    if (!answer) return std::unexpected(std::move(answer.error()));

    // Taken once before the loop; each version's manifest is then checked against the same
    // membership steps.
    const auto steps = share::membership_steps(session.shares(), session.api(), tree.share_id());
    const Id me = session.context().id;
    const Id here = session.connection().device().id;
    VersionFacts facts;
    // An empty list proves nothing about the file, so it counts as not verified.
    facts.verified = !answer->versions.empty();
    for (const auto& listed : answer->versions) {
        const auto version = b64::id(listed.id);
        if (!version) {
            facts.verified = false;
            continue;
        }
        // A failed check skips the version instead of ending the read. If the second of three
        // versions fails, `verified` is false, `signers` has two accounts and `last` describes the
        // third.
        auto checked = share::verified_manifest(tree, steps, node, *version, listed.manifest);
        if (!checked) {
            facts.verified = false;
            continue;
        }
        const auto& origin = checked->origin;
        facts.signers.push_back(origin.account);
        LastVersion last;
        last.mine = origin.account == me;
        last.at_ms = checked->manifest.created_ms;
        // An empty label is treated like a missing one, so the page gets null rather than an empty
        // text.
        if (origin.label && !origin.label->empty()) {
            last.device_kind = origin.label;
            // The device is named only when it is this account's and not the one in use. An
            // unknown device cannot be matched to this one, so its label is shown.
            if (last.mine && !(origin.device_known && origin.device == here))
                last.device = origin.label;
        }
        // Overwritten on each verified version, so the one nearest the end of the list wins.
        facts.last = std::move(last);
    }
    return facts;
}

ApiResult<VersionFacts> own_versions(session::RidezSession& session, const Id& node) {
    auto rows = versions::list(session, node);
    if (!rows) return std::unexpected(std::move(rows.error()));
    VersionFacts facts;
    // The same rule as for shared versions: without any version there is nothing verified.
    facts.verified = !rows->empty();
    for (const auto& row : *rows) {
        if (!row.verified) {
            facts.verified = false;
            continue;
        }
        LastVersion last;
        // A version vouched for by a share names its member; the own ones name nobody.
        last.mine = !row.person;
        last.device_kind = row.device_kind;
        if (last.mine && !row.this_device) last.device = row.device;
        last.at_ms = row.changed_at_ms;
        facts.last = std::move(last);
    }
    return facts;
}

}  // namespace

FamilyResult<ItemInfo> item_info(session::RidezSession& session, const Space& space,
                                 const Id& node) {
    // Runs before the version request, so the space's root or a node outside the space is answered
    // without asking the server.
    auto local = node_in(session, space, node, false);
    if (!local) return std::unexpected(std::move(local.error()));
    const Id me = session.context().id;

    ItemInfo info;
    info.id = b64::encode(node);
    info.name = local->metadata.name;
    info.folder = local->folder;
    info.size = local->metadata.size;

    // A failure ends the whole request here, whereas in a listing it only leaves one row without
    // its adder.
    auto added = authors::added_by(session, space, node);
    if (!added) return std::unexpected(std::move(added.error()));
    std::optional<Id> author = *added;
    // When the adder of a file is not known, its first signer takes the place. A folder has no
    // versions to look at, so its adder stays unknown.
    if (!author && !local->folder) {
        auto found = authors::signed_first(session, space, node);
        if (!found) return std::unexpected(std::move(found.error()));
        author = *found;
    }

    VersionFacts facts;
    if (!local->folder) {
        auto listed = space.tree ? shared_versions(session, *space.tree, node)
                                 : own_versions(session, node);
        if (!listed) return std::unexpected(std::move(listed.error()));
        facts = std::move(*listed);
    }
    // A folder has no versions that could fail, so it is reported as verified.
    info.verified = local->folder || facts.verified;
    // The last verified version counts only when it fits the adder: made
    // here exactly when this account added the item.
    if (facts.last && facts.last->mine == (author == me)) {
        // The test above only tells this account from everyone else, and an unknown adder counts
        // as someone else. If this account added the file and another member made the last
        // version, it compares false with true, and device and time stay null.
        info.device_kind = facts.last->device_kind;
        info.device = facts.last->device;
        info.added_ms = facts.last->at_ms;
    }

    if (author) {
        auto [name, checked] = adder_name(session, space, *author);
        info.added_by = std::move(name);
        info.added_by_checked = checked;
        info.added_by_me = *author == me;
    }
    info.can_trash = authors::may_trash(session, space, node);
    const std::uint8_t rule = policy(space.role);
    // Moving out depends on who signed the versions, so the signers are passed along, and folders
    // are excluded outright. Copying is decided by the role without any signers.
    info.can_move_out =
        !local->folder && core::family_space::allows(rule, move_out_action, me, facts.signers);
    info.can_copy = core::family_space::allows(rule, copy_action, me, {});

    info.owner_name = family_owner_name(session);
    // Only a fallback: a kept family record names its owner first, and an old space without one
    // names this account.
    if (!info.owner_name && space.role == SpaceRole::Old) info.owner_name = session.context().username;
    return info;
}

}  // namespace ridez_desktop::family::space
