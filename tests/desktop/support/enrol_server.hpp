// A stand-in for the Ridez server's enrolment endpoints, for tests of pairing,
// recovery and the roster on the fake clock: the device chain (appends that do
// not continue it get 409 "changed"), the pairing exchange, the identity, the
// recovery copy and empty roots. A test may answer any request itself first,
// and every request is logged with the fake clock's time.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "accounts/records.hpp"
#include "b64/b64.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "desktop/support/session_world.hpp"
#include "desktop/support/test_env.hpp"
#include "devices.hpp"
#include "identity.hpp"
#include "index/index.hpp"
#include "keys.hpp"
#include "lanes/clock.hpp"
#include "manifest.hpp"
#include "net/http.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"
#include "setup/connection.hpp"
#include "share.hpp"

namespace ridez_desktop::testing {

// Keeps an enrolment server's state in memory and signs a test's computer in to it. A request
// arriving through the routed transport is logged under the mutex, offered to the test's hook with
// the mutex released, and otherwise answered from the links, pairing bodies, identity and recovery
// copy held here. The fixture makes signed links and wrapped seeds with the core library and
// writes them straight into those fields, so the client under test has real records to verify.
// SetUp fills `env`, `connection` and `context`, which the fixture's helpers then rely on.
inline constexpr std::string_view enrol_account = test_account;

class EnrolServer {
  public:
    struct Seen {
        std::string method;
        std::string path;
        std::uint64_t at_ms = 0;
        friend bool operator==(const Seen&, const Seen&) = default;
    };
    // Answers a request before the stand-in does; none lets it through.
    using Hook = std::function<std::optional<Answer>(const Seen&, const net::HttpRequest&)>;

    // Members initialise in declaration order, `transport` before `clock_`, so the clock is copied
    // into Routed first and moved afterwards. Declared the other way round, Routed would be given
    // an empty pointer.
    explicit EnrolServer(std::shared_ptr<lanes::Clock> clock)
        : transport(std::make_shared<Routed>(clock)), clock_(std::move(clock)) {
        // The handler holds a plain `this`, while the transport is shared: this server must
        // outlive whatever can still send through it.
        transport->on_ridez([this](const net::HttpRequest& request) { return answer(request); });
    }

    // What the client under test sends through; assertions are answered there.
    const std::shared_ptr<Routed> transport;

    // Requests of one method and path, in order.
    std::vector<Seen> asked(std::string_view method, std::string_view path) {
        // The mutex is not recursive, so a caller that already holds it must read `log` directly
        // instead of calling this.
        std::lock_guard lock(mutex);
        std::vector<Seen> out;
        for (const auto& s : log)
            if (s.method == method && s.path == path) out.push_back(s);
        return out;
    }

    // Public because tests and the fixture read and write these fields themselves; they take the
    // lock first, as requests may arrive on other threads.
    std::mutex mutex;  // guards everything below
    Hook hook;
    std::vector<Seen> log;
    std::vector<kovra_ridez_core::Bytes> links;
    // The first body stored under a path stays; reading does not remove it.
    std::map<std::string, std::string> pairing;  // path -> body
    std::optional<std::string> identity;
    std::optional<std::string> recovery;

  private:
    Answer answer(const net::HttpRequest& request) {
        // Cuts off everything before "/v1/", so the log and the routes see a path such as
        // "/v1/devices" whatever the host. A query string stays on, and would keep an exact route
        // from matching. A URL without "/v1/" is logged whole.
        const auto at = request.url.find("/v1/");
        Seen seen{request.method, at == std::string::npos ? request.url : request.url.substr(at),
                  clock_->now_ms()};
        Hook first;
        {
            // Logging comes before the hook, so requests the hook answers itself are in `asked`
            // too. The hook is copied out to be called unlocked.
            std::lock_guard lock(mutex);
            log.push_back(seen);
            first = hook;
        }
        // Called without the mutex, so a hook may change the links or call `asked` without
        // deadlock, and one that blocks does not stop other requests.
        if (first)
            if (auto answer = first(seen, request)) return std::move(*answer);
        // Locked anew, so whatever the hook changed is already seen. The lock covers the whole of
        // `serve`, which keeps its check and its write of the chain in one piece.
        std::lock_guard lock(mutex);
        return serve(seen, request);
    }

    // The caller holds the mutex; locking it again in here would deadlock.
    Answer serve(const Seen& seen, const net::HttpRequest& request) {
        using nlohmann::json;
        const std::string body(request.body.begin(), request.body.end());
        const auto& [method, path, _] = seen;
        if (path == "/v1/devices" && method == "GET") {
            json out = json::array();
            // `seq` is the link's place in the chain, counted from 0.
            for (std::size_t i = 0; i < links.size(); ++i)
                out.push_back({{"seq", i}, {"link", b64::encode(links[i])}});
            return Answer::of(200, json{{"links", out}}.dump());
        }
        if (path == "/v1/devices" && method == "POST") {
            auto link = b64::decode(json::parse(body).at("link").get<std::string>());
            // Tries the new link on a copy and verifies the whole chain, so a refusal leaves
            // `links` as they were. With two links held, a client that built on only the first
            // sends a third that does not follow; it gets 409 and two links remain.
            auto next = links;
            next.push_back(*link);
            const auto account = b64::account_id(enrol_account).value();
            if (!kovra_ridez_core::devices::verify(account, next, std::nullopt))
                return Answer::of(409, R"({"error":"changed"})");
            links = std::move(next);
            return Answer::of(201, R"({})");
        }
        if (path.starts_with("/v1/pairing/")) {
            if (method == "GET") {
                const auto it = pairing.find(path);
                if (it == pairing.end()) return Answer::of(404, R"({"error":"not_found"})");
                return Answer::of(200, it->second);
            }
            // Methods other than GET store. A second body for the same path is refused and the
            // first one kept.
            if (pairing.contains(path)) return Answer::of(409, R"({"error":"exists"})");
            pairing[path] = body;
            return Answer::of(200, "{}");
        }
        if (path == "/v1/identity") {
            // A PUT replaces the record without looking into it; other methods read it.
            if (method == "PUT") {
                identity = body;
                return Answer::of(201, "{}");
            }
            if (!identity) return Answer::of(404, R"({"error":"not_found"})");
            return Answer::of(200, *identity);
        }
        // No route writes this copy: a test sets `recovery` itself, and until then the answer is
        // 404.
        if (path == "/v1/recovery") {
            if (!recovery) return Answer::of(404, R"({"error":"not_found"})");
            return Answer::of(200, *recovery);
        }
        if (path == "/v1/roots") return Answer::of(200, R"({"nodes":[]})");
        // Accepted whatever the method or body, and nothing is kept, so a later read does not show
        // it.
        if (path.starts_with("/v1/nodes")) return Answer::of(201, "{}");
        return Answer::of(404, R"({"error":"not_found"})");
    }

    std::shared_ptr<lanes::Clock> clock_;
};

// This computer signed in to alice's account against the stand-in, with an
// account key, the recovery authority and a first device other than this one.
class EnrolTest : public ::testing::Test {
  protected:
    // Holds the whole signing identity and not just its public key, so a test can sign chain links
    // as this device.
    struct Device {
        kovra_ridez_core::Id id{};
        kovra_ridez_core::manifest::SigningIdentity signing;
        kovra_ridez_core::share::ReceivingKey receiving;
    };

    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/ridez-enrol-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        data = pattern;
        env = setup::test_env("http://127.0.0.1:9", data, server->transport, secrets, clock,
                              {"laptop", "This computer"});
        accounts::AppSession signed_in{ridez_desktop::json::SecretString(43, 'a'),
                                       {"alice", "alice@kovra.com", "active"}};
        // Needs `env` from above. `value()` throws on failure, which ends the test here instead of
        // leaving a null connection.
        connection = setup::Connection::create(env, signed_in).value();
        context = setup::Context{std::string(enrol_account), "alice",
                                 b64::account_id(enrol_account).value()};
    }
    // Runs even when SetUp stopped early; `data` is then empty and nothing is removed. The
    // members, `connection` among them, are destroyed only after this.
    void TearDown() override { std::filesystem::remove_all(data); }

    // The number tells devices apart: device(1) has an id that begins with DE, holds 01 at index
    // 15 and is zero elsewhere. The signing and receiving keys both come from the one seed.
    static Device device(std::uint8_t n) {
        kovra_ridez_core::Key seed;
        seed.span()[0] = n;
        seed.span()[1] = 0xD5;
        kovra_ridez_core::Id id{};
        id[0] = 0xDE;
        id[15] = n;
        return Device{id, kovra_ridez_core::manifest::SigningIdentity::from_seed(seed),
                      kovra_ridez_core::share::ReceivingKey::from_seed(seed)};
    }

    kovra_ridez_core::devices::DeviceEntry entry(const kovra_ridez_core::Id& id,
                                                 const kovra_ridez_core::chain::PublicKey& key,
                                                 const device::DeviceName& name) const {
        // Uses `context.id`, so entries can be made only after SetUp. The label is sealed with the
        // account key for this one device id.
        auto label =
            kovra_ridez_core::devices::seal_label(account_key, context.id, id, name.encoded());
        return {id, key, label.value()};
    }
    kovra_ridez_core::devices::DeviceEntry entry(const Device& d, std::string name) const {
        return entry(d.id, d.signing.public_key(), device::DeviceName{"desktop", std::move(name)});
    }
    // Takes the id and key from the connection, so the entry names the same device the client
    // signs as.
    kovra_ridez_core::devices::DeviceEntry this_entry() const {
        return entry(connection->device().id, connection->device().signing.public_key(),
                     env->device_name);
    }

    // The server's chain: the first device by the recovery authority, then
    // each further entry added by the first device.
    void chain(const std::vector<kovra_ridez_core::devices::DeviceEntry>& added) {
        namespace devices = kovra_ridez_core::devices;
        std::vector<kovra_ridez_core::Bytes> links{
            devices::start(context.id, authority, entry(first, "First")).value()};
        for (const auto& e : added) {
            // Each append needs the list as it stands after the link before it, so the chain is
            // verified again every round. chain({a, b}) gives three links: the start, then a, then
            // b.
            const auto list = devices::verify(context.id, links, std::nullopt).value();
            links.push_back(
                devices::append(list, context.id, devices::Add{e}, first.signing).value());
        }
        // The links are built unlocked and only the swap is guarded. Call this before `session()`,
        // which opens the index deleted below.
        std::lock_guard lock(server->mutex);
        server->links = std::move(links);
        // A new chain: the head this computer verified before is forgotten.
        std::filesystem::remove(index::Index::path_for(data, context.account));
    }
    // The next link, signed by `signer`, straight onto the server's chain.
    void append(const kovra_ridez_core::devices::DeviceEvent& event,
                const kovra_ridez_core::manifest::SigningIdentity& signer) {
        // Held from the verify to the push, so no POST can slip a link in between and leave this
        // one pointing at an old head. This is no request: the hook is not asked and nothing is
        // logged.
        std::lock_guard lock(server->mutex);
        const auto list =
            kovra_ridez_core::devices::verify(context.id, server->links, std::nullopt).value();
        server->links.push_back(
            kovra_ridez_core::devices::append(list, context.id, event, signer).value());
    }

    // The identity record the first device put on the server.
    void put_identity(const kovra_ridez_core::Key& key) {
        namespace core = kovra_ridez_core;
        // Fresh seeds on each call, kept nowhere else: the wrapped copies below are the only way
        // back to them.
        const auto signing = core::keys::random_key().value();
        const auto receiving = core::keys::random_key().value();
        // Public keys go in plain, seeds wrapped under `key`. The caller picks that key, so a
        // record can also be wrapped under something other than `account_key`.
        const nlohmann::json body{
            {"signingKey",
             b64::encode(core::manifest::SigningIdentity::from_seed(signing).public_key())},
            {"receivingKey",
             b64::encode(core::share::ReceivingKey::from_seed(receiving).public_key())},
            {"wrappedSigningSeed",
             b64::encode(core::identity::wrap_seed(key, signing, context.id,
                                                   core::identity::SeedKind::Signing)
                             .value())},
            {"wrappedReceivingSeed",
             b64::encode(core::identity::wrap_seed(key, receiving, context.id,
                                                   core::identity::SeedKind::Receiving)
                             .value())}};
        std::lock_guard lock(server->mutex);
        server->identity = body.dump();
    }

    // This computer's session over the server's chain as it is now.
    std::shared_ptr<session::RidezSession> session() {
        // The index is opened first because verifying the links works against it; it is moved into
        // the session only after that. Do not hold the server's mutex here, as fetching the links
        // sends a request that takes it.
        auto index = connection->open_index(context).value();
        auto links = connection->device_links().value();
        auto list = connection->verify(links, context, index).value();
        return session::RidezSession::create(connection, context, account_key, std::move(index),
                                             std::move(list));
    }

    std::filesystem::path data;
    // Declared before `server`, whose initialiser uses it.
    std::shared_ptr<lanes::FakeClock> clock = std::make_shared<lanes::FakeClock>();
    std::shared_ptr<EnrolServer> server = std::make_shared<EnrolServer>(clock);
    std::shared_ptr<secrets::MemoryStore> secrets = std::make_shared<secrets::MemoryStore>();
    std::shared_ptr<const setup::Env> env;
    std::shared_ptr<setup::Connection> connection;
    setup::Context context;
    kovra_ridez_core::Key account_key = kovra_ridez_core::keys::random_key().value();
    kovra_ridez_core::Key recovery_key = kovra_ridez_core::keys::random_key().value();
    // Derived from `recovery_key`, which must stay declared above it. A test holding that key can
    // therefore sign as the authority.
    kovra_ridez_core::manifest::SigningIdentity authority =
        kovra_ridez_core::manifest::SigningIdentity::recovery_authority(recovery_key);
    // Takes number 1, so further devices in a test need other numbers.
    Device first = device(1);
};

}  // namespace ridez_desktop::testing
