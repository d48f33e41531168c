// Pairing a second computer, approving it from the first and the device list
// with removal, through the account commands against the loopback test
// server. Both computers share a fake clock that the test moves, the server's
// with it, whenever the waiting tasks are all parked.
#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include "devices.hpp"
#include "i18n/i18n.hpp"
#include "manifest.hpp"
#include "pairing/pair.hpp"
#include "shell/commands/approve.hpp"
#include "shell/commands/devices.hpp"
#include "shell/commands/pairing.hpp"
#include "shell/commands/signed_in.hpp"
#include "shell/live.hpp"
#include "shell/page_fixture.hpp"

namespace shell_test::account_pairing_test_unit {
namespace {

namespace commands = shell::commands;

// Looks up the expected message by its key, so the tests check which message comes and not how it
// is worded.
std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

// Keeps "METHOD /path" of every request a computer sends.
class Recording final : public net::Transport {
  public:
    Recording(std::shared_ptr<net::Transport> inner, std::string base)
        : inner_(std::move(inner)), base_(std::move(base)) {}
    using net::Transport::send;
    // The request is noted under the lock, while the hook and the inner send run after it is
    // released. A hook may block for long, as the removal test does with B's proof, and other
    // threads must still be able to send and count meanwhile.
    net::NetResult<net::HttpResponse> send(net::HttpRequest request,
                                           std::stop_token stop) override {
        std::function<void(std::string_view)> before;
        std::string what;
        {
            std::lock_guard g(m_);
            const auto& url = request.url;
            // Cuts the server's base off: base + "/v1/devices" sent with POST is kept as "POST
            // /v1/devices". Any other url is kept whole.
            what = request.method + " " + (url.starts_with(base_) ? url.substr(base_.size()) : url);
            sent_.push_back(what);
            // A copy, so `before_send` may replace the hook while this thread still runs the old
            // one.
            before = before_;
        }
        if (before) before(what);
        return inner_->send(std::move(request), stop);
    }
    // Runs on the sending thread before each request leaves.
    void before_send(std::function<void(std::string_view)> before) {
        std::lock_guard g(m_);
        before_ = std::move(before);
    }
    std::size_t count(std::string_view what) {
        std::lock_guard g(m_);
        // Counts exact matches of method and path, so a request to a longer path under the same
        // one is not included.
        return static_cast<std::size_t>(std::count(sent_.begin(), sent_.end(), what));
    }
    // The requests of pairing and the device list: the background tasks
    // (the live loop, the engines) send others whenever the clock moves.
    std::size_t pairing() {
        std::lock_guard g(m_);
        return static_cast<std::size_t>(std::count_if(sent_.begin(), sent_.end(), [](const std::string& w) {
            return w.find(" /v1/pairing") != std::string::npos || w.find(" /v1/devices") != std::string::npos;
        }));
    }

  private:
    std::shared_ptr<net::Transport> inner_;
    std::string base_;
    std::mutex m_;
    std::vector<std::string> sent_;
    std::function<void(std::string_view)> before_;
};

// The progress of a confirmation in the order the page heard it: send, wait, add. Where the list
// ends shows how far the confirmation got.
std::vector<std::string> stages(RecordingPage& page) {
    std::vector<std::string> out;
    for (const auto& e : page.events())
        if (e.name == "approve-stage") out.push_back(e.payload["stage"]);
    return out;
}

bool has_event(RecordingPage& page, std::string_view name) {
    for (const auto& e : page.events())
        if (e.name == name) return true;
    return false;
}

// Runs both computers in one process, where commands that wait sleep on the shared fake clock and
// `drive` moves it on. `SetUp` leaves A ready and B at needs-pairing. Tests go on from there
// through the commands, and `confirm_while_driving` plays both sides of an approval to its end.
class TwoComputers : public ShellTest {
  protected:
    // A start of the program on the fake clock, under its own name.
    std::shared_ptr<RecordingPage> start_on(const Computer& computer, std::string name) {
        // A copy of the environment, so that the clock, name and transport are replaced for this
        // start alone.
        auto env = std::make_shared<setup::Env>(*env_of(computer));
        env->clock = fake;
        env->device_name = device::DeviceName{"desktop", std::move(name)};
        // Each start records for itself over the shared transport, which lets a test tell A's
        // requests from B's.
        env->transport = std::make_shared<Recording>(transport, server.base());
        return start(std::move(env));
    }
    static Recording& recorder(RecordingPage& page) {
        // Holds only for pages from `start_on`, which puts a Recording into the environment.
        return static_cast<Recording&>(*page.shell()->env->transport);
    }

    // A ready on a new account, B signed in to it and waiting for pairing.
    void SetUp() override {
        ShellTest::SetUp();
        a = start_on(first, "Computer A");
        // A fatal failure inside a helper ends only the helper, so it is passed on here: B cannot
        // sign in to an account that was not made.
        ASSERT_NO_FATAL_FAILURE(sign_up_ready(a));
        b = start_on(second, "Computer B");
        auto joined = commands::sign_in(b, "alice", secret(password));
        ASSERT_TRUE(joined) << joined.error();
        ASSERT_EQ((*joined)["stage"], "needs-pairing");
    }

    // Moves the fake clock, and the server's with it, to the next parked
    // deadline whenever `parked()` tasks sleep, until `done()`.
    void drive(const std::function<bool()>& done, const std::function<std::size_t()>& parked,
               const std::function<void()>& each_stop = {}) {
        // Measured on the real clock, because the fake one stands still when a task never parks.
        const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), guard) << "the waits never ended";
            // Asked anew in each round, since the number of waiting tasks falls as they finish.
            const auto want = parked();
            // Time moves only when all the expected tasks sleep. Moved earlier, it could run out a
            // deadline while a task is still between two requests. When `want` is 0 the clock
            // stands still and the loop just polls.
            if (want > 0 && fake->sleepers() >= want + watching()) {
                if (each_stop) each_stop();
                // The server follows at once, before a woken task's time and the server's can
                // drift apart for long.
                if (fake->advance_to_next()) sync_server();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    void sync_server() {
        // Both values become signed before the subtraction, so a fake clock behind the real one
        // gives a negative offset instead of wrapping round. A fake clock two minutes ahead gives
        // about 120,000.
        const auto offset = static_cast<std::int64_t>(fake->now_ms()) -
                            static_cast<std::int64_t>(lanes::SystemClock().now_ms());
        test_switch("/test/clock", Json{{"offsetMs", offset}});
    }

    // B's code as A's user pastes it: broken over lines, with a tab.
    static std::string pasted(const Json& ticket) {
        std::string code = ticket["qr"];
        code.insert(30, "\n");
        // The position counts the newline put in above, so this break comes after 59 characters of
        // the code itself.
        code.insert(60, "\t ");
        return " " + code + "\n";
    }

    // A confirms on a thread of its own while the test moves the clock; B's
    // wait counts as parked until B's page hears how it ended.
    Json confirm_while_driving(const std::function<void()>& each_stop = {}) {
        // Must be launched as async: a deferred task would not start before `get`, and the zero
        // wait in `drive` would never find it ready.
        auto confirm = std::async(std::launch::async, [&] { return commands::approve_confirm(a); });
        // B is done when its page heard a stage or a failure, or when it keeps no wait at all, as
        // after a cancel.
        const auto b_ended = [&] {
            return has_event(*b, "stage") || has_event(*b, "pairing-failed") ||
                   b->shell()->kept() == 0;
        };
        drive(
            [&] {
                return confirm.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                       b_ended();
            },
            [&] {
                // A counts as one while its confirmation runs, and B adds one for each request it
                // keeps: A waiting with two requests of B makes three.
                const bool a_waits =
                    confirm.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
                // Each of B's requests waits on its own.
                return std::size_t{a_waits} + (b_ended() ? 0 : b->shell()->kept());
            },
            each_stop);
        auto answer = confirm.get();
        // Folds both outcomes into one value: what the command gave, null for an approval, or the
        // error's text. Callers compare either with a single check.
        return answer ? *answer : Json(answer.error());
    }

    // B paired to A through the commands.
    void pair() {
        auto ticket = commands::start_pairing(b);
        ASSERT_TRUE(ticket) << ticket.error();
        ASSERT_TRUE(commands::approve_check(*a->shell(), (*ticket)["qr"].get<std::string>()));
        ASSERT_EQ(confirm_while_driving(), nullptr);
        // `drive` ends at B's first stage event of whatever kind, so reaching ready is awaited on
        // its own.
        ASSERT_TRUE(b->wait_for_stage("ready"));
    }

    // Starts at the real time, so the server's offset is close to zero until the clock is first
    // moved.
    std::shared_ptr<lanes::FakeClock> fake =
        std::make_shared<lanes::FakeClock>(lanes::SystemClock().now_ms());
    Computer first, second;
    std::shared_ptr<RecordingPage> a, b;
};

TEST_F(TwoComputers, BShowsItsCodeAApprovesItAndBothListBothDevices) {
    const auto account = session_of(*a->shell())->context().id;
    // A copy left from an earlier attempt on B can only be stale.
    ASSERT_TRUE(second.secrets->write(secrets::item::recovery_wrap(account), core::Bytes(72, 7)));

    auto earlier = commands::start_pairing(b);
    ASSERT_TRUE(earlier) << earlier.error();
    auto ticket = commands::start_pairing(b);
    ASSERT_TRUE(ticket) << ticket.error();
    // A new request replaces the code on show but does not end the earlier one, which is why two
    // waits are kept below.
    EXPECT_NE((*ticket)["qr"], (*earlier)["qr"]);
    EXPECT_TRUE((*ticket)["qr"].get<std::string>().starts_with("QELP1:"));
    EXPECT_EQ((*ticket)["qr"].get<std::string>().size(), 113u);
    EXPECT_TRUE(std::regex_match((*ticket)["securityCode"].get<std::string>(),
                                 std::regex("[0-9]{3} [0-9]{3}")));
    // Exact, because nothing moves the fake clock between the start of the request and this line.
    EXPECT_EQ((*ticket)["expiresMs"].get<std::uint64_t>(), fake->now_ms() + 120'000);
    EXPECT_TRUE((*ticket)["qrImage"].get<std::string>().starts_with("data:image/svg+xml;base64,"));
    EXPECT_EQ(b->shell()->kept(), 2u);  // each request waits on its own

    auto seen = commands::approve_check(*a->shell(), pasted(*ticket));
    ASSERT_TRUE(seen) << seen.error();
    // A sees the name B started under and the same security code B shows. The full 120,000 ms are
    // left, as the clock has not moved yet.
    EXPECT_EQ(*seen, (Json{{"name", "Computer B"},
                           {"kind", "desktop"},
                           {"securityCode", (*ticket)["securityCode"]},
                           {"leftMs", 120'000}}));

    // A approves the later request while B's earlier one is still waiting beside it.
    EXPECT_EQ(confirm_while_driving(), nullptr);
    EXPECT_EQ(stages(*a), (std::vector<std::string>{"send", "wait", "add"}));
    ASSERT_TRUE(b->wait_for_stage("ready"));
    EXPECT_EQ(stage_of(*b->shell()), "ready");
    EXPECT_FALSE(has_event(*b, "pairing-failed"));
    // The stale copy written at the start must be gone once B is ready, and the account key
    // stored.
    EXPECT_FALSE(has_item(second, secrets::item::recovery_wrap(account)));
    EXPECT_TRUE(has_item(second, secrets::item::account_key(account)));
    // The approval was taken: a second confirmation needs a new check.
    EXPECT_EQ(commands::approve_confirm(a).error(), text_of("approve.none"));

    // Each computer lists itself first, so the two expected names change places between the pages.
    for (auto [page, name, other] :
         {std::tuple{a, "Computer A", "Computer B"}, std::tuple{b, "Computer B", "Computer A"}}) {
        auto rows = commands::devices(page);
        ASSERT_TRUE(rows) << rows.error();
        ASSERT_EQ(rows->size(), 2u);
        EXPECT_EQ((*rows)[0]["name"], name);
        EXPECT_EQ((*rows)[0]["thisDevice"], true);
        EXPECT_EQ((*rows)[1]["name"], other);
        EXPECT_EQ((*rows)[1]["kind"], "desktop");
        EXPECT_EQ((*rows)[1]["thisDevice"], false);
    }
}

TEST_F(TwoComputers, AWaitThatRunsOutSaysPairingFailedAndStillWaits) {
    ASSERT_TRUE(commands::start_pairing(b));
    // Only B's single wait has to be parked; A takes no part.
    drive([&] { return has_event(*b, "pairing-failed"); }, [] { return std::size_t{1}; });
    for (const auto& e : b->events()) {
        if (e.name == "pairing-failed") {
            EXPECT_EQ(e.payload, (Json{{"message", text_of("pairing.expired")}}));
        }
    }
    // Only the request ran out: B stays in its phase and can ask for a new code.
    EXPECT_EQ(stage_of(*b->shell()), "needs-pairing");
    EXPECT_FALSE(has_event(*b, "stage"));
}

TEST_F(TwoComputers, AFailedWaitSpeaksOnlyToThePhaseAndAccountItWasStartedFor) {
    auto shell = b->shell();
    phase::Connection connection;
    std::optional<setup::Context> context;
    {
        // Copied under the lock, because two of the cases replace the phase these come from, and
        // each round needs them for its request.
        std::lock_guard g(shell->phase_m);
        const auto& waiting = std::get<phase::NeedsPairing>(shell->phase);
        connection = waiting.connection;
        context = waiting.context;
    }
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool says_failed;
    };
    // In this order: the phase stays, then another account's sign-in takes
    // its place, then nobody is signed in.
    const Case cases[] = {
        {"a newer request in the same phase",
         [&] {
             // Changes the request inside the phase while the phase and its connection stay, so
             // the older wait may still speak.
             auto newer = pairing::NewDevice::create(connection, *context);
             ASSERT_TRUE(newer);
             std::lock_guard g(shell->phase_m);
             std::get<phase::NeedsPairing>(shell->phase).pairing = *newer;
         },
         true},
        {"another account's first device",
         [&] {
             // Registering puts B's page into another account's first-device phase; the old wait
             // must not speak into it.
             auto bob = commands::register_account(b, "bob", secret(password));
             ASSERT_TRUE(bob) << bob.error();
             ASSERT_EQ((*bob)["stage"], "first-device");
         },
         false},
        {"signed out",
         [&] {
             std::lock_guard g(shell->phase_m);
             shell->change_phase(phase::SignedOut{});
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        b->clear();
        // Made from the saved connection and not with `start_pairing`, which refuses outside the
        // waiting phase.
        auto request = pairing::NewDevice::create(connection, *context);
        ASSERT_TRUE(request);
        ASSERT_TRUE((*request)->start());
        // No stop is ever requested, so each wait ends by running out. Declared before `waited`,
        // which takes a token from it.
        std::stop_source stop;
        auto waited = std::async(std::launch::async, [&] {
            commands::wait_for_approval(b, *request, connection, stop.get_token());
        });
        // Nothing moves the clock until `drive` starts, so the change is in place before the wait
        // can expire.
        ASSERT_NO_FATAL_FAILURE(c.meanwhile());
        drive([&] { return waited.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
              [] { return std::size_t{1}; });
        waited.get();
        EXPECT_EQ(has_event(*b, "pairing-failed"), c.says_failed);
        EXPECT_FALSE(has_event(*b, "stage"));
    }
}

TEST_F(TwoComputers, AfterCancelNothingComesOfTheRequestAndTheApproverGivesUpAMinuteLate) {
    auto ticket = commands::start_pairing(b);
    ASSERT_TRUE(ticket);
    ASSERT_TRUE(commands::approve_check(*a->shell(), (*ticket)["qr"].get<std::string>()));
    // Cancelling drops the kept wait and clears the request from the phase, but leaves the phase
    // itself as it was.
    EXPECT_EQ(commands::cancel_pairing(*b->shell()), nullptr);
    EXPECT_EQ(b->shell()->kept(), 0u);
    {
        std::lock_guard g(b->shell()->phase_m);
        EXPECT_FALSE(std::get<phase::NeedsPairing>(b->shell()->phase).pairing);
    }

    // The clock has not moved since the request was made, so its expiry lies 120,000 ms after this
    // point.
    const auto checked_at = fake->now_ms();
    EXPECT_EQ(confirm_while_driving(), text_of("approve.expired"));
    EXPECT_EQ(stages(*a), (std::vector<std::string>{"send", "wait"}));
    // The wait for the proof ends a minute after the request's expiry.
    EXPECT_GE(fake->now_ms(), checked_at + 180'000);
    // 120,000 ms until the expiry and 60,000 more make 180,000; the other 5,000 leave room for the
    // last step of the clock.
    EXPECT_LT(fake->now_ms(), checked_at + 185'000);
    EXPECT_FALSE(has_event(*b, "stage"));
    EXPECT_FALSE(has_event(*b, "pairing-failed"));
    EXPECT_EQ(stage_of(*b->shell()), "needs-pairing");
}

TEST_F(TwoComputers, StartAndCancelOutsideTheWaitingPhase) {
    EXPECT_EQ(commands::start_pairing(a).error(), text_of("pairing.not_waiting"));
    // Cancelling with nothing to cancel is no error and does not touch A's phase.
    EXPECT_EQ(commands::cancel_pairing(*a->shell()), nullptr);
    EXPECT_EQ(a->shell()->kept(), 0u);
    EXPECT_EQ(stage_of(*a->shell()), "ready");
    Computer nobody;
    auto out = start_on(nobody, "Computer C");
    EXPECT_EQ(commands::start_pairing(out).error(), text_of("pairing.not_waiting"));
    EXPECT_EQ(out->shell()->kept(), 0u);
}

TEST_F(TwoComputers, TooManyRequestsKeepsTheEarlierOneInThePhase) {
    // Reads the request under the lock, as the waits run on other threads.
    auto newest = [&] {
        std::lock_guard g(b->shell()->phase_m);
        return std::get<phase::NeedsPairing>(b->shell()->phase).pairing;
    };
    std::shared_ptr<pairing::NewDevice> last;
    // Five requests are accepted one after another, and the last is remembered to compare with
    // after the refusal.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(commands::start_pairing(b)) << i;
        last = newest();
    }
    // The refusal is tried again after its hold-off, on the fake clock.
    auto refused = std::async(std::launch::async, [&] { return commands::start_pairing(b); });
    // Six sleepers in all: the five kept waits, and the sixth start holding off before its next
    // try.
    drive([&] { return refused.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
          [&] { return b->shell()->kept() + 1; });
    EXPECT_EQ(refused.get().error(), text_of("pairing.too_many"));
    // The same object as the fifth request, so a refused start has neither replaced nor cleared
    // it.
    EXPECT_EQ(newest(), last);
    EXPECT_EQ(b->shell()->kept(), 5u);
}

TEST_F(TwoComputers, AConfirmationNeedsACheckInTheSamePhaseAndInTime) {
    EXPECT_EQ(commands::approve_confirm(a).error(), text_of("approve.none"));
    // Like cancelling a pairing, this succeeds when there is nothing to give up.
    EXPECT_EQ(commands::approve_cancel(*a->shell()), nullptr);

    auto ticket = commands::start_pairing(b);
    ASSERT_TRUE(ticket);
    const auto code = (*ticket)["qr"].get<std::string>();
    ASSERT_TRUE(commands::approve_check(*a->shell(), code));
    EXPECT_EQ(commands::approve_cancel(*a->shell()), nullptr);
    EXPECT_EQ(commands::approve_confirm(a).error(), text_of("approve.none"));

    // Too late: refused before anything is sent.
    ASSERT_TRUE(commands::approve_check(*a->shell(), code));
    // Moves exactly by the lifetime of the request, so the last millisecond is tested: with
    // nothing left, it already counts as expired.
    fake->advance(120'000);
    sync_server();
    // Counts only the requests of pairing and the device list, since background tasks may send
    // others in between.
    const auto before = recorder(*a).pairing();
    EXPECT_EQ(commands::approve_confirm(a).error(), text_of("approve.expired"));
    EXPECT_TRUE(stages(*a).empty());
    EXPECT_EQ(recorder(*a).pairing(), before);

    // A check from before a sign-out is not confirmed afterwards.
    auto fresh = commands::start_pairing(b);
    // A new request is needed here, as the first code has just run out.
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(commands::approve_check(*a->shell(), (*fresh)["qr"].get<std::string>()));
    commands::sign_out(*a->shell());
    EXPECT_FALSE(a->shell()->approval);
    EXPECT_EQ(commands::approve_confirm(a).error(), text_of("approve.none"));
    // This code has expired as well, but being signed out is what gets reported.
    EXPECT_EQ(commands::approve_check(*a->shell(), code).error(), text_of("common.sign_in_first"));
}

TEST_F(TwoComputers, ARemovalDuringTheProofWaitStopsTheConfirmationBeforeTheChainGrows) {
    auto ticket = commands::start_pairing(b);
    ASSERT_TRUE(ticket);
    ASSERT_TRUE(commands::approve_check(*a->shell(), (*ticket)["qr"].get<std::string>()));
    const auto session = session_of(*a->shell());
    // B's proof leaves only once A waits for it and has heard of the
    // removal: whether B's poll or A's comes first then decides nothing.
    std::atomic<bool> removed = false;
    recorder(*b).before_send([&](std::string_view what) {
        // Holds back only the request that carries the proof; B's polls pass at once.
        if (!what.starts_with("PUT ") || !what.ends_with("/proof")) return;
        // Real time again, and less than the 60 seconds of `drive`, so a confirmation that never
        // waits lets the proof go before the drive gives up.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Two stages mean that A has reported send and wait.
        while (stages(*a).size() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Waits until the removal has been handled, and only then does the proof leave.
        shell::live::removed(a, session).wait();
        removed = true;
    });
    const auto answer = confirm_while_driving();
    // The hook refers to locals of this test, so it is taken off before they go out of scope.
    recorder(*b).before_send({});
    EXPECT_TRUE(removed);
    EXPECT_EQ(answer, text_of("approve.none"));
    // The add stage was reported, yet the count below is unchanged: the confirmation stopped
    // between that report and the POST.
    EXPECT_EQ(stages(*a), (std::vector<std::string>{"send", "wait", "add"}));
    EXPECT_EQ(recorder(*a).count("POST /v1/devices"), 1u);  // the first device's own link
    // B proved but was never listed.
    for (const auto& e : b->events()) {
        // The event need not be there, but if B did hear of a failure, it must be the expiry.
        if (e.name == "pairing-failed") {
            EXPECT_EQ(e.payload["message"], text_of("pairing.expired"));
        }
    }
    EXPECT_EQ(stage_of(*b->shell()), "needs-pairing");
}

// Devices with made-up keys on A's chain until it holds `size`.
void fill_list(session::RidezSession& s, std::size_t size) {
    // `n` goes into both the seed and the last byte of the id, so each round makes a different
    // device.
    for (std::uint8_t n = 1;; ++n) {
        // The POST of the round before has lengthened the chain, and the next link must be built
        // on its new end.
        ASSERT_TRUE(s.refresh_devices());
        auto link = s.with_list([&](const core::devices::DeviceList& list) -> core::Bytes {
            // Empty bytes say that the list is full. With one device at the start and a `size` of
            // 20, nineteen rounds add one each and the twentieth ends the loop.
            if (list.current().size() >= size) return {};
            core::Key seed;
            seed.span()[0] = n;
            core::Id id{};
            id[0] = 0xDE;
            id[15] = n;
            const auto signing = core::manifest::SigningIdentity::from_seed(seed);
            auto label = core::devices::seal_label(s.account_key(), s.context().id, id,
                                                   device::DeviceName{"phone", "Other"}.encoded());
            const core::devices::DeviceEntry entry{id, signing.public_key(), label.value()};
            return core::devices::append(list, s.context().id, core::devices::Add{entry},
                                         s.connection().device().signing)
                .value();
        });
        ASSERT_TRUE(link);
        if (link->empty()) return;
        ASSERT_TRUE(s.api().send_json("POST", "/v1/devices",
                                      ridez_desktop::json::Value{{"link", b64::encode(*link)}}, 3));
    }
}

TEST_F(TwoComputers, TwentyDevicesAnswerTheLimitWithoutAPost) {
    ASSERT_NO_FATAL_FAILURE(fill_list(*session_of(*a->shell()), core::devices::max_devices));
    auto ticket = commands::start_pairing(b);
    ASSERT_TRUE(ticket);
    ASSERT_TRUE(commands::approve_check(*a->shell(), (*ticket)["qr"].get<std::string>()));
    // Taken after the filling, which posts to the same path.
    const auto posts = recorder(*a).count("POST /v1/devices");
    EXPECT_EQ(confirm_while_driving(), text_of("approve.list_full"));
    EXPECT_EQ(recorder(*a).count("POST /v1/devices"), posts);
}

// Starts where a pairing has ended, with both computers ready, the background tasks stopped and
// the event lists empty. What a test then records comes from the commands it runs.
class Paired : public TwoComputers {
  protected:
    void SetUp() override {
        TwoComputers::SetUp();
        ASSERT_NO_FATAL_FAILURE(pair());
        b_id = session_of(*b->shell())->connection().device().id;
        // The commands alone read the list here.
        for (auto& page : {a, b}) {
            // `stop_background` hands its threads over, and they are joined here. A thread still
            // running could send a request or raise an event in the middle of a test.
            std::vector<std::jthread> stopped;
            page->shell()->stop_background(&stopped);
            for (auto& t : stopped) t.join();
        }
        // Cleared after the joins, so no late event of a background task is left in the list.
        a->clear();
        b->clear();
    }
    core::Id b_id{};
};

TEST_F(Paired, RemovingBTakesItOffOnceAndNeverThisComputerOrABadId) {
    const auto a_id = session_of(*a->shell())->connection().device().id;
    auto& sent = recorder(*a);
    const auto before = sent.pairing();
    struct Case {
        const char* name;
        std::string id;
        std::string text;
    };
    // Refused for different reasons: the first id is valid but A's own, the second does not
    // decode, the third is a byte short, and the last has the right length but is all zeros.
    const Case refused[] = {
        {"this computer", b64::encode(a_id), text_of("devices.this_device")},
        {"not base64url", "not an id!", text_of("common.bad_item")},
        {"fifteen bytes", b64::encode(core::Bytes(15, 1)), text_of("common.bad_item")},
        {"sixteen zeros", b64::encode(core::Bytes(16, 0)), text_of("common.bad_item")},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commands::device_remove(a, c.id).error(), c.text);
    }
    // Nothing was sent for any of them, not even a refresh of the list.
    EXPECT_EQ(sent.pairing(), before);

    EXPECT_EQ(commands::device_remove(a, b64::encode(b_id)), "removed");
    const auto posts = sent.count("POST /v1/devices");
    // Removing it again is no error; the answer differs and no second link is posted.
    EXPECT_EQ(commands::device_remove(a, b64::encode(b_id)), "already");
    EXPECT_EQ(sent.count("POST /v1/devices"), posts);
    auto rows = commands::devices(a);
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1u);

    // B finds itself off the list: it forgets the account and says so.
    const auto account = session_of(*b->shell())->context().id;
    EXPECT_EQ(commands::devices(b).error(), text_of("devices.not_on_list"));
    const auto events = b->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "stage");
    EXPECT_EQ(events.back().payload["stage"], "removed");
    EXPECT_FALSE(has_item(second, secrets::item::account_key(account)));
    // Having forgotten the account, B has no session, so this is refused before the id matters.
    EXPECT_EQ(commands::device_remove(b, b64::encode(a_id)).error(),
              text_of("common.sign_in_first"));
}

TEST_F(Paired, AChainThatMovesOnIsTriedOnceMore) {
    // Each fault lets the refresh before the POST through.
    const Json conflict{{"path", "/v1/devices"}, {"pass", 1}, {"status", 409}, {"error", "x"}};
    // Two conflicts in a row: the first try meets one and the repeat the other, so the command
    // gives up.
    test_switch("/test/faults", conflict);
    test_switch("/test/faults", conflict);
    EXPECT_EQ(commands::device_remove(a, b64::encode(b_id)).error(),
              text_of("devices.list_changed"));
    // A single conflict this time: the first try fails, and the repeat on the refreshed chain goes
    // through.
    test_switch("/test/faults", conflict);
    EXPECT_EQ(commands::device_remove(a, b64::encode(b_id)), "removed");
}

TEST_F(Paired, TheServersNotOnListAloneForgetsNothing) {
    test_switch(
        "/test/faults",
        Json{{"path", "/v1/devices"}, {"pass", 1}, {"status", 403}, {"error", "not_on_list"}});
    const auto account = session_of(*a->shell())->context().id;
    EXPECT_EQ(commands::device_remove(a, b64::encode(b_id)).error(),
              text_of("devices.not_on_list"));
    // A's list still names A, so the server's word alone neither ends the phase nor deletes the
    // account key. In the removal test above, B forgets the account because the list itself no
    // longer has it.
    EXPECT_EQ(stage_of(*a->shell()), "ready");
    EXPECT_TRUE(has_item(first, secrets::item::account_key(account)));
    EXPECT_FALSE(has_event(*a, "stage"));
}

}  // namespace
}  // namespace shell_test
