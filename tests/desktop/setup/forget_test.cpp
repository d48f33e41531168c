// Signing out and forgetting an account delete what they must and nothing
// more, whatever fails on the way.
#include <gtest/gtest.h>

#include <fstream>

#include "b64/b64.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "desktop/support/test_env.hpp"
#include "index/index.hpp"
#include "lanes/clock.hpp"
#include "setup/connection.hpp"

namespace ridez_desktop::setup::forget_test_unit {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::ScriptedTransport;

constexpr std::string_view account = "0f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4";

// Each test gets its own temporary data folder, a memory store in place of the keychain and a
// scripted transport, so nothing outside them is touched. SetUp fills the account's folder with
// known names and with two unknown ones, notes.txt and elsewhere, that must survive.
class Forget : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the six X's, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/ridez-forget-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        data = pattern;
        env = test_env("http://127.0.0.1:1", data, transport, store,
                       std::make_shared<lanes::FakeClock>());
        accounts::AppSession session{ridez_desktop::json::SecretString(43, 'a'),
                                     {"alice", "alice@kovra.com", "active"}};
        connection = Connection::create(env, session).value();
        const auto id = b64::account_id(account).value();
        for (const auto& item :
             {secrets::item::account_key(id), secrets::item::recovery_wrap(id),
              std::string(secrets::item::app_session), std::string(secrets::item::index_key)})
            store->set_stored_text(item, "AAAA");
        const fs::path dir = data / "accounts" / std::string(account);
        // The inner folder makes sure that none of these is empty, so deleting them has to work
        // recursively.
        for (const char* folder :
             {"sharing", "family", "notify", "backup", "icloud", "thumbs", "opened", "elsewhere"})
            fs::create_directories(dir / folder / "deep");
        for (const char* file : {"index.qel", "uploads.qel", "uploads.qel.new",
                                 "uploads.qel.unreadable", "sync-pairs.qel", "notes.txt"})
            std::ofstream(dir / file) << "x";
    }
    void TearDown() override { fs::remove_all(data); }

    bool has(std::string_view item) const { return store->stored_text(item).has_value(); }
    // An empty name gives the path of the account's folder itself, which the tests use to check
    // that the folder is kept.
    bool exists(const char* name) const {
        return fs::exists(data / "accounts" / std::string(account) / name);
    }

    fs::path data;
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    std::shared_ptr<secrets::MemoryStore> store = std::make_shared<secrets::MemoryStore>();
    std::shared_ptr<const Env> env;
    std::shared_ptr<Connection> connection;
};

TEST_F(Forget, ForgettingAnAccountLeavesItsFolderTheSignInAndTheIndexKey) {
    // No open index is passed here, and index.qel is still expected to go.
    connection->forget_account(account, nullptr);
    const auto id = b64::account_id(account).value();
    EXPECT_FALSE(has(secrets::item::account_key(id)));
    EXPECT_FALSE(has(secrets::item::recovery_wrap(id)));
    EXPECT_FALSE(has(secrets::item::device));
    EXPECT_TRUE(has(secrets::item::app_session));
    EXPECT_TRUE(has(secrets::item::index_key));
    for (const char* gone :
         {"index.qel", "uploads.qel", "uploads.qel.new", "uploads.qel.unreadable", "sync-pairs.qel",
          "sharing", "family", "notify", "backup", "icloud", "thumbs", "opened"})
        EXPECT_FALSE(exists(gone)) << gone;
    for (const char* kept : {"notes.txt", "elsewhere", ""}) EXPECT_TRUE(exists(kept)) << kept;
    // Forgetting is purely local: no request leaves the computer.
    EXPECT_EQ(transport->count(), 0u);
}

TEST_F(Forget, AFailingKeychainDoesNotKeepTheFilesFromGoing) {
    // This index lives in memory and has no path. Passing it in place of nullptr changes which
    // index file is deleted.
    const auto index =
        index::Index::memory(b64::account_id(account).value(), kovra_ridez_core::Key{});
    store->fail_with("locked");
    connection->forget_account(account, &index);
    // The failure has to be lifted before the store is read again. The device item is then still
    // there, which shows that the store really refused the deletion while the files went.
    store->fail_with(std::nullopt);
    EXPECT_TRUE(has(secrets::item::device));
    for (const char* gone : {"uploads.qel", "sync-pairs.qel", "sharing", "thumbs"})
        EXPECT_FALSE(exists(gone)) << gone;
    // An index without a file of its own names none to delete.
    EXPECT_TRUE(exists("index.qel"));
}

TEST_F(Forget, SigningOutWithoutAnAccountDeletesOnlyTheSignInAndTheDevice) {
    // The server refuses the sign-out with a 500, and the local sign-in must be deleted all the
    // same.
    transport->push(Answer::of(500));
    connection->sign_out(std::nullopt);
    // This has to be an ASSERT, because the next line reads the first sent request and would go
    // out of bounds on an empty list.
    ASSERT_EQ(transport->count(), 1u);
    EXPECT_EQ(transport->sent()[0].method, "DELETE");
    EXPECT_FALSE(has(secrets::item::app_session));
    EXPECT_FALSE(has(secrets::item::device));
    // Without an account named, nothing that belongs to an account may go: neither its key nor its
    // index file.
    EXPECT_TRUE(has(secrets::item::account_key(b64::account_id(account).value())));
    EXPECT_TRUE(exists("index.qel"));

    connection->sign_out(account);  // no answer at all: still signed out
    // This time the account is named, so its index file goes too, although the sign-in was already
    // deleted by the first call.
    EXPECT_FALSE(exists("index.qel"));
}

}  // namespace
}  // namespace ridez_desktop::setup
