// A sync pair's engine over a session on the fake clock, an in-memory store,
// a trash over a folder and the scripted pass, with a pair folder on disk.
// The stand-in server answers the change feed with nothing new and upload
// cancels and everything else with the statuses the test sets, and logs every Ridez request.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/support/folder_trash.hpp"
#include "desktop/support/scripted_pass.hpp"
#include "desktop/support/session_world.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/engine.hpp"

namespace ridez_desktop::testing {

using EngineStep = PassStep<syncfolder::World>;
using EnginePasses = ScriptedPasses<syncfolder::World>;

class EngineWorld : public SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        if (HasFatalFailure()) return;
        start();
        trash = std::make_shared<FolderTrash>(data / "bin");
        local = data / "kovra Ridez";
        std::filesystem::create_directories(local);
        transport->on_ridez([this](const net::HttpRequest& r) { return answer(r); });
    }

    Answer answer(const net::HttpRequest& r) {
        const std::string path = r.url.substr(r.url.find("/v1/"));
        std::lock_guard lock(mu);
        asked.push_back(r.method + " " + path);
        if (path.starts_with("/v1/changes"))
            return Answer::of(
                200,
                nlohmann::json{{"nodes", nlohmann::json::array()}, {"last", 0}, {"more", false}}
                    .dump());
        if (path.starts_with("/v1/uploads/")) return Answer::of(cancel_status);
        if (other_status == 0) return Answer::of(0);
        return Answer::of(other_status, other_body);
    }

    // The requests seen since the last call, leaving out the change feed.
    std::vector<std::string> taken() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (auto& a : asked)
            if (!a.starts_with("GET /v1/changes")) out.push_back(a);
        asked.clear();
        return out;
    }
    std::size_t feed_pulls() {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (auto& a : asked) n += a.starts_with("GET /v1/changes");
        return n;
    }

    syncfolder::Pair pair_here() const {
        syncfolder::Pair p;
        p.local = local;
        p.ridez = TreeWorld::id(1);
        return p;
    }

    std::unique_ptr<syncfolder::FileStore> store_of(std::optional<syncfolder::Pair> pair) {
        auto store = std::make_unique<syncfolder::FileStore>(
            syncfolder::FileStore::memory(context.id, world.account_key));
        store->set_pair(std::move(pair));
        return store;
    }

    std::shared_ptr<syncfolder::SyncFolder> make(std::optional<syncfolder::Pair> pair,
                                                 syncfolder::Options options = {}) {
        return make_over(store_of(std::move(pair)), std::move(options));
    }
    std::shared_ptr<syncfolder::SyncFolder> make_over(std::unique_ptr<syncfolder::SyncStore> store,
                                                      syncfolder::Options options = {}) {
        options.passes = passes;
        return syncfolder::SyncFolder::for_pair("main", s, std::move(store), trash,
                                                std::move(options));
    }

    std::filesystem::path local;
    std::shared_ptr<EnginePasses> passes = std::make_shared<EnginePasses>();
    std::shared_ptr<FolderTrash> trash;
    std::mutex mu;
    std::vector<std::string> asked;
    std::uint16_t cancel_status = 204;
    // Every other request; 0 for no answer.
    std::uint16_t other_status = 404;
    std::string other_body = R"({"error":"not_found"})";
};

// The production pass over a fixed drive snapshot and, unless `real_plan`,
// a fixed local plan; nothing staged to put back and a safe root.
struct FixedSeam final : syncfolder::SyncPasses {
    using World = syncfolder::World;
    std::shared_ptr<syncfolder::SyncPasses> real = syncfolder::apply::passes();
    bool real_plan = true;
    syncfolder::plan::Changes changes;
    syncfolder::remote::Remote snapshot;

    std::unique_ptr<syncfolder::Pass<World>> make(syncfolder::PassInput<World> in) override {
        return real->make(std::move(in));
    }
    syncfolder::plan::Changes local_changes(const Scan& scan, const syncfolder::Records& records,
                                            const Hasher& hasher) override {
        return real_plan ? real->local_changes(scan, records, hasher) : changes;
    }
    std::optional<syncfolder::remote::Remote> snapshot_for_folders(
        const index::Index&, const syncfolder::Pair&, const syncfolder::Records&, bool,
        const PackageAt*, std::span<const kovra_ridez_core::Id>,
        const std::set<std::string>*) override {
        return snapshot;
    }
    std::expected<bool, std::string> recover_staged(Engine&, const syncfolder::Pair&,
                                                    const Scan&) override {
        return false;
    }
    std::expected<void, syncfolder::SyncError> recover_before_detach(Engine&,
                                                                     const syncfolder::Pair&,
                                                                     std::stop_token) override {
        return {};
    }
    bool safe_root(const syncfolder::Pair&) override { return true; }
};

}  // namespace ridez_desktop::testing
