// A session signed in over an index held in memory, with no server behind it:
// for benchmarks of what the client does with its own records.
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "desktop/support/scripted_transport.hpp"
#include "desktop/support/test_env.hpp"
#include "desktop/support/tree_world.hpp"
#include "devices.hpp"
#include "index/index.hpp"
#include "lanes/clock.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"

namespace bench {

// `data` holds the app's files.
inline std::shared_ptr<ridez_desktop::session::RidezSession> memory_session(
    const std::filesystem::path& data, const ridez_desktop::testing::TreeWorld& world,
    ridez_desktop::index::Index index) {
    namespace rd = ridez_desktop;
    auto clock = std::make_shared<rd::lanes::FakeClock>();
    auto transport = std::make_shared<rd::testing::ScriptedTransport>();
    const auto env = rd::setup::test_env("http://127.0.0.1:9", data, transport,
                                         std::make_shared<rd::secrets::MemoryStore>(), clock);
    rd::accounts::AppSession signed_in{rd::json::SecretString(43, 'a'),
                                       {"alice", "alice@kovra.com", "active"}};
    auto connection = rd::setup::Connection::create(env, signed_in).value();
    rd::setup::Context context{"0f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4", "alice", world.account};
    return rd::session::RidezSession::create(
        connection, context, world.account_key, std::move(index),
        kovra_ridez_core::devices::DeviceList(kovra_ridez_core::chain::PublicKey{}));
}

}  // namespace bench
