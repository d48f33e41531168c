// An account's session against a stand-in for the Ridez server that answers
// from one function, on a fake clock, with its index on disk. Assertions are
// answered by the stand-in itself.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "b64/b64.hpp"
#include "desktop/support/on_fake_clock.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "desktop/support/test_env.hpp"
#include "desktop/support/tree_world.hpp"
#include "index/index.hpp"
#include "lanes/clock.hpp"
#include "session/session.hpp"
#include "sync/feed.hpp"

namespace ridez_desktop::testing {

inline constexpr std::string_view test_account = "0f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4";

// Hands every Ridez request to one function; an answer of status 0 stands
// for no answer at all.
class Routed final : public net::Transport {
  public:
    using Handler = std::function<Answer(const net::HttpRequest&)>;
    explicit Routed(std::shared_ptr<lanes::Clock> clock) : clock_(std::move(clock)) {}

    void on_ridez(Handler h) {
        std::lock_guard lock(mutex_);
        ridez_ = std::move(h);
    }

    using net::Transport::send;
    net::NetResult<net::HttpResponse> send(net::HttpRequest request, std::stop_token) override {
        using nlohmann::json;
        if (request.url.ends_with("/api/app/ridez-assertion")) {
            const auto body = json::parse(request.body.begin(), request.body.end());
            const json claims{{"v", 1},
                              {"aud", "zevivadozi"},
                              {"sub", test_account},
                              {"name", "alice"},
                              {"dk", body.at("deviceKey")},
                              {"exp", clock_->now_ms() / 1000 + 3600}};
            const std::string text = claims.dump();
            const std::string token = b64::encode(kovra_ridez_core::view(text)) + "." +
                                      b64::encode(kovra_ridez_core::Bytes(64, 1));
            return respond(Answer::of(200, json{{"assertion", token}}.dump()));
        }
        std::lock_guard lock(mutex_);
        if (!ridez_) return std::unexpected(net::NetError::Failed);
        auto answer = ridez_(request);
        if (answer.status == 0) return std::unexpected(net::NetError::Failed);
        return respond(std::move(answer));
    }

  private:
    std::shared_ptr<lanes::Clock> clock_;
    std::mutex mutex_;
    Handler ridez_;
};

// A session of `test_account` whose index file lives in a fresh folder; the
// tree of `world` (its account made the test account's) can be placed first.
class SessionWorld : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ridez-session-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        data = pattern;
        const auto env = setup::test_env("http://127.0.0.1:9", data, transport,
                                         std::make_shared<secrets::MemoryStore>(), clock);
        accounts::AppSession signed_in{ridez_desktop::json::SecretString(43, 'a'),
                                       {"alice", "alice@kovra.com", "active"}};
        connection = setup::Connection::create(env, signed_in).value();
        context = setup::Context{std::string(test_account), "alice",
                                 b64::account_id(test_account).value()};
        world.account = context.id;
        file = index::Index::path_for(data, test_account);
    }
    void TearDown() override { std::filesystem::remove_all(data); }

    // The session over the index file as it is now, with `nodes` placed first.
    void start(std::vector<kovra_ridez_core::feed::RemoteNode> nodes = {}) {
        if (!nodes.empty()) {
            sync::IndexMutex held(connection->open_index(context).value());
            sync::FeedSync feed(context.id, world.account_key, session::feed_page_size);
            ASSERT_TRUE(feed.place(std::move(nodes), held));
        }
        s = session::RidezSession::create(
            connection, context, world.account_key, connection->open_index(context).value(),
            kovra_ridez_core::devices::DeviceList(kovra_ridez_core::chain::PublicKey{}));
    }

    // Runs `f` on a worker, moving virtual time on whenever it sleeps.
    template <class F>
    auto run(F f) {
        return on_fake_clock(*clock, std::move(f));
    }

    std::filesystem::path data;
    std::filesystem::path file;
    TreeWorld world;
    setup::Context context;
    std::shared_ptr<lanes::FakeClock> clock = std::make_shared<lanes::FakeClock>();
    std::shared_ptr<Routed> transport = std::make_shared<Routed>(clock);
    std::shared_ptr<setup::Connection> connection;
    std::shared_ptr<session::RidezSession> s;
};

}  // namespace ridez_desktop::testing
