// An account's contact book against a scripted book server: the API over a
// scripted transport, the kept contact fields in memory, and people with
// real identity cards.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/ridez_api.hpp"
#include "b64/b64.hpp"
#include "card.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "lanes/clock.hpp"
#include "share.hpp"
#include "share/contacts.hpp"
#include "share/people.hpp"

namespace ridez_desktop::testing {

namespace core = kovra_ridez_core;

// Answers at once, whatever token and device key it is given. The last field is now_ms plus
// 3,600,000 ms, one hour later.
class BookIssuer final : public api::AssertionIssuer {
  public:
    std::expected<accounts::Assertion, accounts::AccountError> ridez_assertion(
        std::string_view, const api::DeviceKey&, std::uint64_t now_ms, std::stop_token) override {
        return accounts::Assertion{"tok", "sub", "name", now_ms + 3'600'000};
    }
};

// n goes in byte 0 beside a fixed byte 31, so different numbers give different keys and the same
// number gives the same key again.
inline core::Key key_of(std::uint8_t n) {
    core::Key k;
    k[0] = n;
    k[31] = 0x5a;
    return k;
}

inline core::Id id_of(std::uint8_t n) {
    core::Id id{};
    id.fill(n);
    return id;
}

// Someone with a real identity card, as the directory would list them.
struct CardHolder {
    // n seeds the signing identity and n + 100 the receiving key, so the two seeds differ; the sum
    // wraps at 256, so 200 gives 44. Members are built in declaration order, and card must stay
    // last because it is made from the other three.
    CardHolder(std::uint8_t n, core::Id account)
        : account(account),
          identity(core::manifest::SigningIdentity::from_seed(key_of(n))),
          receiving(core::share::ReceivingKey::from_seed(key_of(n + 100)).public_key()),
          card(*core::card::make_card(account, identity, receiving)) {}

    share::PublicIdentity public_identity() const { return *core::card::read_card(card); }
    share::wire::DirectoryEntry entry() const {
        return {b64::uuid(account), b64::encode(identity.public_key()), b64::encode(receiving),
                b64::encode(card)};
    }
    // Joined by hand without escaping, which works because UUID and base64 text holds no quotes or
    // backslashes.
    std::string entry_json() const {
        auto e = entry();
        return R"({"account":")" + e.account + R"(","signingKey":")" + e.signing_key +
               R"(","receivingKey":")" + e.receiving_key + R"(","card":")" + e.card + R"("})";
    }

    core::Id account;
    core::manifest::SigningIdentity identity;
    core::Bytes receiving;
    core::card::CardBytes card;
};

class MemoryKeeper final : public share::BookKeeper {
  public:
    // Hands out a copy taken under the lock, so a later save doesn't change what the caller holds.
    std::optional<share::KeptContacts> kept_contacts() override {
        std::lock_guard lock(mutex);
        return kept;
    }
    void keep_contacts(std::uint64_t revision, core::ByteView sealed) override {
        std::lock_guard lock(mutex);
        // seen never goes down: after 5, keeping revision 3 leaves it at 5, while contacts takes
        // whatever was handed in last.
        kept.seen = std::max(kept.seen, revision);
        kept.contacts.emplace(revision, core::Bytes(sealed.begin(), sealed.end()));
        ++saves;
    }

    std::mutex mutex;
    share::KeptContacts kept;
    int saves = 0;
};

// The server's book: PUT only at its revision + 1, else 409 "changed" with
// the current book. `before_put` runs ahead of each PUT, as another device
// writing first would.
struct BookServer {
    std::uint64_t revision = 0;
    std::optional<core::Bytes> sealed;
    std::vector<std::uint64_t> put_revisions;
    int gets = 0;
    std::function<void(BookServer&)> before_put;

    // sealed is left out until a book is stored, so a fresh server answers {"revision":0}.
    std::string answer() const {
        std::string body = R"({"revision":)" + std::to_string(revision);
        if (sealed) body += R"(,"sealed":")" + b64::encode(*sealed) + '"';
        return body + "}";
    }

    net::NetResult<net::HttpResponse> handle(const net::HttpRequest& request) {
        if (request.method == "GET") {
            ++gets;
            return respond(Answer::of(200, answer()));
        }
        // Runs before the revision check, so a hook that raises revision from 3 to 4 turns a PUT
        // for 4 into a 409.
        if (before_put) before_put(*this);
        auto body = json::parse(core::ByteView(request.body.data(), request.body.size()));
        const std::uint64_t wanted = (*body)["revision"].get<std::uint64_t>();
        // Refused revisions are recorded too, so a test can follow a client's retries.
        put_revisions.push_back(wanted);
        if (wanted != revision + 1) {
            std::string b = answer();
            // Position 1 is just inside the opening brace: {"revision":4} becomes
            // {"error":"changed","revision":4}.
            b.insert(1, R"("error":"changed",)");
            return respond(Answer::of(409, b));
        }
        revision = wanted;
        sealed = *b64::decode((*body)["sealed"].get<std::string>());
        return respond(Answer::of(200, "{}"));
    }
};

struct BookWorld {
    std::shared_ptr<lanes::FakeClock> clock = std::make_shared<lanes::FakeClock>();
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<api::RidezApi> api;
    core::Key account_key = key_of(9);
    core::Id account = id_of(0x10);
    MemoryKeeper keeper;
    std::mutex edit_lock;
    // Calls make_api while the world is still being built. clock, transport and api must stay
    // declared above this line: make_api reads the first two and assigns api, whose own
    // initialization would otherwise come after that assignment. The key, account, keeper and lock
    // passed here must come first as well.
    share::BookAccess access{*make_api(), account_key, account, keeper, edit_lock};
    BookServer server;

    // The pointer is owned by api, so it is good only while api keeps that object.
    api::RidezApi* make_api() {
        auto identity = std::make_shared<const core::manifest::SigningIdentity>(
            core::manifest::SigningIdentity::from_seed(key_of(7)));
        auto assertions = std::make_shared<api::Assertions>(
            std::make_shared<BookIssuer>(), "session-token", identity->public_key(), clock);
        api = std::make_shared<api::RidezApi>("https://ridez.example", transport, identity,
                                              assertions, clock);
        return api.get();
    }

    // The next `n` requests go to the book server.
    void serve(int n = 8) {
        for (int i = 0; i < n; ++i) {
            // The handler captures this, so the world must stay at its address and outlive the
            // queued requests.
            transport->push([this](const net::HttpRequest& r) { return server.handle(r); });
        }
    }

    // The revision goes into the sealing, so open has to be given the same one, with the same
    // account key and account.
    core::Bytes seal(const share::ContactBook& book, std::uint64_t revision) const {
        return *book.seal(account_key, account, revision);
    }
    share::ContactBook open(core::ByteView sealed, std::uint64_t revision) const {
        return *share::ContactBook::open(account_key, account, revision, sealed, 0);
    }
    // Needs a stored book: sealed is empty until a PUT succeeds or a test sets it.
    share::ContactBook server_book() const { return open(*server.sealed, server.revision); }
};

inline share::ContactBook book_with(const share::PublicIdentity& who,
                                    std::optional<std::string_view> name) {
    share::ContactBook book;
    (void)book.observe(who, name, 1000);
    return book;
}

}  // namespace ridez_desktop::testing
