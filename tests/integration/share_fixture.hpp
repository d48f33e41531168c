// Two computers against one test server, each an account of its own signed
// up and enrolled through the account code, with its own keychain and data
// folder and its session open: alice, who owns the shared folders, and bob,
// who is invited into them. The server and both accounts are made once per
// test binary; each test works in folders and shares of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/events.hpp"
#include "integration/fixture.hpp"
#include "lanes/channel.hpp"
#include "share/cards.hpp"
#include "share/changes.hpp"
#include "share/invite.hpp"
#include "share/owner.hpp"
#include "share/people.hpp"
#include "share/refresh.hpp"
#include "share/shares.hpp"
#include "share/sync.hpp"
#include "upload/engine.hpp"

namespace integration {

// One account on a computer of its own.
struct Account {
    explicit Account(std::string n) : name(std::move(n)) {}

    std::string name;
    Computer computer;
    std::shared_ptr<setup::Connection> connection;
    setup::Context context;
    core::Key account_key = core::keys::random_key().value();
    core::manifest::SigningIdentity authority =
        core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
    std::shared_ptr<session::RidezSession> session;
    core::Id root{};  // the drive's root folder

    ridez_desktop::share::Shares& shares() { return session->shares(); }
    api::RidezApi& api() { return session->api(); }
    const core::Id& id() const { return context.id; }
};

// The server, the clock, the transport and both accounts, shared by the
// tests of one binary.
struct ShareWorld {
    TestServer server;
    std::shared_ptr<SkipClock> clock = std::make_shared<SkipClock>();
    std::shared_ptr<net::SystemTransport> transport = net::SystemTransport::create().value();
    Account alice{"alice"};
    Account bob{"bob"};
    TempDir files;

    std::shared_ptr<const setup::Env> env_of(const Computer& computer) {
        return setup::test_env(server.base(), computer.data->path, transport, computer.secrets,
                               clock, {"laptop", "Test computer"});
    }

    // A test switch; gives the status it answered.
    int test_switch(const std::string& path, const json& body) {
        net::HttpRequest req("POST", server.base() + path);
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of(body.dump()));
        auto res = transport->send(std::move(req));
        return res ? res->status : 0;
    }

    // What the server answered since the last read.
    std::vector<Seen> read_log() {
        net::HttpRequest req("POST", server.base() + "/test/requests");
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of("{}"));
        auto res = transport->send(std::move(req));
        std::vector<Seen> seen;
        if (!res || res->status != 200) return seen;
        auto bytes = std::move(*res).bytes(1 << 24);
        if (!bytes) return seen;
        const json log = json::parse(bytes->begin(), bytes->end());
        for (const auto& r : log.value("requests", json::array())) {
            Seen s{r.at("method").get<std::string>(), r.at("path").get<std::string>(),
                   r.at("status").get<int>()};
            if (s.path != "/test/clock") seen.push_back(std::move(s));
        }
        return seen;
    }

    // Signs the account up and in, enrols this computer as its first device
    // and opens its session, caught up and with its identity card published.
    void sign_up(Account& p) {
        ASSERT_GT(server.port(), 0);
        std::array<std::uint8_t, 16> request{};
        ASSERT_TRUE(core::random::fill(request));
        auto made = setup::Env::register_account(env_of(p.computer), p.name, password,
                                                 accounts::request_id(request));
        ASSERT_TRUE(made) << setup::explain(made.error());
        auto signed_in = setup::Env::sign_in(env_of(p.computer), p.name, password);
        ASSERT_TRUE(signed_in) << setup::explain(signed_in.error());
        p.connection = *signed_in;
        read_context(*p.connection, p.context);
        if (::testing::Test::HasFatalFailure()) return;
        enrol_first_device(*p.connection, p.context, p.account_key, p.authority);
        if (::testing::Test::HasFatalFailure()) return;
        open(p, p.connection);
        ASSERT_TRUE(p.session);
        ASSERT_TRUE(p.session->sync());
        auto published = ridez_desktop::share::publish_card(*p.session);
        ASSERT_TRUE(published) << api::explain(published.error());
        p.root = p.session->ridez_root().value();
    }

    // Opens the account's session on `c` after its device list verified.
    void open(Account& p, std::shared_ptr<setup::Connection> c) {
        auto index = c->open_index(p.context);
        ASSERT_TRUE(index) << setup::explain(index.error());
        auto links = c->device_links();
        ASSERT_TRUE(links);
        auto list = c->verify(*links, p.context, *index);
        ASSERT_TRUE(list);
        p.connection = c;
        p.session = session::RidezSession::create(std::move(c), p.context, p.account_key,
                                                  std::move(*index), std::move(*list));
    }

    // The account's computer started again: its stored sign-in, its session
    // and sharing state read from its own data folder and keychain.
    void restart(Account& p) {
        p.session.reset();
        p.connection.reset();
        auto restored = setup::Env::restore(env_of(p.computer));
        ASSERT_TRUE(restored && *restored);
        open(p, **restored);
    }
};

// The one world of the test binary, made at the first use and ended with
// the program; none when its accounts could not be made.
inline ShareWorld* share_world() {
    static std::unique_ptr<ShareWorld> made = [] {
        auto w = std::make_unique<ShareWorld>();
        ShareWorld* at = w.get();
        w->clock->on_skip = [at](std::uint64_t total) {
            at->test_switch("/test/clock", json{{"offsetMs", total}});
        };
        w->sign_up(w->alice);
        if (w->alice.session) w->sign_up(w->bob);
        return w;
    }();
    return made->alice.session && made->bob.session ? made.get() : nullptr;
}

class TwoComputers : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { world = share_world(); }
    void SetUp() override {
        ASSERT_TRUE(world) << "the two accounts were not made";
        (void)world->read_log();
    }

    inline static ShareWorld* world = nullptr;
    Account& alice() { return world->alice; }
    Account& bob() { return world->bob; }
    lanes::Clock& clock() { return *world->clock; }

    // `bytes` as a file of the test's folder.
    std::filesystem::path file(const std::string& name, const core::Bytes& bytes) {
        return write_file(world->files.path / name, bytes);
    }

    // A folder of the account's drive, under `parent` or its root.
    core::Id folder(Account& p, const std::string& name,
                    const std::optional<core::Id>& parent = std::nullopt) {
        auto made = p.session->create_folder(parent.value_or(p.root), name);
        EXPECT_TRUE(made) << (made ? "" : api::explain(made.error()));
        return made ? *made : core::Id{};
    }

    // A file of the account's drive uploaded through the engine.
    core::Id upload(Account& p, const core::Id& parent, const std::string& name,
                    const core::Bytes& bytes) {
        upload::Options options;
        auto node = upload::upload_new(p.session, file(name, bytes), parent, nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        return node ? *node : core::Id{};
    }

    // Alice finds bob by his name as typed and shares the folder with him.
    ridez_desktop::share::ShareResult<core::Id> share_with_bob(const core::Id& node,
                                                               ridez_desktop::share::Role role,
                                                               std::string_view typed = "  BoB ") {
        namespace share = ridez_desktop::share;
        auto book = share::book_access(*alice().session);
        auto found = share::find(book, alice().shares().found_people(), typed, clock().now_ms());
        if (!found) return std::unexpected(std::move(found.error()));
        return share::share_with(*alice().session, node, bob().id(), role);
    }

    // Bob takes the share: refreshes, checks the invitation, accepts it and
    // writes his card into it; gives the invitation.
    ridez_desktop::share::ShareResult<ridez_desktop::share::Invite> accept(const core::Id& share) {
        namespace share_ns = ridez_desktop::share;
        Account& b = bob();
        auto listed = share_ns::refresh(b.api(), b.shares());
        if (!listed) return std::unexpected(std::move(listed.error()));
        auto invite = share_ns::check_invite(*b.session, share);
        if (!invite || invite->problem) return invite;
        auto viewed = share_ns::set_view(b.api(), b.shares(), share, "accepted");
        if (!viewed) return std::unexpected(std::move(viewed.error()));
        const auto kept = b.shares().share(share).value();
        auto card =
            share_ns::write_card(*b.session, share, kept.root_key.value(), kept.key_version);
        if (!card)
            return std::unexpected(ridez_desktop::share::ShareError(std::move(card.error())));
        return invite;
    }

    // Bob's open copy of the shared folder.
    std::shared_ptr<ridez_desktop::share::MemberTree> tree(const core::Id& share) {
        auto opened = bob().shares().tree(clock(), share);
        EXPECT_TRUE(opened) << (opened ? "" : ridez_desktop::share::explain(opened.error()));
        return opened ? *opened : nullptr;
    }

    ridez_desktop::share::TreeLink link(ridez_desktop::share::MemberTree& t) {
        return ridez_desktop::share::tree_link(t, *bob().session);
    }

    // Requests of the log whose path holds `part`.
    static std::vector<Seen> matching(const std::vector<Seen>& log, std::string_view part) {
        std::vector<Seen> out;
        for (const auto& s : log)
            if (s.path.find(part) != std::string::npos) out.push_back(s);
        return out;
    }
};

}  // namespace integration
