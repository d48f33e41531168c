/*
 * Brings a member's index of one shared folder level with the server. A sync holds the tree's gate
 * throughout, makes sure a membership is loaded, lists the share in full if the index is fresh,
 * and then takes pages of changes after the stored cursor. Each page is decoded as a whole,
 * admitted under the index lock, completed by listing the folders that entered, and then written
 * to disk. The lock is not held during requests, so uploads and lookups can use the tree in
 * between. Listing walks folders breadth first and is shared by the full listing and the entered
 * folders.
 */
#include "share/sync.hpp"

#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "b64/b64.hpp"
#include "share/wire.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;
using api::ApiError;
using api::ApiResult;
using core::Id;
using core::feed::RemoteNode;
using core::feed::ShareEntry;

namespace {

ApiResult<api::Reply> listing_get(api::RidezApi& api, const std::string& path,
                                  std::uint32_t attempts) {
    return api.send("GET", path, {}, attempts);
}

// The index written as it stands; a write that fails gives its text.
ApiResult<void> write_index(MemberTree& tree) {
    auto written = tree.with_index([](index::Index& index) { return index.persist(); });
    // Two results are nested here: the outer one fails when the index lock is broken and nothing
    // ran, the inner one when the write itself failed.
    if (!written) return std::unexpected(std::move(written.error()));
    if (!*written) return std::unexpected(ApiError::message(std::move(written->error())));
    return {};
}

// One page of the feed admitted under one hold of the index lock; gives the
// folders that entered the share.
ApiResult<std::vector<Id>> admit_page(MemberTree& tree, std::vector<ShareEntry> entries,
                                      std::uint64_t after, std::uint64_t last) {
    auto applier = tree.applier();
    auto admitted = tree.with_index([&](index::Index& index) -> ApiResult<std::vector<Id>> {
        // The batch is worked out completely before anything is committed, so a refused page
        // leaves the index and its cursor as they were.
        auto batch = MemberTree::run(applier, applier.page(std::move(entries), after, last), index);
        if (!batch) return std::unexpected(std::move(batch.error()));
        // Copied out first, because the commit takes the batch away.
        std::vector<Id> entered = batch->entered;
        MemberTree::commit(index, std::move(*batch));
        // The same applier goes on to nodes set aside earlier, since this page may have brought
        // what they were waiting for. An error here comes after the page itself was committed.
        if (auto deferred = MemberTree::place_deferred(applier, index); !deferred)
            return std::unexpected(std::move(deferred.error()));
        return entered;
    });
    if (!admitted) return std::unexpected(std::move(admitted.error()));
    return std::move(*admitted);
}

}  // namespace

ShareResult<bool> sync(MemberTree& tree, const TreeLink& link) {
    std::lock_guard gate(tree.sync_gate());

    bool loaded = false;
    {
        // The block gives the lock back before reload runs, which stores the new state under that
        // same lock.
        auto held = tree.membership().lock();
        if (!held) return std::unexpected(ShareError(poisoned()));
        loaded = (*held)->has_value();
    }
    if (!loaded) {
        // Without a membership the sync ends here, before the index is touched.
        if (auto reloaded = tree.reload(link.membership); !reloaded)
            return std::unexpected(std::move(reloaded.error()));
    }

    bool changed = false;
    // Both conditions are needed: a share whose nodes have all left has no rows but, say, cursor
    // 40, and goes on with the feed instead of a new listing.
    auto fresh = tree.with_index(
        [](index::Index& index) { return index.nodes().empty() && index.cursor == 0; });
    if (!fresh) return std::unexpected(ShareError(std::move(fresh.error())));
    if (*fresh) {
        if (auto listed = list_all(tree, link.api); !listed)
            return std::unexpected(ShareError(std::move(listed.error())));
        changed = true;
    }

    // At 500 entries a page, the cap of 10000 requests covers 5,000,000 entries. A 410 uses up a
    // request too, so a server that keeps sending it cannot hold the loop forever. Reaching the
    // cap is no error: the next sync goes on from the cursor.
    for (std::size_t requests = 0; requests < sync_page_cap;) {
        ++requests;
        // Read again in every round, because the page or the full listing before it has moved the
        // cursor.
        auto start = tree.with_index([](index::Index& index) { return index.cursor; });
        if (!start) return std::unexpected(ShareError(std::move(start.error())));
        const std::string path = tree.base() + "/changes?after=" + std::to_string(*start) +
                                 "&limit=" + std::to_string(sync_page_size);
        // The status is looked at here and not treated as a plain failure, because 410 asks for a
        // new listing.
        auto reply = link.api.exchange("GET", path, {}, changes_attempts);
        if (!reply) return std::unexpected(ShareError(std::move(reply.error())));
        if (reply->status == 410) {
            // The feed after the cursor is gone: start again from a full listing.
            if (auto listed = list_all(tree, link.api); !listed)
                return std::unexpected(ShareError(std::move(listed.error())));
            changed = true;
            continue;
        }
        if (!reply->ok()) {
            if (reply->status == 401) return std::unexpected(ShareError(ApiError::session_gone()));
            return std::unexpected(ShareError(std::move(*reply).into_error()));
        }
        auto page = reply->json<wire::ShareChanges>();
        if (!page) return std::unexpected(ShareError(std::move(page.error())));

        std::vector<ShareEntry> entries;
        std::vector<wire::AuthorPair> authors;
        entries.reserve(page->nodes.size());
        for (const auto& node : page->nodes) {
            auto entry = node.entry();
            // One unreadable entry fails the page before any of it is admitted; the cursor stays,
            // so the next sync asks for the same page.
            if (!entry) return std::unexpected(ShareError(ApiError::unexpected()));
            entries.push_back(std::move(*entry));
            // A missing mark counts as not left. For a node that has left, no author is noted.
            if (!node.left.value_or(false))
                if (auto author = node.node.author_of()) authors.push_back(std::move(*author));
        }
        tree.note_authors(authors);
        // A page without entries does not count as a change, even though it may move the cursor.
        if (!entries.empty()) changed = true;

        auto entered = admit_page(tree, std::move(entries), *start, page->last);
        if (!entered) return std::unexpected(ShareError(std::move(entered.error())));

        // The feed names the folder that entered; what lies below it is fetched by a listing of
        // its own.
        for (const Id& folder : *entered) {
            if (auto listed = list_under(tree, link.api, folder); !listed) {
                // The page is fetched again by the next sync.
                auto back = tree.with_index([&](index::Index& index) { index.cursor = *start; });
                if (!back) return std::unexpected(ShareError(std::move(back.error())));
                return std::unexpected(ShareError(std::move(listed.error())));
            }
        }
        // Written after the listings: if the program ended between an earlier write and them, the
        // cursor on disk would be past folders whose contents were not fetched.
        if (auto written = write_index(tree); !written)
            return std::unexpected(ShareError(std::move(written.error())));
        if (!page->more) break;
    }
    return changed;
}

ApiResult<void> list_all(MemberTree& tree, api::RidezApi& api) {
    auto details_reply = listing_get(api, tree.base(), listing_attempts);
    if (!details_reply) return std::unexpected(std::move(details_reply.error()));
    auto details = details_reply->json<wire::Details>();
    if (!details) return std::unexpected(std::move(details.error()));
    // Taken before the listing, so that changes made while it runs are not lost. If this is 120
    // and change 121 arrives midway, the feed after 120 still brings it; a number read at the end
    // could skip a change the listing had missed.
    const std::uint64_t last = details->share.last;

    auto root_reply = listing_get(api, tree.base() + "/root", listing_attempts);
    if (!root_reply) return std::unexpected(std::move(root_reply.error()));
    auto answer = root_reply->json<wire::SharedNodeAnswer>();
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!answer->node) return std::unexpected(ApiError::unexpected());
    auto root = wire::shared_remote(*answer->node);
    if (!root) return std::unexpected(ApiError::unexpected());
    // The root may be a single node that is no folder; then there are no children to ask for.
    const bool folder = answer->node->kind == "folder";

    // Both answers have been fetched and decoded by now, so a failed request or an unreadable root
    // leaves the old copy in place.
    if (auto cleared = tree.with_index([](index::Index& index) { index.clear(); }); !cleared)
        return std::unexpected(std::move(cleared.error()));
    // The root goes in first, so that the nodes listed below it find their parent in the index.
    if (auto admitted = tree.apply({std::move(*root)}); !admitted)
        return std::unexpected(std::move(admitted.error()));
    if (folder) {
        if (auto listed = list_under(tree, api, tree.root()); !listed)
            return std::unexpected(std::move(listed.error()));
    }
    // Reached once the subtree is in. A listing that failed above returns earlier, and then this
    // function has neither set the new cursor nor written the index.
    if (auto set = tree.with_index([&](index::Index& index) { index.cursor = last; }); !set)
        return std::unexpected(std::move(set.error()));
    return write_index(tree);
}

ApiResult<void> list_under(MemberTree& tree, api::RidezApi& api, const Id& folder,
                           std::size_t folder_cap) {
    // First in, first out: a folder is admitted with its parent's page before its own children are
    // asked for.
    std::deque<Id> queue{folder};
    std::size_t folders = 0;
    while (!queue.empty()) {
        const Id current = queue.front();
        queue.pop_front();
        // With a cap of 2, two folders are listed and taking a third from the queue ends the walk
        // with success.
        if (++folders > folder_cap) return {};
        const std::string first = tree.base() + "/nodes/" + b64::encode(current) +
                                  "/children?limit=" + std::to_string(sync_page_size);
        std::optional<std::string> after;
        for (;;) {
            auto reply =
                listing_get(api, after ? first + "&after=" + *after : first, listing_attempts);
            if (!reply) return std::unexpected(std::move(reply.error()));
            auto page = reply->json<wire::Children>();
            if (!page) return std::unexpected(std::move(page.error()));

            std::vector<RemoteNode> nodes;
            std::vector<wire::AuthorPair> authors;
            nodes.reserve(page->nodes.size());
            for (const auto& json : page->nodes) {
                auto node = wire::shared_remote(json);
                // As in the feed, the whole page must decode before any node of it is admitted;
                // pages admitted earlier stay.
                if (!node) return std::unexpected(ApiError::unexpected());
                nodes.push_back(std::move(*node));
                if (auto author = json.author_of()) authors.push_back(std::move(*author));
            }
            tree.note_authors(authors);
            // Paths carry only ids that read as ids, so the text goes in as sent.
            after = page->nodes.empty() ? std::nullopt
                                        : std::optional<std::string>(page->nodes.back().id);
            // Queued before the nodes are moved into apply. Since the folders of the page are
            // queued here, the list of entered folders that apply gives back is not needed.
            for (const auto& node : nodes)
                if (node.folder) queue.push_back(node.id);
            if (auto admitted = tree.apply(std::move(nodes)); !admitted)
                return std::unexpected(std::move(admitted.error()));
            // An empty page ends the folder even if the server says there is more: without a last
            // id the next request would be the first one again.
            if (!page->more || !after) break;
        }
    }
    return {};
}

}  // namespace ridez_desktop::share
