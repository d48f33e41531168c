// The session world of the held-change tests: a drive of a few folders and
// files behind a stand-in server that records what it was asked. Shared by
// the two halves of those tests, so each compiles on its own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "changes/overlay.hpp"
#include "desktop/support/language.hpp"
#include "desktop/support/session_world.hpp"
#include "i18n/i18n.hpp"
#include "prim/base64.hpp"
#include "roots.hpp"

namespace ridez_desktop::changes::held_world {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
using api::ApiError;
using api::ApiResult;
using core::changes::Pending;
using core::feed::LocalNode;
using nlohmann::json;
using testing::Answer;
using testing::TreeWorld;

inline Id id(std::uint32_t n) {
    return TreeWorld::id(n);
}

// The drive of these tests: root 1 holds folders F (2) and G (3); F holds the
// files 4 and 5 and the folder 6. Node 7 is a file in the trash under G.
// Three files named "dup.jpg": 8 in the folder H (11), 9 in the folder 12 and
// 10 in 6.
constexpr std::uint32_t F = 2, G = 3, H = 11;

class Held : public testing::SessionWorld {
  public:
    void SetUp() override {
        SessionWorld::SetUp();
        if (HasFatalFailure()) return;
        auto trashed = world.file(7, G);
        trashed.trashed = true;
        start({named(world.folder(1, std::nullopt),
                     core::roots::Root(core::roots::Root::Ridez).metadata(1'000)),
               world.folder(F, 1), world.folder(G, 1), world.file(4, F), world.file(5, F),
               world.folder(6, F), trashed, world.folder(H, 1), world.folder(12, 1),
               with_name(world.file(8, H), "dup.jpg"), with_name(world.file(9, 12), "dup.jpg"),
               with_name(world.file(10, 6), "dup.jpg")});
        transport->on_ridez([this](const net::HttpRequest& r) {
            asked.push_back(r.method + " " + r.url.substr(r.url.find("/v1/")));
            return answer(r);
        });
    }

    static core::feed::RemoteNode named(core::feed::RemoteNode n, const core::meta::Metadata& m) {
        n.metadata = core::meta::seal(TreeWorld::key_of(n.id), n.id, n.meta_version, m).value();
        return n;
    }
    static core::feed::RemoteNode with_name(core::feed::RemoteNode n, std::string name) {
        auto m = TreeWorld::metadata(n.id[15], false);
        m.name = std::move(name);
        return named(std::move(n), m);
    }
    LocalNode node(std::uint32_t n) { return s->local(id(n)).value(); }
    Pending rename(std::uint32_t n, std::string_view name) {
        const auto at = node(n);
        return Pending::rename(s->node_key(*at.parent).value(), at, name).value();
    }
    Pending move(std::uint32_t n, std::uint32_t target) {
        const auto at = node(n);
        return Pending::move_to(s->node_key(*at.parent).value(), at,
                                s->node_key(id(target)).value())
            .value();
    }
    Pending trash(std::uint32_t n) {
        const auto at = node(n);
        return Pending{1,         context.id,  at.id, core::changes::op::Trash{at.current_version},
                       at.change, std::nullopt};
    }
    std::vector<PendingRow> rows() {
        return s->with_index([](index::Index& index) { return index.pending; }).value();
    }
    // Rows put straight into the index, for what `enqueue` would not keep.
    void hold(PendingRow row) {
        ASSERT_TRUE(s->with_index([&](index::Index& index) {
            row.seq = index.next_seq++;
            index.pending.push_back(std::move(row));
        }));
    }
    // The index's folder gives way to a file of that name: every write fails.
    void break_writes() {
        fs::remove_all(file.parent_path());
        std::ofstream(file.parent_path()) << "in the way";
    }
    std::string path_of(std::uint32_t n) { return "/nodes/" + core::prim::base64url(id(n)); }
    bool asked_about(std::uint32_t n) {
        for (const auto& a : asked)
            if (a.find(path_of(n)) != std::string::npos) return true;
        return false;
    }

    // Online and accepting everything, unless a test says otherwise.
    std::function<Answer(const net::HttpRequest&)> answer = [](const net::HttpRequest&) {
        return Answer::of(200, "{}");
    };
    std::vector<std::string> asked;
};

const Answer offline = Answer::of(0);

}  // namespace ridez_desktop::changes::held_world
