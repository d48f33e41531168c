/*
 * Works out who added an item of a family space, and settles from that who may trash it and which
 * files are this account's own. Lookups start at the index of the tree that holds the space;
 * added_by stops there, while signed_first goes on to the server, verifies manifests and writes
 * the signer it finds back into the index. all_mine and own_files build on added_by.
 * relist_authors walks the space to note the authors the server names, and once index.authors_seen
 * is set, fill_signed has nothing left to do.
 */
#include "spaces/authors.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "api/ridez_api.hpp"
#include "b64/b64.hpp"
#include "download/check.hpp"
#include "family/records.hpp"
#include "index/index.hpp"
#include "session/session.hpp"
#include "share/tree.hpp"
#include "share/versions.hpp"
#include "share/wire.hpp"

namespace ridez_desktop::family::authors {

namespace {

using kovra_ridez_core::IdHash;
using kovra_ridez_core::feed::LocalNode;

// Files without an author handled per call of `fill_signed`.
constexpr std::size_t fill_limit = 20;
// Folders listed per space by one relisting, and children per request.
constexpr std::uint64_t relist_folders = 100000;
// Held as text because it goes straight into the query string of the children request.
constexpr std::string_view relist_page = "500";

// One short step on the index of the tree that holds the space: the own
// drive's index, or the shared tree's. A broken lock gives "common.lock".
template <class F>
auto on_index(session::RidezSession& session, const space::Space& space, F&& f)
    -> api::ApiResult<std::invoke_result_t<F, index::Index&>> {
    // Both branches wrap the callback's own value in an ApiResult, so a caller tests the outer
    // result for the lock before it reads the inner value.
    if (space.tree) return space.tree->with_index(std::forward<F>(f));
    return session.with_index(std::forward<F>(f));
}

// The account that hosts the space's tree.
Id host(session::RidezSession& session, const space::Space& space) {
    // Without a verified record the space counts as hosted by this account.
    return space.verified ? space.verified->owner : session.context().id;
}

// The index written as it stands; a failure gives its text.
api::ApiResult<void> persist(session::RidezSession& session, const space::Space& space) {
    // Two failures can nest here: the outer result says the index was not reached, the inner one
    // that the write itself failed.
    auto written = on_index(session, space, [](index::Index& index) { return index.persist(); });
    if (!written) return std::unexpected(std::move(written.error()));
    if (!*written) return std::unexpected(api::ApiError::message(std::move(written->error())));
    return {};
}

// The author of one listed version when its manifest verifies for the node.
std::optional<Id> verified_author(session::RidezSession& session, const space::Space& space,
                                  const Id& node, const Id& version, const Listed& listed) {
    // The kind of tree picks both the check and the field that names the signer: origin.account
    // for a shared tree, account_id for the own drive.
    if (space.tree) {
        auto checked = share::verified_manifest(*space.tree, session, node, version, listed.manifest);
        if (!checked) return std::nullopt;
        return checked->origin.account;
    }
    // The view borrows the text inside listed, which outlives the call below.
    std::optional<std::string_view> share;
    if (listed.share) share = *listed.share;
    auto checked = download::verified_manifest(session, node, version, listed.manifest, share);
    if (!checked) return std::nullopt;
    return checked->account_id;
}

// Lists one space's folders depth first and notes the authors page by page.
// False when a request fails or a page does not read.
bool relist_walk(session::RidezSession& session, const space::Space& space) {
    const std::string base = space.tree ? space.tree->base() : std::string("/v1");
    // A stack instead of recursion: the folder pushed last is listed next.
    std::vector<Id> work{space.root};
    std::uint64_t listed = 0;
    while (!work.empty()) {
        const Id folder = work.back();
        work.pop_back();
        // Counts folders, not pages. No record of listed folders is kept, so this cap is what ends
        // a walk whose listings lead back to an earlier folder. Reaching it still returns true,
        // and the authors noted so far get written.
        if (++listed > relist_folders) break;
        const std::string first = base + "/nodes/" + b64::encode(folder) +
                                  "/children?limit=" + std::string(relist_page);
        std::optional<Id> after;
        for (;;) {
            const std::string path = after ? first + "&after=" + b64::encode(*after) : first;
            auto reply = session.api().send("GET", path, {}, api::RidezApi::kOrdinary);
            if (!reply) return false;
            auto page = reply->json<share::wire::Children>();
            if (!page) return false;
            // A broken lock only leaves this page's authors out.
            (void)on_index(session, space, [&](index::Index& index) {
                for (const auto& node : page->nodes)
                    if (auto pair = node.author_of()) index.note_author(pair->node, pair->author);
            });
            // Only folders lead deeper; one whose id does not decode is passed over together with
            // what lies below it.
            for (const auto& node : page->nodes) {
                if (node.kind != "folder") continue;
                if (auto id = b64::id(node.id)) work.push_back(*id);
            }
            // An empty page ends the folder even when more is announced, since there is no last
            // node to continue after.
            if (!page->more || page->nodes.empty()) break;
            // The next page starts after the last node listed; an id that
            // does not read never goes back into a path.
            after = b64::id(page->nodes.back().id);
            if (!after) return false;
        }
    }
    return true;
}

}  // namespace

FamilyResult<std::optional<Id>> signed_first(session::RidezSession& session,
                                             const space::Space& space, const Id& node) {
    // A signer recorded earlier is returned without any request.
    auto recorded = on_index(session, space,
                             [&](index::Index& index) { return index.signed_author(node); });
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    if (*recorded) return *recorded;

    const std::string path = (space.tree ? space.tree->base() : std::string("/v1")) + "/nodes/" +
                             b64::encode(node) + "/versions";
    auto reply = session.api().send("GET", path, {}, api::RidezApi::kOrdinary);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto answer = family::wire::answer<ListAnswer>(*reply);
    if (!answer) return std::unexpected(std::move(answer.error()));

    std::optional<Id> author;
    // Walks from the end of the list and stops at the first version that verifies. With v1, v2 and
    // v3 listed and v3 failing its check, v2 is tried next and its signer is the answer; v1 is not
    // looked at.
    for (auto it = answer->versions.rbegin(); it != answer->versions.rend() && !author; ++it) {
        auto version = b64::id(it->id);
        if (!version) continue;
        author = verified_author(session, space, node, *version, *it);
    }
    // Nothing is recorded in this case, so the next call asks the server again.
    if (!author) return std::nullopt;

    auto noted = on_index(session, space,
                          [&](index::Index& index) { index.set_signed_author(node, *author); });
    if (!noted) return std::unexpected(std::move(noted.error()));
    if (auto written = persist(session, space); !written)
        return std::unexpected(std::move(written.error()));
    return author;
}

api::ApiResult<std::optional<Id>> added_by(session::RidezSession& session,
                                           const space::Space& space, const Id& node) {
    const Id hosted_by = host(session, space);
    // Answered before the index is touched, so a broken lock cannot fail the root.
    if (node == space.root) return hosted_by;
    return on_index(session, space, [&](index::Index& index) -> std::optional<Id> {
        if (auto noted = index.author(node)) return noted;
        const auto row = index.nodes().find(node);
        // Once authors have been noted, a node without one is taken as the host's and signed
        // authors are no longer consulted. Before that, only a folder found in the index falls to
        // the host; a file or an unindexed node goes on to the signed author.
        if ((row != index.nodes().end() && row->second.folder) || index.authors_seen)
            return hosted_by;
        return index.signed_author(node);
    });
}

bool all_mine(session::RidezSession& session, const space::Space& space, const Id& node) {
    const Id& me = session.context().id;
    std::vector<Id> work{node};
    std::unordered_set<Id, IdHash> seen;
    while (!work.empty()) {
        const Id id = work.back();
        work.pop_back();
        // Each id is examined once, so the walk ends even if the index led back to a node already
        // seen.
        if (!seen.insert(id).second) continue;
        auto adder = added_by(session, space, id);
        // An empty adder compares unequal to this account, so an unknown author refuses just as a
        // foreign one or a failed lookup does.
        if (!adder || *adder != me) return false;
        // A broken lock leaves this node's children out; the walk goes on.
        (void)on_index(session, space, [&](index::Index& index) {
            for (const LocalNode& child : index.children(id)) work.push_back(child.id);
        });
    }
    return true;
}

bool may_trash(session::RidezSession& session, const space::Space& space, const Id& node) {
    switch (space.role) {
        case space::SpaceRole::Owner:
        case space::SpaceRole::Old:
            return true;
        case space::SpaceRole::Member:
            // Only this role needs the walk over the subtree; the others are settled by the role
            // alone.
            return all_mine(session, space, node);
        case space::SpaceRole::Leaving:
            return false;
    }
    // A role value not listed above is refused.
    return false;
}

FamilyResult<std::vector<std::pair<Id, std::uint64_t>>> own_files(session::RidezSession& session,
                                                                   const space::Space& space) {
    // Files are collected from the index first and their authors settled afterwards, so the
    // requests signed_first may send run outside the index callbacks.
    std::vector<LocalNode> files;
    std::vector<Id> work{space.root};
    while (!work.empty()) {
        const Id folder = work.back();
        work.pop_back();
        auto children = on_index(session, space,
                                 [&](index::Index& index) { return index.children(folder); });
        if (!children) return std::unexpected(std::move(children.error()));
        for (LocalNode& child : *children) {
            // A trashed folder drops out with everything below it, because its children are never
            // pushed.
            if (child.trashed) continue;
            if (child.folder) {
                work.push_back(child.id);
            } else {
                files.push_back(std::move(child));
            }
        }
    }

    const Id& me = session.context().id;
    std::vector<std::pair<Id, std::uint64_t>> mine;
    for (const LocalNode& file : files) {
        std::optional<Id> adder;
        if (auto known = added_by(session, space, file.id); known) adder = *known;
        // Unlike all_mine, an unknown author or a failed lookup leads on to the signatures here. A
        // file whose signer stays unknown is left out, while an error from signed_first ends the
        // whole call.
        if (!adder) {
            auto signer = signed_first(session, space, file.id);
            if (!signer) return std::unexpected(std::move(signer.error()));
            adder = *signer;
        }
        if (adder == me) mine.emplace_back(file.id, file.metadata.size);
    }
    return mine;
}

Name name_in(session::RidezSession& session, const space::Space& space, const Id& account) {
    Name found = family::name(session, b64::uuid(account));
    if (found.checked) return found;
    // Only a shared tree carries claimed names; without a claim, the name from the family lookup
    // stays as it was.
    if (space.tree) {
        if (auto claimed = space.tree->claimed_name(account)) found.name = std::move(*claimed);
    }
    found.checked = false;
    return found;
}

FamilyResult<void> fill_signed(session::RidezSession& session, const space::Space& space,
                               const std::optional<Id>& folder) {
    const Id parent = folder.value_or(space.root);
    auto unknown = on_index(session, space, [&](index::Index& index) {
        std::vector<Id> kept;
        // added_by no longer reads signed authors in this state, so filling them would change no
        // answer.
        if (index.authors_seen) return kept;
        for (const LocalNode& child : index.children(parent)) {
            // The limit counts files that still need a signer, not children looked at. With 45
            // such files whose versions all verify, three calls take 20, 20 and 5.
            if (kept.size() == fill_limit) break;
            if (child.folder || index.in_trash(child.id)) continue;
            if (index.author(child.id) || index.signed_author(child.id)) continue;
            kept.push_back(child.id);
        }
        return kept;
    });
    if (!unknown) return std::unexpected(std::move(unknown.error()));
    // The first error ends the loop; signers recorded for earlier files stay in the index.
    for (const Id& file : *unknown)
        if (auto signer = signed_first(session, space, file); !signer)
            return std::unexpected(std::move(signer.error()));
    return {};
}

void relist_authors(session::RidezSession& session, const space::Space& space) {
    auto noted = on_index(session, space, [](index::Index& index) { return index.authors_seen; });
    if (!noted || *noted) return;
    // Asked only when the index has no noted authors, and before the walk; a false answer ends the
    // call with nothing listed.
    if (!session.families().relist(space.root)) return;
    // A failed walk skips the write, but authors from the pages already read stay noted in the
    // index.
    if (!relist_walk(session, space)) return;
    (void)persist(session, space);  // left to the index's next write
}

}  // namespace ridez_desktop::family::authors
