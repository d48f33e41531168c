// Runs against a real Secret Service. tests/keychain-session.sh starts a
// private D-Bus session with an unlocked gnome-keyring and sets
// KOVRA_KEYCHAIN_SESSION; without it the test skips when no service answers.
#include <libsecret/secret.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "i18n/i18n.hpp"
#include "secrets/secrets.hpp"

namespace keychain_test_unit {

namespace secrets = ridez_desktop::secrets;
namespace i18n = ridez_desktop::i18n;
using kovra_ridez_core::Bytes;

namespace {

TEST(KeychainSecretService, WriteReadReplaceDelete) {
    const bool in_wrapper = std::getenv("KOVRA_KEYCHAIN_SESSION") != nullptr;
    secrets::Keychain keychain;
    const std::string name = "test-item." + std::to_string(::getpid());
    auto first = keychain.read(name);
    if (!first.has_value() && !in_wrapper) GTEST_SKIP() << first.error();
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_FALSE(first->has_value());

    const Bytes a(80, 0x11), b = {0x00, 0xff, 0x7f};
    ASSERT_TRUE(keychain.write(name, a).has_value());
    ASSERT_TRUE(keychain.write(name, b).has_value());
    auto got = keychain.read(name);
    ASSERT_TRUE(got.has_value() && got->has_value());
    EXPECT_EQ(Bytes((*got)->begin(), (*got)->end()), b);

    ASSERT_TRUE(keychain.remove(name).has_value());
    EXPECT_FALSE(keychain.read(name)->has_value());
    EXPECT_TRUE(keychain.remove(name).has_value());
}

// Locks the default collection, as the desktop does when the screen locks.
bool lock_default_collection() {
    GError* error = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (svc == nullptr) {
        g_clear_error(&error);
        return false;
    }
    SecretCollection* collection = secret_collection_for_alias_sync(
        svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    gint locked = 0;
    if (collection != nullptr) {
        GList* list = g_list_append(nullptr, collection);
        locked = secret_service_lock_sync(svc, list, nullptr, nullptr, &error);
        g_list_free(list);
        g_object_unref(collection);
    }
    g_clear_error(&error);
    g_object_unref(svc);
    return locked == 1;
}

// Leaves the collection locked: tests/keychain-session.sh runs it in a
// keyring of its own, and it never runs against a user's keyring. No prompt
// can be shown there, so an unlock is refused as a user would dismiss it.
TEST(KeychainLocked, ALockedItemIsAFailureNeverAbsent) {
    if (std::getenv("KOVRA_KEYCHAIN_SESSION") == nullptr)
        GTEST_SKIP() << "needs the private keyring of tests/keychain-session.sh";
    i18n::Lang saved = i18n::current();
    i18n::set(i18n::Lang::English);
    secrets::Keychain keychain;
    const std::string name = "locked-item." + std::to_string(::getpid());
    ASSERT_TRUE(keychain.write(name, Bytes(32, 5)).has_value());
    ASSERT_TRUE(lock_default_collection());

    auto read = keychain.read(name);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "Could not read the keychain: the keychain is locked");
    auto key = secrets::read_key(keychain, name);
    ASSERT_FALSE(key.has_value());
    auto inspected = secrets::inspect(keychain, name);
    ASSERT_FALSE(inspected.has_value());

    // Deleting does not pass for done while the item stays.
    auto removed = keychain.remove(name);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(), "Could not delete from the keychain: the keychain is locked");

    // An item that does not exist is still absent, and deleting it succeeds.
    auto absent = keychain.read(name + ".never");
    ASSERT_TRUE(absent.has_value()) << absent.error();
    EXPECT_FALSE(absent->has_value());
    EXPECT_TRUE(keychain.remove(name + ".never").has_value());
    i18n::set(saved);
}

}  // namespace

}  // namespace keychain_test_unit
