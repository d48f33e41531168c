// Runs against a real Secret Service. tests/keychain-session.sh starts a
// private D-Bus session with an unlocked gnome-keyring and sets
// KOVRA_KEYCHAIN_SESSION; without it the test skips when no service answers.
#include <cstdlib>

#include <gtest/gtest.h>

#include "secrets/secrets.hpp"

namespace secrets = ridez_desktop::secrets;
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

}  // namespace
