// A member's shared folder against a scripted Ridez server: the owner's side
// seals the nodes, the server answers each request from a test's function.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/ridez_api.hpp"
#include "b64/b64.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "desktop/support/tree_world.hpp"
#include "index/index.hpp"
#include "manifest.hpp"
#include "meta.hpp"
#include "share/sync.hpp"
#include "share/tree.hpp"
#include "tree.hpp"

namespace ridez_desktop::testing {

// Answers every Ridez request with `handler`, given the method, the path
// (query included) and the body; records "METHOD path" of each.
class ShareServer final : public net::Transport {
  public:
    // The API in ShareSide is built on this same base. send cuts it off by length alone, without
    // comparing it, so requests have to start with exactly this text for the path to come out
    // right.
    static constexpr std::string_view base = "https://ridez.example";
    using Handler =
        std::function<Answer(const std::string&, const std::string&, const std::string&)>;

    // Swaps the answers at any time. A request that has already copied the earlier handler still
    // finishes with that one.
    void on(Handler h) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(h);
    }
    // A copy made under the lock, so a test can read it while other threads send. Entry i belongs
    // to the same request as entry i of bodies(), since send appends to both under one lock.
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex_);
        return bodies_;
    }

    using net::Transport::send;
    // Records first, then answers, so a request that ends in an error is in the log as well.
    net::NetResult<net::HttpResponse> send(net::HttpRequest request, std::stop_token) override {
        const std::string path = request.url.substr(base.size());
        const std::string body(request.body.begin(), request.body.end());
        // The handler is copied out and called after the lock is released. Called under the lock,
        // a handler that used on(), log() or bodies() would lock the same mutex twice, and
        // concurrent requests would wait for each other's answers.
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            log_.push_back(request.method + " " + path);
            bodies_.push_back(body);
            handler = handler_;
        }
        // Until a test calls on(), the server acts as an unreachable one.
        if (!handler) return std::unexpected(net::NetError::Failed);
        return respond(handler(request.method, path, body));
    }

  private:
    std::mutex mutex_;
    Handler handler_;
    std::vector<std::string> log_;
    std::vector<std::string> bodies_;
};

// Gives the same assertion to any session token and device key, so no account service is needed.
class ShareIssuer final : public api::AssertionIssuer {
  public:
    std::expected<accounts::Assertion, accounts::AccountError> ridez_assertion(
        std::string_view, const api::DeviceKey&, std::uint64_t now_ms, std::stop_token) override {
        // Valid for one hour from the time passed in: at 5,000 ms it expires at 3,605,000 ms. A
        // test that moves the clock further than that makes the assertion run out.
        return accounts::Assertion{"tok", "sub", "name", now_ms + 3'600'000};
    }
};

// The owner's side of a shared folder: node 1 is the root, whose key is the
// share key; every other node is wrapped under its parent's key.
struct ShareSide {
    using Id = kovra_ridez_core::Id;
    using Key = kovra_ridez_core::Key;
    using RemoteNode = kovra_ridez_core::feed::RemoteNode;

    // High numbers keep the share and the owner apart from the small numbers tests give to nodes.
    Id share = TreeWorld::id(0x5E000001);
    Id owner = TreeWorld::id(0xF0000001);
    Id root = TreeWorld::id(1);
    // Derived from a different id than the root's, so it differs from what TreeWorld::key_of gives
    // for node 1. A mix-up of the two keys therefore shows.
    Key share_key = TreeWorld::key_of(TreeWorld::id(0x5E0000FF));

    // One clock for both the assertions and the API, so moving it on moves both.
    std::shared_ptr<lanes::FakeClock> clock = std::make_shared<lanes::FakeClock>();
    std::shared_ptr<ShareServer> server = std::make_shared<ShareServer>();
    std::shared_ptr<api::RidezApi> api;

    // The assertions get the public key of the same identity the API is given, so both stand for
    // one device.
    ShareSide() {
        Key seed;
        seed[0] = 7;
        auto identity = std::make_shared<const kovra_ridez_core::manifest::SigningIdentity>(
            kovra_ridez_core::manifest::SigningIdentity::from_seed(seed));
        auto assertions = std::make_shared<api::Assertions>(
            std::make_shared<ShareIssuer>(), "session-token", identity->public_key(), clock);
        api =
            std::make_shared<api::RidezApi>(ShareServer::base, server, identity, assertions, clock);
    }

    static Id id(std::uint32_t n) { return TreeWorld::id(n); }
    // The root is the one exception to the derived keys: key_of(id(1)) is share_key, while
    // key_of(id(2)) follows from the id. Children of the root are thus wrapped under the key that
    // tree() hands to the member.
    Key key_of(const Id& node) const { return node == root ? share_key : TreeWorld::key_of(node); }

    // Builds a node with its key wrapped and its metadata sealed. Only node 1 can go without a
    // parent: another number would get a derived key that neither a wrap nor the share key
    // delivers.
    RemoteNode node(std::uint32_t n, std::optional<std::uint32_t> parent, bool folder,
                    std::uint64_t change = 1) const {
        RemoteNode r;
        r.id = id(n);
        if (parent) r.parent = id(*parent);
        r.folder = folder;
        // Version ids come from the node number with an offset: file 5 has metadata version
        // id(0x10000005) and content version id(0x20000005). Node numbers have to stay below
        // 0x10000000 to keep these ranges apart.
        r.meta_version = id(n + 0x10000000);
        r.change = change;
        r.changed_by.fill(0xCB);
        if (!folder) r.current_version = id(n + 0x20000000);
        const Key key = key_of(r.id);
        // The root carries no wrapped key, because a member already holds its key as the share
        // key.
        if (parent) {
            auto wrapped = kovra_ridez_core::tree::wrap_node_key(key_of(*r.parent), key, owner,
                                                                 r.id, *r.parent);
            r.wrapped_key.assign(wrapped->begin(), wrapped->end());
        }
        // The seal takes the id and the metadata version, so both have to be set before this step.
        r.metadata = *kovra_ridez_core::meta::seal(key, r.id, r.meta_version,
                                                   TreeWorld::metadata(n, folder));
        return r;
    }
    RemoteNode folder(std::uint32_t n, std::optional<std::uint32_t> parent,
                      std::uint64_t change = 1) const {
        return node(n, parent, true, change);
    }
    // Unlike folder(), this requires a parent, since the only node without one is the root folder.
    RemoteNode file(std::uint32_t n, std::uint32_t parent, std::uint64_t change = 1) const {
        return node(n, parent, false, change);
    }

    // The node as the server writes it.
    static nlohmann::json json_of(const RemoteNode& r) {
        // Ids and sealed bytes travel as Base64 text, the change number as a plain number.
        nlohmann::json j{{"id", b64::encode(r.id)},
                         {"kind", r.folder ? "folder" : "file"},
                         {"metaVersion", b64::encode(r.meta_version)},
                         {"metadata", b64::encode(r.metadata)},
                         {"trashed", r.trashed},
                         {"change", r.change},
                         {"changedBy", b64::encode(r.changed_by)}};
        // Parent and wrapped key go together or not at all; for the root both fields are absent
        // rather than null.
        if (r.parent) {
            j["parent"] = b64::encode(*r.parent);
            j["wrappedKey"] = b64::encode(r.wrapped_key);
        }
        if (r.current_version) j["currentVersion"] = b64::encode(*r.current_version);
        return j;
    }
    static std::string page(const std::vector<nlohmann::json>& nodes, bool more) {
        return nlohmann::json{{"nodes", nodes}, {"more", more}}.dump();
    }
    // The shape of page() plus the change number in last.
    static std::string changes(const std::vector<nlohmann::json>& nodes, std::uint64_t last,
                               bool more) {
        return nlohmann::json{{"nodes", nodes}, {"last", last}, {"more", more}}.dump();
    }
    // The owner is an account and is written as a UUID, while the share and its root are written
    // in Base64. Only last varies between calls.
    std::string details(std::uint64_t last) const {
        const nlohmann::json share{{"id", b64::encode(this->share)},
                                   {"owner", b64::uuid(owner)},
                                   {"root", b64::encode(root)},
                                   {"role", "editor"},
                                   {"state", "active"},
                                   {"available", true},
                                   {"keyVersion", 1},
                                   {"chainSeq", 2},
                                   {"last", last},
                                   {"memberCount", 2},
                                   {"updatedAt", "2026-12-15T00:00:00Z"}};
        return nlohmann::json{{"share", share}, {"members", nlohmann::json::array()}}.dump();
    }
    // Without a node the body is an empty object, not a null node.
    static std::string answer(const std::optional<nlohmann::json>& node) {
        if (!node) return "{}";
        return nlohmann::json{{"node", *node}}.dump();
    }

    // The handler is given the path with its query, so tests can compare it with these strings
    // directly.
    std::string base_path() const { return "/v1/shares/" + b64::encode(share); }
    std::string children_path(std::uint32_t folder) const {
        return base_path() + "/nodes/" + b64::encode(id(folder)) + "/children?limit=500";
    }
    // For example, changes_path(5) ends in "/changes?after=5&limit=500"; the order of the
    // parameters counts, as the comparison is by text.
    std::string changes_path(std::uint64_t after) const {
        return base_path() + "/changes?after=" + std::to_string(after) + "&limit=500";
    }

    share::MemberTree tree(index::Index index) const {
        return share::MemberTree(share, owner, root, share_key, std::move(index));
    }
    // Each call starts from a new index in memory, so two trees made this way share no nodes.
    share::MemberTree memory_tree() const { return tree(index::Index::memory(share, Key{})); }

    // A link whose membership steps give an empty state and no cards,
    // counting the loads.
    share::TreeLink link(int* reloads = nullptr) const {
        // A non-null reloads is kept as a pointer inside the step, so the counter has to outlive
        // the link.
        share::MembershipSteps steps;
        steps.chain = [reloads]() -> share::ShareResult<kovra_ridez_core::share_chain::ShareState> {
            if (reloads) ++*reloads;
            return kovra_ridez_core::share_chain::ShareState{};
        };
        // Not counted: reloads goes up once for each chain step alone.
        steps.cards = [](const kovra_ridez_core::share_chain::ShareState&, const Key&)
            -> share::ShareResult<std::vector<kovra_ridez_core::origin::AccountCard>> {
            return std::vector<kovra_ridez_core::origin::AccountCard>{};
        };
        return share::TreeLink{*api, std::move(steps)};
    }
};

}  // namespace ridez_desktop::testing
