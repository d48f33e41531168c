/*
 * Stores small secrets by name in an in-memory store and checks how they are encoded, read back
 * and reported when damaged. Reading has three outcomes that callers must keep apart: an error, an
 * absent item and a value. The key helpers build on that store and add the rule that a key is
 * exactly 32 bytes. Damaged items are planted as raw stored text, past the normal write, and the
 * copy kept of a damaged key is checked through the stored text as well.
 */
#include "secrets/secrets.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "i18n/i18n.hpp"

namespace secrets_test_unit {

namespace secrets = ridez_desktop::secrets;
namespace i18n = ridez_desktop::i18n;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;

namespace {

// Fixes the language while messages are compared as text. `saved` is initialised before the
// constructor body runs, so it holds the earlier language, and the destructor restores it even
// when an ASSERT leaves the test early.
struct English {
    i18n::Lang saved = i18n::current();
    English() { i18n::set(i18n::Lang::English); }
    ~English() { i18n::set(saved); }
};

TEST(MemoryStore, AbsentItemsReadAsAbsentAndDeleteSucceeds) {
    secrets::MemoryStore store;
    auto got = store.read("device");
    // The outer result says that the store answered, the inner optional that there was no such
    // item.
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
    EXPECT_TRUE(store.remove("device").has_value());
}

TEST(MemoryStore, StoresValuesAsUnpaddedBase64url) {
    secrets::MemoryStore store;
    // The bits of fb ff 00 split into 62, 63, 60 and 0, which gives "-_8A". The first two are the
    // characters in which base64url differs from plain base64.
    const Bytes value = {0xfb, 0xff, 0x00};
    ASSERT_TRUE(store.write("app-session", value).has_value());
    EXPECT_EQ(store.stored_text("app-session"), "-_8A");
    auto got = store.read("app-session");
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ(Bytes((*got)->begin(), (*got)->end()), value);
    ASSERT_TRUE(store.remove("app-session").has_value());
    EXPECT_FALSE(store.read("app-session")->has_value());
}

TEST(MemoryStore, DamagedTextIsAnErrorNotAbsent) {
    English english;
    secrets::MemoryStore store;
    store.set_stored_text("index-key", "not base64!");
    auto got = store.read("index-key");
    ASSERT_FALSE(got.has_value());
    // Only the start of the message is fixed; the reason after it may change.
    EXPECT_TRUE(got.error().starts_with("Could not read the keychain: ")) << got.error();
}

TEST(MemoryStore, PlatformFailuresAreTranslated) {
    English english;
    secrets::MemoryStore store;
    store.fail_with("boom");
    EXPECT_EQ(store.read("x").error(), "Could not read the keychain: boom");
    EXPECT_EQ(store.write("x", Bytes{1}).error(), "Could not write to the keychain: boom");
    EXPECT_EQ(store.remove("x").error(), "Could not delete from the keychain: boom");
}

TEST(ReadKey, OnlyThirtyTwoBytesMakeAKey) {
    secrets::MemoryStore store;
    // One byte too few and one too many. `read_key` answers both as no key without an error, so
    // only `inspect_key` can tell a damaged key from an absent one.
    for (std::size_t n : {31u, 33u}) {
        ASSERT_TRUE(store.write("index-key", Bytes(n, 7)).has_value());
        auto key = secrets::read_key(store, "index-key");
        ASSERT_TRUE(key.has_value());
        EXPECT_FALSE(key->has_value()) << n;
        EXPECT_EQ(secrets::inspect_key(store, "index-key")->state, secrets::KeyState::Damaged);
    }
    Bytes value(32);
    // Bytes 0 to 31 all differ, so a key with its bytes out of order would not pass.
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(store.write("index-key", value).has_value());
    auto key = secrets::read_key(store, "index-key");
    ASSERT_TRUE(key.has_value() && key->has_value());
    EXPECT_EQ(Bytes((*key)->view().begin(), (*key)->view().end()), value);
    EXPECT_EQ(secrets::inspect_key(store, "absent")->state, secrets::KeyState::Absent);
}

TEST(Inspect, TellsAbsentPresentAndDamagedApart) {
    secrets::MemoryStore store;
    ASSERT_TRUE(store.write("good", Bytes{1, 2, 3}));
    store.set_stored_text("bad", "not base64!");
    EXPECT_EQ(secrets::inspect(store, "none")->state, secrets::ItemState::Absent);
    auto good = secrets::inspect(store, "good");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->state, secrets::ItemState::Present);
    EXPECT_EQ(Bytes(good->value.begin(), good->value.end()), (Bytes{1, 2, 3}));
    auto bad = secrets::inspect(store, "bad");
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->state, secrets::ItemState::Damaged);
    // When the text does not decode, the value holds the stored text itself, so the content is not
    // lost to the caller. A plain `read` of such an item is an error instead.
    EXPECT_EQ(std::string(bad->value.begin(), bad->value.end()), "not base64!");
    EXPECT_EQ(secrets::inspect_key(store, "bad")->state, secrets::KeyState::Damaged);
}

TEST(ReadKeyKeepingDamaged, ADamagedKeyIsKeptUnderANewNameBeforeItReadsAsAbsent) {
    English english;
    const Bytes key(32, 9);
    struct Case {
        const char* name;
        std::function<void(secrets::MemoryStore&)> plant;
        std::optional<std::string> kept;  // stored text of the copy; none: no copy
        bool has_key;
    };
    // The copy keeps whatever could be recovered. The 31 bytes decode and are stored again as the
    // same text, while "no!" does not decode, so its three characters are themselves encoded, as
    // "bm8h".
    const Case cases[] = {
        {"absent", [](auto&) {}, std::nullopt, false},
        {"a key", [&](auto& s) { ASSERT_TRUE(s.write("index-key", key)); }, std::nullopt, true},
        {"31 bytes", [](auto& s) { ASSERT_TRUE(s.write("index-key", Bytes(31, 7))); },
         "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw", false},
        {"not base64url", [](auto& s) { s.set_stored_text("index-key", "no!"); }, "bm8h", false},
    };
    for (const auto& c : cases) {
        secrets::MemoryStore store;
        c.plant(store);
        // Taken after planting, to show below that the original item is left as it was, or still
        // absent.
        const auto before = store.stored_text("index-key");
        auto got = secrets::read_key_keeping_damaged(store, "index-key");
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
        EXPECT_EQ(got->has_value(), c.has_key) << c.name;
        EXPECT_EQ(store.stored_text("index-key.damaged.1"), c.kept) << c.name;
        EXPECT_EQ(store.stored_text("index-key"), before) << c.name;  // the caller replaces it
    }

    // A second damaged key never replaces the first copy.
    secrets::MemoryStore store;
    store.set_stored_text("index-key", "first!");
    ASSERT_TRUE(secrets::read_key_keeping_damaged(store, "index-key"));
    // Stands for a later key that is damaged as well. The name ending in `.1` is taken, so its
    // copy must go to `.2`.
    store.set_stored_text("index-key", "second!");
    ASSERT_TRUE(secrets::read_key_keeping_damaged(store, "index-key"));
    EXPECT_EQ(store.stored_text("index-key.damaged.1"), "Zmlyc3Qh");
    EXPECT_EQ(store.stored_text("index-key.damaged.2"), "c2Vjb25kIQ");

    // A store that fails gives its error; nothing is taken for absent.
    store.fail_with("locked");
    auto failed = secrets::read_key_keeping_damaged(store, "index-key");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "Could not read the keychain: locked");
}

// The same UUID text serves both item names, each behind its own prefix, so the two items of one
// account never collide.
TEST(ItemNames, AccountItemsUseLowerCaseUuidText) {
    kovra_ridez_core::Id id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xa0 + i);
    EXPECT_EQ(secrets::item::account_key(id), "account-key.a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
    EXPECT_EQ(secrets::item::recovery_wrap(id),
              "recovery-wrap.a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
}

}  // namespace

}  // namespace secrets_test_unit
