// Pairing on both sides against a stand-in server on the fake clock: the new
// device's 2 s polls and 120 s limits, the approving device's code check, its
// deadline, its growing waits for the proof and the append with its limits.
#include "pairing/pair.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "desktop/support/enrol_server.hpp"
#include "i18n/i18n.hpp"
#include "prim/hash.hpp"

namespace ridez_desktop::pairing::pairing_test_unit {
namespace {

namespace core = kovra_ridez_core;
using nlohmann::json;
using testing::Answer;
using testing::EnrolServer;
using testing::on_fake_clock;
using Kind = PairingError::Kind;

// Expected messages are looked up by key, so rewording or translating a text breaks no test.
std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

TEST(CleanCode, EveryWhiteSpaceCharacterGoesWhereverItStands) {
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    };
    // In the last row the expected text is two literals because a hex escape takes in every hex
    // digit after it: "\xffcd" would be read as one escape, since c and d are hex digits. In the
    // input the space ends the escape.
    const Row rows[] = {
        {"line breaks", "QELP1:ab\ncd\r\nef", "QELP1:abcdef"},
        {"spaces around and inside", "  QELP1: ab cd ", "QELP1:abcd"},
        {"non-breaking and ideographic spaces", "ab\u00a0cd\u3000ef", "abcdef"},
        {"tab, em space and line separator", "\tab\u2003cd\u2028", "abcd"},
        {"a zero-width space is no white space", "ab\u200bcd", "ab\u200bcd"},
        {"bytes that are not UTF-8 stay", "ab\xff cd",
         "ab\xff"
         "cd"},
    };
    for (const auto& row : rows) EXPECT_EQ(clean_code(row.in), row.out) << row.name;
}

// ---- the new device ------------------------------------------------------------

class NewDeviceTest : public testing::EnrolTest {
  protected:
    // The base fixture comes first, as the rest uses what it sets up. The chain is made without
    // this computer, so wait() has something to wait for, and start() has already put the request
    // on the server when a test body begins. checked() depends on that.
    void SetUp() override {
        EnrolTest::SetUp();
        chain({});
        put_identity(account_key);
        asking = NewDevice::create(connection, context).value();
        ASSERT_TRUE(asking->start());
    }

    // What the first device reads from the code and the server's copy.
    core::pairing::Request checked() {
        // The code shown on screen and the server's record are two separate inputs: scan() reads
        // the first, and check() tests the second against it, the account and the present time.
        // The result is what approve() takes.
        auto scanned = core::pairing::scan(asking->text()).value();
        std::lock_guard lock(server->mutex);
        const auto record = json::parse(server->pairing.at(asking->path())).at("request");
        const auto bytes = b64::decode(record.get<std::string>()).value();
        return core::pairing::check(scanned, bytes, context.id, clock->now_ms()).value();
    }

    // The approval answers the polls from `from_ms` on.
    void approval_from(std::uint64_t from_ms, const core::Bytes& sealed) {
        // The hook runs long after this function has returned, so it captures by copy: the path,
        // the start time and the sealed bytes.
        const std::string at = asking->path() + "/approval";
        server->hook = [=](const EnrolServer::Seen& seen,
                           const net::HttpRequest&) -> std::optional<Answer> {
            // An empty optional hands the request back to the server's own handling. Early polls
            // thus find no approval, and the PUT of the proof is still stored while this hook is
            // in place.
            if (seen.path != at || seen.at_ms < from_ms) return std::nullopt;
            return Answer::of(200, json{{"approval", b64::encode(sealed)}}.dump());
        };
    }

    std::shared_ptr<NewDevice> asking;
};

TEST_F(NewDeviceTest, NoApprovalWithin120SecondsOfTheRequestIsExpired) {
    auto waited = on_fake_clock(*clock, [&] { return asking->wait(); });
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), PairingError::of(Kind::Expired));
    EXPECT_EQ(explain(waited.error()), text_of("pairing.expired"));
    const auto polls = server->asked("GET", asking->path() + "/approval");
    // Polls fall at 0, 2, 4 and so on up to 118 s, which makes 120 / 2 = 60. The wait ends at 120
    // s without a further request; a 61st poll would mean the device still asked at the moment of
    // expiry.
    ASSERT_EQ(polls.size(), 60u);
    for (std::size_t i = 0; i < polls.size(); ++i)
        EXPECT_EQ(polls[i].at_ms, asking->created_ms() + 2'000 * i) << i;
    EXPECT_EQ(clock->now_ms(), asking->expires_ms());
}

TEST_F(NewDeviceTest, AnApprovedDeviceNeverListedGivesUp120SecondsAfterItsProof) {
    const auto request = checked();
    const auto approval = core::pairing::approve(request, account_key).value();
    // A multiple of the 2 s step, so a poll falls exactly on it. The polls at 0, 2 and 4 s find
    // nothing and the one at 6 s gets the approval, hence the four requests counted below.
    const std::uint64_t approved_at = asking->created_ms() + 6'000;
    approval_from(approved_at, approval.sealed);

    auto waited = on_fake_clock(*clock, [&] { return asking->wait(); });
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), PairingError::of(Kind::Expired));
    EXPECT_EQ(server->asked("GET", asking->path() + "/approval").size(), 4u);

    // The key is kept and the proof is on the server, and it verifies.
    EXPECT_EQ(secrets::read_key(*secrets, secrets::item::account_key(context.id)).value(),
              std::optional<core::Key>(account_key));
    std::string proof;
    {
        std::lock_guard lock(server->mutex);
        proof = json::parse(server->pairing.at(asking->path() + "/proof")).at("proof");
    }
    // The proof is checked against the request and approval made in this test, so it must answer
    // this very approval and not merely be present.
    EXPECT_TRUE(core::pairing::check_proof(request, approval, b64::decode(proof).value()));
    const auto listing = server->asked("GET", "/v1/devices");
    // The second wait counts its 120 s from the approval, not from the request. It asks at both
    // ends, at 0 and at 120 s, so there are 120 / 2 + 1 = 61 requests, unlike the 60 of the first
    // wait.
    ASSERT_EQ(listing.size(), 61u);
    EXPECT_EQ(listing.front().at_ms, approved_at);
    EXPECT_EQ(listing.back().at_ms, approved_at + 120'000);
}

TEST_F(NewDeviceTest, ListedAfterAFewPollsTheWaitEndsWithTheSession) {
    const auto approval = core::pairing::approve(checked(), account_key).value();
    approval_from(asking->created_ms() + 2'000, approval.sealed);
    // Listing polls start with the approval at 2 s and go on at 4, 6 and 8 s. The hook below
    // compares times for equality, so this value must fall on a poll; at 7 s the device would
    // never be added and the wait would expire.
    const std::uint64_t added_at = asking->created_ms() + 8'000;
    // There is one hook at a time. The one from approval_from() is copied before it is replaced
    // and is called at the end of the new one; without it the device would never get its approval.
    auto approve = server->hook;
    server->hook = [&, approve](const EnrolServer::Seen& seen, const net::HttpRequest& r) {
        // The entry is appended before the server answers this same request, so the answer already
        // lists the device and the poll at added_at is the last one.
        if (seen.path == "/v1/devices" && seen.method == "GET" && seen.at_ms == added_at)
            append(core::devices::Add{this_entry()}, first.signing);
        return approve(seen, r);
    };
    auto waited = on_fake_clock(*clock, [&] { return asking->wait(); });
    ASSERT_TRUE(waited) << explain(waited.error());
    EXPECT_TRUE((*waited)
                    ->with_list([&](const core::devices::DeviceList& list) {
                        return connection->is_listed(list);
                    })
                    .value());
    EXPECT_EQ(server->asked("GET", "/v1/devices").back().at_ms, added_at);
    EXPECT_EQ(server->asked("PUT", "/v1/identity").size(), 0u) << "the identity was there";
}

TEST_F(NewDeviceTest, AnApprovalSealedToAnotherComputerIsRefused) {
    const auto other = device(7);
    // The request is valid and for the same account, but carries the keys of another device. The
    // approval made from it is therefore well formed, and what is wrong with it is whom it is
    // sealed to.
    const auto elsewhere =
        core::pairing::request(context.id, other.id, other.signing.public_key(), other.receiving,
                               core::view("{}"), clock->now_ms())
            .value();
    const auto scanned =
        core::pairing::scan(std::string_view(elsewhere.text.data(), elsewhere.text.size())).value();
    const auto request =
        core::pairing::check(scanned, elsewhere.record, context.id, clock->now_ms()).value();
    // With 0 as the start time the very first poll gets the approval.
    approval_from(0, core::pairing::approve(request, account_key).value().sealed);

    auto waited = on_fake_clock(*clock, [&] { return asking->wait(); });
    ASSERT_FALSE(waited);
    EXPECT_EQ(explain(waited.error()), text_of("pairing.approval_refused"));
    EXPECT_TRUE(server->asked("PUT", asking->path() + "/proof").empty());
    // value() gives an optional key, so this tells "read, but no key there" from a failed read. A
    // refused approval must leave neither a proof on the server nor an account key in the store.
    EXPECT_FALSE(secrets::read_key(*secrets, secrets::item::account_key(context.id)).value());
}

TEST_F(NewDeviceTest, TooManyRequestsOnTheAccountIsTooMany) {
    // The device from SetUp has already started, so a second one is made whose start() meets the
    // 429. The hook ignores the path and refuses whatever request comes.
    auto again = NewDevice::create(connection, context).value();
    server->hook = [](const EnrolServer::Seen&, const net::HttpRequest&) {
        return std::optional<Answer>(Answer::of(429, R"({"error":"too_many"})"));
    };
    auto started = on_fake_clock(*clock, [&] { return again->start(); });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), PairingError::of(Kind::TooMany));
    EXPECT_EQ(explain(started.error()), text_of("pairing.too_many"));
}

// ---- the approving device ---------------------------------------------------------

class ApproveTest : public testing::EnrolTest {
  protected:
    // Here this computer is on the list, as it is the one that approves. The session is opened
    // after the chain is made, so that it starts from that list.
    void SetUp() override {
        EnrolTest::SetUp();
        chain({this_entry()});
        s = session();
    }

    // Makes a request without publishing it. A negative skew makes it older, a positive one puts
    // it in the future, and a null account means the account under test. Two calls give two
    // different requests even at the same clock time; the row with another request's record builds
    // on this.
    core::pairing::Pending ask(std::int64_t skew_ms = 0, const core::Id* account = nullptr) {
        return core::pairing::request(account ? *account : context.id, requester.id,
                                      requester.signing.public_key(), requester.receiving,
                                      device::DeviceName{"phone", "New phone"}.encoded(),
                                      clock->now_ms() + skew_ms)
            .value();
    }
    static std::string path_of(const core::pairing::Pending& p) {
        return "/v1/pairing/" + b64::encode(p.id);
    }
    static std::string text(const core::pairing::Pending& p) {
        return std::string(p.text.data(), p.text.size());
    }
    // Path and record are passed separately so that a test can put one request's record under
    // another request's path.
    void publish(const std::string& path, core::ByteView record) {
        std::lock_guard lock(server->mutex);
        server->pairing[path] = json{{"request", b64::encode(record)}}.dump();
    }
    void publish(const core::pairing::Pending& p) { publish(path_of(p), p.record); }

    // The requester's proof over the approval now on the server.
    core::Bytes proof_of(const core::pairing::Pending& p) {
        // Call this after approve(): it reads the approval from the server, and at() throws if
        // none is there. accept() opens it with the requester's receiving key and makes the proof
        // with the signing key, as the new device would.
        std::string sealed;
        {
            std::lock_guard lock(server->mutex);
            sealed = json::parse(server->pairing.at(path_of(p) + "/approval")).at("approval");
        }
        const auto accepted = core::pairing::accept(p, requester.receiving, requester.signing,
                                                    b64::decode(sealed).value())
                                  .value();
        return core::Bytes(accepted.proof.begin(), accepted.proof.end());
    }

    Device requester = device(9);
    std::shared_ptr<session::RidezSession> s;
};

TEST_F(ApproveTest, TheCodeCheckAnswersEachRefusalWithItsKind) {
    const core::Id stranger = b64::account_id("11111111-2222-4333-8444-555555555555").value();
    struct Row {
        const char* name;
        std::function<std::string()> code;  // publishes what the server holds
        Kind kind;
    };
    const Row rows[] = {
        {"not a pairing code", [] { return std::string("hello there"); }, Kind::NotACode},
        {"a request the server no longer has", [&] { return text(ask()); }, Kind::Expired},
        {"a server copy of another request",
         [&] {
             // The code names the first request while the server holds the record of a second one
             // under that path. Both are valid by themselves; the refusal comes from their not
             // belonging together.
             const auto shown = ask();
             publish(path_of(shown), ask().record);
             return text(shown);
         },
         Kind::Mismatch},
        {"a request of another account",
         [&] {
             const auto p = ask(0, &stranger);
             publish(p);
             return text(p);
         },
         Kind::Refused},
        {"a request 181 s old",
         [&] {
             // The deadline test further down accepts a request 150 s old, so the age limit lies
             // between 150 and 181 s.
             const auto p = ask(-181'000);
             publish(p);
             return text(p);
         },
         Kind::Refused},
        {"a request 61 s ahead",
         [&] {
             // Some clock difference is allowed: 50 s ahead is accepted in the deadline test, 61 s
             // is not.
             const auto p = ask(61'000);
             publish(p);
             return text(p);
         },
         Kind::Refused},
        {"a code that names a record that is no request",
         [&] {
             // The code is built by hand as 80 bytes: 16 of id, the 32-byte SHA-256 of the junk,
             // then 32 bytes of filler. Since the digest really fits the published record, the
             // refusal must come from reading the record as a request, and the kind is NotACode,
             // not Mismatch.
             const core::Bytes junk(40, 0x51);
             const auto digest = core::prim::sha256(junk);
             core::Bytes named(80, 0x0B);
             std::fill_n(named.begin(), 16, 0x0A);
             std::copy(digest.begin(), digest.end(), named.begin() + 16);
             publish("/v1/pairing/" + b64::encode(core::ByteView(named).first(16)), junk);
             return "QELP1:" + b64::encode(named);
         },
         Kind::NotACode},
    };
    for (const auto& row : rows) {
        {
            // The lock ends with this block because row.code() below calls publish(), which takes
            // the same mutex.
            std::lock_guard lock(server->mutex);
            server->pairing.clear();
        }
        auto read = Incoming::read(s, row.code());
        ASSERT_FALSE(read) << row.name;
        EXPECT_EQ(read.error(), PairingError::of(row.kind)) << row.name;
    }
    // The approving side has its own wording: the same kind gives "pairing.expired" through
    // explain() and "approve.expired" here.
    EXPECT_EQ(explain_approval(PairingError::of(Kind::Expired)), text_of("approve.expired"));
    EXPECT_EQ(explain_approval(PairingError::of(Kind::NotACode)), text_of("approve.not_a_code"));
}

TEST_F(ApproveTest, TheDeadlineLeavesAtLeast30SecondsAndAtMost120) {
    struct Row {
        const char* name;
        std::int64_t skew_ms;
        std::uint64_t left_ms;
    };
    // The time left is 120 s less the request's age, held between 30 and 120 s. At 150 s old that
    // is -30, raised to 30; at 10 s old it is 110; at 50 s ahead it would be 170, cut to 120.
    const Row rows[] = {
        {"150 s old", -150'000, 30'000},
        {"10 s old", -10'000, 110'000},
        {"made now", 0, 120'000},
        {"50 s ahead", 50'000, 120'000},
    };
    for (const auto& row : rows) {
        const auto p = ask(row.skew_ms);
        publish(p);
        auto read = Incoming::read(s, text(p));
        ASSERT_TRUE(read) << row.name;
        EXPECT_EQ(read->deadline_ms(), clock->now_ms() + row.left_ms) << row.name;
        EXPECT_EQ(read->name(), (device::DeviceName{"phone", "New phone"})) << row.name;
        // Both screens must show the same security code, so the one worked out from the scanned
        // text is compared with the requester's own.
        EXPECT_EQ(read->security_code(), p.code) << row.name;
    }
}

TEST_F(ApproveTest, TheWaitForTheProofGrowsByHalvesUpTo5SecondsAndEndsAMinuteAfterTheDeadline) {
    const auto p = ask();
    publish(p);
    auto incoming = Incoming::read(s, text(p)).value();
    ASSERT_TRUE(incoming.approve());
    const std::uint64_t start = clock->now_ms();
    auto proof = on_fake_clock(*clock, [&] { return incoming.await_proof(); });
    ASSERT_FALSE(proof);
    EXPECT_EQ(explain_approval(proof.error()), text_of("approve.expired"));

    const auto asked = server->asked("GET", path_of(p) + "/proof");
    // More than six requests give at least six gaps, so the first five can be taken below without
    // running past the end.
    ASSERT_GT(asked.size(), 6u);
    std::vector<std::uint64_t> gaps;
    for (std::size_t i = 1; i < asked.size(); ++i)
        gaps.push_back(asked[i].at_ms - asked[i - 1].at_ms);
    // Each wait is one and a half times the last: 1,000, 1,500, 2,250, 3,375. The next would be
    // 5,062.5 and is cut to 5,000.
    EXPECT_EQ(std::vector<std::uint64_t>(gaps.begin(), gaps.begin() + 5),
              (std::vector<std::uint64_t>{1'000, 1'500, 2'250, 3'375, 5'000}));
    // The last gap is left out of the check, because it is shortened to make the final request
    // fall exactly a minute after the deadline.
    for (std::size_t i = 5; i + 1 < gaps.size(); ++i) EXPECT_EQ(gaps[i], 5'000u) << i;
    EXPECT_EQ(asked.front().at_ms, start);
    EXPECT_EQ(asked.back().at_ms, incoming.deadline_ms() + 60'000);
}

TEST_F(ApproveTest, ASecondApproverFindsTheApprovalThereAndWaitsForTheProof) {
    const auto p = ask();
    publish(p);
    // Both approvers read the request before either approves, so the second learns of the first
    // approval when the server turns its own down.
    auto first_look = Incoming::read(s, text(p)).value();
    auto second_look = Incoming::read(s, text(p)).value();
    ASSERT_TRUE(first_look.approve());
    const auto proof = proof_of(p);
    {
        std::lock_guard lock(server->mutex);
        server->pairing[path_of(p) + "/proof"] = json{{"proof", b64::encode(proof)}}.dump();
    }
    ASSERT_TRUE(second_look.approve()) << "409 on the approval";
    // The proof is already on the server, so the first request gets it and the fake clock need not
    // run.
    EXPECT_EQ(second_look.await_proof(), Result<core::Bytes>(proof));
}

TEST_F(ApproveTest, TheAppendAnswersTheListAndTheServer) {
    using Hook = EnrolServer::Hook;
    struct Row {
        const char* name;
        std::size_t others;  // devices on the list besides this computer and the first
        bool damaged_proof;
        // A factory instead of a hook, so that each hook is made when its row runs; an empty Hook
        // leaves the server to answer by itself.
        std::function<Hook()> hook;
        std::optional<Kind> kind;  // none: added
        std::size_t posts;
    };
    const auto refuse_with = [](const char* code) {
        return [code]() -> Hook {
            return [code](const EnrolServer::Seen& seen,
                          const net::HttpRequest&) -> std::optional<Answer> {
                // Reads pass through untouched, so add() can fetch the list again after a refusal.
                if (seen.method != "POST") return std::nullopt;
                return Answer::of(409, json{{"error", code}}.dump());
            };
        };
    };
    // The list holds the first device, this computer and the others: 1 + 1 + 18 = 20, so the
    // requester would be the 21st and nothing is posted. A "changed" answer is retried once, which
    // gives two posts before ListChanged.
    const Row rows[] = {
        {"accepted", 0, false, [] { return Hook(); }, std::nullopt, 1},
        {"a damaged proof", 0, true, [] { return Hook(); }, Kind::ProofFailed, 0},
        {"the 21st device, refused before any link", 18, false, [] { return Hook(); },
         Kind::ListFull, 0},
        {"a full list on the server", 0, false, refuse_with("list_full"), Kind::ListFull, 1},
        {"a chain that moved on twice", 0, false, refuse_with("changed"), Kind::ListChanged, 2},
        {"another device added it meanwhile", 0, false,
         [&]() -> Hook {
             return [&](const EnrolServer::Seen& seen,
                        const net::HttpRequest&) -> std::optional<Answer> {
                 if (seen.method != "POST") return std::nullopt;
                 // The requester is put on the chain before the refusal goes out. When add() looks
                 // again it finds the device listed and reports success without a second post.
                 append(core::devices::Add{entry(requester, "New phone")}, first.signing);
                 return Answer::of(409, R"({"error":"changed"})");
             };
         },
         std::nullopt, 1},
    };
    for (const auto& row : rows) {
        std::vector<core::devices::DeviceEntry> on_list{this_entry()};
        // Numbers from 20 up keep these devices apart from the requester, which is number 9.
        for (std::size_t i = 0; i < row.others; ++i)
            on_list.push_back(entry(device(static_cast<std::uint8_t>(20 + i)), "Other"));
        // The chain is made anew for every row, since a successful row leaves the requester on it.
        // Clearing the log keeps the count of posts to one row, and the old hook must go before
        // the new session talks to the server.
        chain(on_list);
        {
            std::lock_guard lock(server->mutex);
            server->pairing.clear();
            server->log.clear();
            server->hook = nullptr;
        }
        s = session();
        const auto p = ask();
        publish(p);
        auto incoming = Incoming::read(s, text(p)).value();
        ASSERT_TRUE(incoming.approve()) << row.name;
        auto proof = proof_of(p);
        // One flipped bit leaves the length as it was, so it is the check of the proof that fails.
        if (row.damaged_proof) proof[5] ^= 0x20;
        // Set after approve() and proof_of(), so the hook bears on add() and what follows, not on
        // the approval.
        server->hook = row.hook();

        auto added = incoming.add(proof);
        if (row.kind) {
            ASSERT_FALSE(added) << row.name;
            EXPECT_EQ(added.error(), PairingError::of(*row.kind)) << row.name;
        } else {
            // The streamed part is evaluated when the expectation fails, so error() is not called
            // on a success.
            EXPECT_TRUE(added) << row.name << ": " << explain_approval(added.error());
            EXPECT_EQ(incoming.listed(), Result<bool>(true)) << row.name;
        }
        EXPECT_EQ(server->asked("POST", "/v1/devices").size(), row.posts) << row.name;
    }
}

}  // namespace
}  // namespace ridez_desktop::pairing
