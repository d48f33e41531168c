// Opening the account's index with the computer's index key: a missing key is
// made once; a damaged one is kept under a name of its own before a new key
// takes its place, so start-up never stops on it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "b64/b64.hpp"
#include "desktop/support/scripted_transport.hpp"
#include "desktop/support/test_env.hpp"
#include "index/index.hpp"
#include "lanes/clock.hpp"
#include "setup/connection.hpp"

namespace ridez_desktop::setup::open_index_test_unit {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view account = "0f8e2b1c-3d4a-4b5c-8d6e-7f8091a2b3c4";

class OpenIndex : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ridez-open-index-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        data = pattern;
        const auto e =
            test_env("http://127.0.0.1:1", data, std::make_shared<testing::ScriptedTransport>(),
                     store, std::make_shared<lanes::FakeClock>());
        accounts::AppSession session{ridez_desktop::json::SecretString(43, 'a'),
                                     {"alice", "alice@kovra.com", "active"}};
        connection = Connection::create(e, session).value();
        context = Context{std::string(account), "alice", b64::account_id(account).value()};
    }
    void TearDown() override { fs::remove_all(data); }

    // Opens the index and writes it, as the set-up does after verifying.
    void open_and_persist() {
        auto index = connection->open_index(context);
        ASSERT_TRUE(index.has_value()) << explain(index.error());
        ASSERT_TRUE(index->persist().has_value());
    }
    std::optional<std::string> key_text() const {
        return store->stored_text(secrets::item::index_key);
    }

    fs::path data;
    std::shared_ptr<secrets::MemoryStore> store = std::make_shared<secrets::MemoryStore>();
    std::shared_ptr<Connection> connection;
    Context context;
};

TEST_F(OpenIndex, AMissingKeyIsMadeOnceAndUsedAgain) {
    open_and_persist();
    const auto first = key_text();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->size(), 43u);  // 32 bytes
    open_and_persist();
    EXPECT_EQ(key_text(), first);
    EXPECT_FALSE(
        fs::exists(index::Index::path_for(data, account)
                       .replace_extension("qel.unreadable")));  // the file opened with the same key
}

TEST_F(OpenIndex, ADamagedKeyIsKeptAsideAndANewOneIsMade) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> damage;  // of the stored text
        bool base64url;  // whether the damaged text still decodes
    };
    const Case cases[] = {
        {"cut to 31 bytes",
         [](const std::string& t) {
             auto key = b64::decode(t).value();
             key.pop_back();
             return b64::encode(key);
         },
         true},
        {"not base64url", [](const std::string& t) { return t.substr(0, 40) + "!!!"; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data / "accounts");
        ASSERT_TRUE(store->remove(secrets::item::index_key));
        ASSERT_TRUE(store->remove("index-key.damaged.1"));
        open_and_persist();
        const std::string damaged = c.damage(*key_text());
        store->set_stored_text(secrets::item::index_key, damaged);

        open_and_persist();  // never stuck on the damaged key
        // The copy holds what the item held: the same text, or the bytes of a
        // text that was not base64url.
        const auto kept = secrets::inspect(*store, "index-key.damaged.1");
        ASSERT_TRUE(kept.has_value());
        ASSERT_EQ(kept->state, secrets::ItemState::Present);
        if (c.base64url)
            EXPECT_EQ(store->stored_text("index-key.damaged.1"), damaged);
        else
            EXPECT_EQ(std::string(kept->value.begin(), kept->value.end()), damaged);
        auto fresh = secrets::read_key(*store, secrets::item::index_key);
        ASSERT_TRUE(fresh.has_value());
        EXPECT_TRUE(fresh->has_value());
        EXPECT_NE(key_text(), damaged);
        // The file sealed under the old key is set aside, not overwritten.
        EXPECT_TRUE(
            fs::exists(index::Index::path_for(data, account).replace_extension("qel.unreadable")));
    }
}

}  // namespace
}  // namespace ridez_desktop::setup
