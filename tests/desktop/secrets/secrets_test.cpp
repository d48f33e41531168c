#include "secrets/secrets.hpp"

#include <gtest/gtest.h>

#include "i18n/i18n.hpp"

namespace secrets = ridez_desktop::secrets;
namespace i18n = ridez_desktop::i18n;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;

namespace {

struct English {
    i18n::Lang saved = i18n::current();
    English() { i18n::set(i18n::Lang::English); }
    ~English() { i18n::set(saved); }
};

TEST(MemoryStore, AbsentItemsReadAsAbsentAndDeleteSucceeds) {
    secrets::MemoryStore store;
    auto got = store.read("device");
    ASSERT_TRUE(got.has_value());
    EXPECT_FALSE(got->has_value());
    EXPECT_TRUE(store.remove("device").has_value());
}

TEST(MemoryStore, StoresValuesAsUnpaddedBase64url) {
    secrets::MemoryStore store;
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
    for (std::size_t n : {31u, 33u}) {
        ASSERT_TRUE(store.write("index-key", Bytes(n, 7)).has_value());
        auto key = secrets::read_key(store, "index-key");
        ASSERT_TRUE(key.has_value());
        EXPECT_FALSE(key->has_value()) << n;
        EXPECT_EQ(secrets::inspect_key(store, "index-key")->state, secrets::KeyState::Damaged);
    }
    Bytes value(32);
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(store.write("index-key", value).has_value());
    auto key = secrets::read_key(store, "index-key");
    ASSERT_TRUE(key.has_value() && key->has_value());
    EXPECT_EQ(Bytes((*key)->view().begin(), (*key)->view().end()), value);
    EXPECT_EQ(secrets::inspect_key(store, "absent")->state, secrets::KeyState::Absent);
}

TEST(ItemNames, AccountItemsUseLowerCaseUuidText) {
    kovra_ridez_core::Id id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xa0 + i);
    EXPECT_EQ(secrets::item::account_key(id), "account-key.a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
    EXPECT_EQ(secrets::item::recovery_wrap(id),
              "recovery-wrap.a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
}

}  // namespace
