// Enrolling further computers through the client's own code against the test
// server: pairing a second computer with the first, recovery by the 24 words
// on a computer of its own, and removing a device from the roster. Waits run
// on a fake clock that the test moves once every waiting task is parked.
#include <atomic>
#include <chrono>
#include <thread>

#include "enrol/enrol.hpp"
#include "fixture.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "pairing/pair.hpp"
#include "recovery.hpp"
#include "recovery/recover.hpp"
#include "roster/roster.hpp"
#include "session/session.hpp"
#include "setup/draft.hpp"

namespace integration::enrol_test_unit {
namespace {

// Counts what reaches the server, so a test can tell that nothing did.
class Counting final : public net::Transport {
  public:
    explicit Counting(std::shared_ptr<net::Transport> inner) : inner_(std::move(inner)) {}
    using net::Transport::send;
    // The count goes up before the request is passed on, so one that fails is counted as well. The
    // using-declaration keeps the base class's other `send` overloads visible, which this override
    // would otherwise hide.
    net::NetResult<net::HttpResponse> send(net::HttpRequest request,
                                           std::stop_token stop) override {
        ++sent;
        return inner_->send(std::move(request), stop);
    }
    // Atomic, so that requests sent from several threads can be counted without a race.
    std::atomic<int> sent{0};

  private:
    std::shared_ptr<net::Transport> inner_;
};

// Copies the translation into a string, to compare with what the explain functions return.
std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

class MoreComputers : public Enrolled {
  protected:
    // The computer's environment on the fake clock, under its own name.
    std::shared_ptr<const setup::Env> held_env(const Computer& computer, std::string name) {
        // Changes a copy, so the computer's own environment keeps its clock and name.
        auto env = std::make_shared<setup::Env>(*env_of(computer));
        env->clock = fake;
        env->device_name = device::DeviceName{"desktop", std::move(name)};
        // A computer is recognised by its secrets store. `counted_for` must be set before the
        // environment is built; setting it later leaves that connection uncounted.
        if (computer.secrets == counted_for) env->transport = counting;
        return env;
    }

    std::shared_ptr<setup::Connection> signed_in(const Computer& computer, std::string name,
                                                 std::string_view user = "alice") {
        auto c = setup::Env::sign_in(held_env(computer, std::move(name)), user, password);
        // The message is evaluated only when the check fails, so the error of a successful result
        // is not touched. A failed sign-in gives null, which the callers test for.
        EXPECT_TRUE(c) << setup::explain(c.error());
        return c ? *c : nullptr;
    }

    // The session of a computer already on the list, as start-up builds it.
    std::shared_ptr<session::RidezSession> session_of(std::shared_ptr<setup::Connection> c,
                                                      const setup::Context& ctx,
                                                      const core::Key& key) {
        // Verifying the links needs the open index, so the index comes first. The session then
        // takes over the connection, the index and the checked list, which is why they are moved
        // only in the last call.
        auto index = c->open_index(ctx);
        EXPECT_TRUE(index);
        auto links = c->device_links();
        EXPECT_TRUE(links);
        auto list = c->verify(*links, ctx, *index);
        EXPECT_TRUE(list);
        return session::RidezSession::create(std::move(c), ctx, key, std::move(*index),
                                             std::move(*list));
    }

    // Moves the fake clock to the next deadline whenever every running task
    // sleeps; ends when none runs.
    void drive(const std::atomic<int>& running) {
        // A real-time limit, independent of the fake clock: if the tasks stop making progress, the
        // loop ends after 60 seconds and the check below reports it.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (running.load() > 0 && std::chrono::steady_clock::now() < guard) {
            // Time may move only when no task is still working, or a deadline could pass under one
            // that had not reached its wait. With two tasks running two sleepers are needed; once
            // one has finished, one is enough. Otherwise the loop gives them a real millisecond.
            if (fake->sleepers() >= static_cast<std::size_t>(running.load()))
                fake->advance_to_next();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(running.load(), 0);
    }

    // Sorted, because the computers list the same devices in different orders, each with itself
    // first.
    std::vector<core::Id> ids(const std::vector<roster::DeviceRow>& rows) {
        std::vector<core::Id> out;
        for (const auto& r : rows) out.push_back(r.id);
        std::sort(out.begin(), out.end());
        return out;
    }

    // Starts at the system's present time instead of zero. Computers signed in through `held_env`
    // share this one clock.
    std::shared_ptr<lanes::FakeClock> fake =
        std::make_shared<lanes::FakeClock>(lanes::SystemClock().now_ms());
    std::shared_ptr<Counting> counting = std::make_shared<Counting>(transport_for_counting());
    // Null until a test picks the computer whose requests it wants counted.
    std::shared_ptr<secrets::MemoryStore> counted_for;

  private:
    // Static, since it is called from a member initialiser, before the object is complete.
    static std::shared_ptr<net::Transport> transport_for_counting() {
        return net::SystemTransport::create().value();
    }
};

TEST_F(MoreComputers, PairingAddsTheNewComputerAndBothSeeOneList) {
    // A fatal failure inside the helper would only leave the helper; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(enrol_first_device());
    auto a = session_of(signed_in(here, "Computer A"), context, account_key);
    Computer other;
    auto b = signed_in(other, "Computer B");
    ASSERT_TRUE(a && b);

    auto made = pairing::NewDevice::create(b, context);
    ASSERT_TRUE(made);
    auto asking = *made;
    ASSERT_TRUE(asking->start()) << "publish";

    // Pasted with a line break and a non-breaking space in it.
    std::string pasted(asking->text());
    // The second offset counts bytes in the string that the line break has already made longer.
    pasted.insert(pasted.begin() + 20, '\n');
    pasted.insert(40, "\u00a0");
    auto incoming = pairing::Incoming::read(a, " " + pasted + " ");
    ASSERT_TRUE(incoming) << pairing::explain_approval(incoming.error());
    // Both sides must arrive at the same security code, one from its own request and the other
    // from the pasted text.
    EXPECT_EQ(incoming->security_code(), asking->security_code());
    EXPECT_EQ(incoming->name(), (device::DeviceName{"desktop", "Computer B"}));
    EXPECT_EQ(incoming->device(), b->device().id);
    // An exact comparison works because the fake clock has not moved since the request was read.
    EXPECT_EQ(incoming->deadline_ms(), fake->now_ms() + pairing::expiry_ms);

    // Set to two before either thread starts, so `drive` cannot see zero and return early.
    std::atomic<int> running{2};
    // Each thread writes its own result, and the test reads them only after the joins, so they
    // need no lock.
    std::optional<pairing::Result<std::shared_ptr<session::RidezSession>>> joined;
    std::optional<pairing::Result<void>> confirmed;
    std::vector<std::string_view> stages;
    std::jthread waiter([&] {
        joined = asking->wait();
        --running;
    });
    std::jthread approver([&] {
        confirmed = pairing::confirm(
            *incoming, [&](pairing::Stage s) { stages.push_back(pairing::stage_text(s)); });
        --running;
    });
    // This has to come before the joins: the tasks wait on the fake clock, and only this thread
    // moves it.
    drive(running);
    waiter.join();
    approver.join();

    // The first test asks whether the thread stored a result, the second whether that result is a
    // success.
    ASSERT_TRUE(confirmed && *confirmed) << pairing::explain_approval(confirmed->error());
    EXPECT_EQ(stages, (std::vector<std::string_view>{"send", "wait", "add"}));
    ASSERT_TRUE(joined && *joined) << pairing::explain(joined->error());
    auto b_session = **joined;
    // The new computer's own store now holds the account key, which nothing in this test put there
    // directly.
    EXPECT_EQ(secrets::read_key(*other.secrets, secrets::item::account_key(context.id)).value(),
              std::optional<core::Key>(account_key));

    // One list, each computer first on its own.
    ASSERT_TRUE(roster::fresh(*a));
    ASSERT_TRUE(roster::fresh(*b_session));
    const auto from_a = roster::list(*a).value();
    const auto from_b = roster::list(*b_session).value();
    ASSERT_EQ(from_a.size(), 2u);
    EXPECT_EQ(ids(from_a), ids(from_b));
    EXPECT_EQ(from_a[0].id, a->connection().device().id);
    EXPECT_TRUE(from_a[0].this_device);
    EXPECT_EQ(from_b[0].id, b->device().id);
    EXPECT_TRUE(from_b[0].this_device);
    EXPECT_EQ(from_a[1].name, std::optional<std::string>("Computer B"));
    EXPECT_EQ(from_a[1].kind, std::optional<std::string>("desktop"));
}

TEST_F(MoreComputers, AServerCopyUnlikeTheCodeIsAMismatchAndAnEndedRequestHasExpired) {
    ASSERT_NO_FATAL_FAILURE(enrol_first_device());
    auto a = session_of(signed_in(here, "Computer A"), context, account_key);
    Computer other;
    auto b = signed_in(other, "Computer B");
    ASSERT_TRUE(a && b);

    // The request under the first code's id is another request.
    auto shown = pairing::NewDevice::create(b, context).value();
    // A second request from the same computer. Only this one is started, so the server has nothing
    // yet under the path of the first.
    auto stored = pairing::NewDevice::create(b, context).value();
    ASSERT_TRUE(stored->start());
    auto copy = b->api().send("GET", stored->path(), {}, 3);
    ASSERT_TRUE(copy);
    // Puts the body of the second request under the first one's path. The code shown for the first
    // then leads to a copy it does not match.
    ASSERT_TRUE(b->api().send("PUT", shown->path(), copy->body, 3));
    auto read = pairing::Incoming::read(a, shown->text());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), pairing::PairingError::of(pairing::PairingError::Kind::Mismatch));
    EXPECT_EQ(pairing::explain_approval(read.error()), text_of("approve.mismatch"));

    // The server forgets a request 120 s after it came.
    test_switch("/test/clock", json{{"offsetMs", 121'000}});
    // Server and client clocks move by the same 121 seconds, one past the limit, so both agree
    // that the request is over.
    fake->advance(121'000);
    // This code and its server copy do belong together, so age is the one thing left to refuse it
    // for.
    read = pairing::Incoming::read(a, stored->text());
    ASSERT_FALSE(read);
    EXPECT_EQ(pairing::explain_approval(read.error()), text_of("approve.expired"));
}

TEST_F(MoreComputers, RecoveryByWordsListsOnlyTheNewComputerWithTheAccountKeyStored) {
    // An account of its own, whose first device leaves the recovery copy.
    Computer first;
    std::array<std::uint8_t, 16> request{};
    ASSERT_TRUE(core::random::fill(request));
    auto first_c = setup::Env::register_account(held_env(first, "First"), "bob", password,
                                                accounts::request_id(request));
    ASSERT_TRUE(first_c);
    auto info = (*first_c)->api().send("GET", "/v1/session", {}, 3);
    ASSERT_TRUE(info);
    const auto session = info->json<wire::SessionInfo>().value();
    const setup::Context bob{session.account, session.username,
                             b64::account_id(session.account).value()};
    auto draft = setup::RecoveryDraft::create(bob).value();
    const auto& first_device = (*first_c)->device();
    // The first device's list, identity and recovery copy are built step by step here, without
    // opening a session for it.
    core::devices::DeviceEntry entry{first_device.id, first_device.signing.public_key(), {}};
    // The authority that starts the device chain is derived from the recovery key.
    const auto authority = core::manifest::SigningIdentity::recovery_authority(draft.recovery_key);
    const auto genesis = core::devices::start(bob.id, authority, entry).value();
    ASSERT_TRUE((*first_c)->api().send_json("POST", "/v1/devices",
                                            json{{"link", core::prim::base64url(genesis)}}, 3));
    ASSERT_TRUE((*first_c)->ensure_identity_and_roots(bob, draft.account_key, true));
    // The account key is wrapped under the recovery key and tied to the account id. This stored
    // copy is what the new computer gets the key back from.
    const auto wrapped =
        core::recovery::wrap_account_key(draft.recovery_key, draft.account_key, bob.id).value();
    ASSERT_TRUE((*first_c)->api().send_json("PUT", "/v1/recovery",
                                            json{{"wrappedAccountKey", b64::encode(wrapped)}}, 3));

    // A new computer types the words.
    Computer fresh;
    // Set before the sign-in below, which builds the environment that decides whether requests are
    // counted.
    counted_for = fresh.secrets;
    auto c = signed_in(fresh, "Fresh", "bob");
    ASSERT_TRUE(c);
    const std::string words(reinterpret_cast<const char*>(draft.words.data()), draft.words.size());
    struct Bad {
        const char* name;
        std::string words;
    };
    // Cutting at the last space leaves 23 words. The first row adds one back, so its count is
    // right and only the word is wrong.
    const Bad bad[] = {
        {"a word not on the list", words.substr(0, words.rfind(' ')) + " notaword"},
        {"23 words", words.substr(0, words.rfind(' '))},
        {"nothing", ""},
    };
    for (const auto& row : bad) {
        // Taken after the sign-in, so its requests do not count. Bad words must be refused on the
        // computer itself, with the counter unchanged.
        const int before = counting->sent.load();
        auto refused = recovery::recover(c, bob, row.words);
        ASSERT_FALSE(refused) << row.name;
        EXPECT_EQ(refused.error(),
                  recovery::RecoveryError::of(recovery::RecoveryError::Kind::Invalid))
            << row.name;
        EXPECT_EQ(counting->sent.load(), before) << row.name << ": no request";
    }

    // Typed with capitals and extra spaces.
    std::string typed = "  " + words + "  ";
    // Index 2 is the first letter, after the two leading spaces.
    typed[2] = static_cast<char>(std::toupper(typed[2]));
    // Doubles the spaces among roughly the first 40 bytes. A seven-letter first word ends at index
    // 8 with its space at 9; the insertion makes that 9 and 10, and the search goes on from 12.
    // Resuming at the next index would find the new space again.
    for (std::size_t at = typed.find(' ', 3); at != std::string::npos && at < 40;
         at = typed.find(' ', at + 3))
        typed.insert(typed.begin() + static_cast<std::ptrdiff_t>(at), ' ');
    auto recovered = recovery::recover(c, bob, typed);
    ASSERT_TRUE(recovered) << recovery::explain(recovered.error());
    auto s = *recovered;
    EXPECT_TRUE(s->recovery_stored());
    // The same key the first device made, not a new one, or data sealed under the old key would
    // stay closed.
    EXPECT_EQ(secrets::read_key(*fresh.secrets, secrets::item::account_key(bob.id)).value(),
              std::optional<core::Key>(draft.account_key));
    ASSERT_TRUE(roster::fresh(*s));
    const auto rows = roster::list(*s).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, c->device().id);
    EXPECT_TRUE(rows[0].this_device);
    EXPECT_EQ(rows[0].name, std::optional<std::string>("Fresh"));
    // The lost device is not erased from the chain: it can still be looked up as a former one,
    // though it is no longer listed.
    const bool former = s->with_list([&](const core::devices::DeviceList& list) {
                             return list.former(first_device.id) != nullptr;
                         }).value();
    EXPECT_TRUE(former);
    EXPECT_TRUE(s->identity()) << "the identity opens with the recovered key";
}

TEST_F(MoreComputers, ARemovedComputerIsNoLongerOnTheList) {
    ASSERT_NO_FATAL_FAILURE(enrol_first_device());
    Computer other;
    auto b_connection = second_computer(other);
    ASSERT_TRUE(b_connection);
    auto a = session_of(connection, context, account_key);
    auto b = session_of(b_connection, context, account_key);
    // The second computer can still refresh here, so its failure further down is due to the
    // removal.
    ASSERT_TRUE(roster::fresh(*b));

    // A computer cannot remove itself.
    EXPECT_EQ(roster::remove(*a, connection->device().id),
              roster::Result<bool>(
                  std::unexpected(roster::RosterError::of(roster::RosterError::Kind::ThisDevice))));
    // The value tells whether the device was already gone: false means this call removed it, true
    // that there was nothing left to do. Both are successes.
    EXPECT_EQ(roster::remove(*a, b_connection->device().id), roster::Result<bool>(false));
    EXPECT_EQ(roster::remove(*a, b_connection->device().id), roster::Result<bool>(true))
        << "already gone";
    // Read without a refresh, so the removal itself has brought the session's own list up to date.
    const auto rows = roster::list(*a).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].this_device);

    // The removed computer finds out when it next refreshes, and gets an error of its own kind
    // instead of a shorter list.
    auto gone = roster::fresh(*b);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), roster::RosterError::of(roster::RosterError::Kind::NotOnList));
    EXPECT_EQ(roster::explain(gone.error()), text_of("devices.not_on_list"));
}

TEST_F(MoreComputers, AFirstDeviceWhoseAnswerIsLostIsEnrolledOnce) {
    // Counts the attempts to add a link, whether or not their answers arrived.
    const auto posts = [](const std::vector<Seen>& log) {
        return std::count_if(log.begin(), log.end(), [](const Seen& s) {
            return s.method == "POST" && s.path == "/v1/devices";
        });
    };
    // The genesis link lands, its answer never comes, and the resend hears
    // that the chain moved on: by this very link.
    test_switch("/test/faults", json{{"path", "/v1/devices"}, {"method", "POST"}, {"lost", true}});
    (void)read_log();
    const auto draft = setup::RecoveryDraft::create(context).value();
    auto made = setup::finish_first_device(connection, draft);
    ASSERT_TRUE(made) << setup::explain(made.error());
    // At least the post whose answer was lost and one resend.
    EXPECT_GE(posts(read_log()), 2);
    const auto links = connection->device_links().value();
    // The resend must not add a second genesis, however many attempts were made.
    ASSERT_EQ(links.size(), 1u);
    EXPECT_TRUE((*made)->recovery_stored()) << "the steps after the link ran";
    EXPECT_TRUE((*made)->identity());
    ASSERT_TRUE(roster::fresh(**made));
    const auto rows = roster::list(**made).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].this_device);

    // A chain that another genesis started is still the list made elsewhere.
    const auto other = setup::RecoveryDraft::create(context).value();
    auto elsewhere = setup::finish_first_device(connection, other);
    ASSERT_FALSE(elsewhere);
    EXPECT_EQ(elsewhere.error(), setup::SetupError{setup::SetupError::ListElsewhere{}});
    // The refused attempt leaves the chain as it was.
    EXPECT_EQ(connection->device_links().value(), links);
}

TEST_F(MoreComputers, ARemovalWhoseAnswerIsLostIsReportedAsMade) {
    ASSERT_NO_FATAL_FAILURE(enrol_first_device());
    Computer other;
    auto b_connection = second_computer(other);
    ASSERT_TRUE(b_connection);
    auto a = session_of(connection, context, account_key);
    // The removal lands, its answer never comes, and the resend hears that
    // the chain moved on: by this very link, so it is this removal's doing.
    test_switch("/test/faults", json{{"path", "/v1/devices"}, {"method", "POST"}, {"lost", true}});
    (void)read_log();
    // False, as for a removal made now. Taking the resend's refusal at face value would give true,
    // as if the device had been gone before.
    EXPECT_EQ(roster::remove(*a, b_connection->device().id), roster::Result<bool>(false));
    const auto log = read_log();
    EXPECT_GE(
        std::count_if(log.begin(), log.end(),
                      [](const Seen& s) { return s.method == "POST" && s.path == "/v1/devices"; }),
        2);
    const auto rows = roster::list(*a).value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].this_device);
    // Three links: the genesis, the second computer's addition and one removal. A resend that
    // landed again would make four.
    EXPECT_EQ(connection->device_links().value().size(), 3u) << "removed once";
}

}  // namespace
}  // namespace integration
