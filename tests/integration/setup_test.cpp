// Connection set-up against the loopback test server: stored sign-ins, the
// first device's identity and roots, and which devices are listed.
#include "integration/fixture.hpp"
#include "roots.hpp"
#include "wire/nodes.hpp"

namespace integration::setup_test_unit {
namespace {

using Enrolment = Enrolled;

std::size_t roots_on_server(api::RidezApi& api) {
    auto listed = api.send("GET", "/v1/roots", {}, 3);
    EXPECT_TRUE(listed);
    return listed ? listed->json<wire::NodesAnswer>().value().nodes.size() : 0;
}

TEST_F(Enrolment, TheFirstDeviceMakesIdentityAndRootsOnce) {
    enrol_first_device();
    EXPECT_EQ(roots_on_server(*client), 2u);  // the drive and the photo library
    ASSERT_TRUE(client->send("GET", "/v1/identity", {}, 3));

    // Later runs prove the identity and find the roots in place.
    ASSERT_TRUE(connection->ensure_identity_and_roots(context, account_key, false));
    EXPECT_EQ(roots_on_server(*client), 2u);
    EXPECT_EQ(
        connection->ensure_identity_and_roots(context, core::keys::random_key().value(), false)
            .error(),
        setup::SetupError{setup::SetupError::KeyMismatch{}});

    // This computer is on the list; another one is not, until it is added.
    const auto links = connection->device_links().value();
    const auto list = core::devices::verify(context.id, links, std::nullopt).value();
    EXPECT_TRUE(connection->is_listed(list));
    const Computer there;
    auto other = another_device(there);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->is_listed(list));
    other = second_computer(there);
    const auto longer =
        core::devices::verify(context.id, other->device_links().value(), std::nullopt).value();
    EXPECT_TRUE(other->is_listed(longer));
}

TEST_F(Enrolment, AnAccountWithoutIdentityGetsOneBeforeItsRoots) {
    const Computer there;
    std::array<std::uint8_t, 16> id{};
    ASSERT_TRUE(core::random::fill(id));
    auto bob =
        setup::Env::register_account(env_of(there), "bob", password, accounts::request_id(id));
    ASSERT_TRUE(bob);
    auto info = (*bob)->api().send("GET", "/v1/session", {}, 3);
    ASSERT_TRUE(info);
    const auto session = info->json<wire::SessionInfo>().value();
    const setup::Context bobs{session.account, session.username,
                              b64::account_id(session.account).value()};
    ASSERT_EQ((*bob)->api().send("GET", "/v1/identity", {}, 3).error(),
              api::ApiError::http(404, "not_found"));

    ASSERT_TRUE((*bob)->ensure_identity_and_roots(bobs, account_key, false));
    EXPECT_TRUE((*bob)->api().send("GET", "/v1/identity", {}, 3));
    EXPECT_EQ(roots_on_server((*bob)->api()), 2u);
}

TEST_F(Enrolment, AStoredSignInComesBackAndADamagedOneIsIgnored) {
    auto restored = restore(here);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->session(), connection->session());
    EXPECT_EQ(restored->device().id, connection->device().id);
    ASSERT_TRUE(restored->api().send("GET", "/v1/session", {}, 3));

    // Not JSON, and not even base64url: no connection, the item left as it is.
    for (const char* damaged : {"bm90IGpzb24", "not base64url!"}) {
        here.secrets->set_stored_text(secrets::item::app_session, damaged);
        auto none = setup::Env::restore(env_of(here));
        ASSERT_TRUE(none) << damaged;
        EXPECT_FALSE(*none) << damaged;
        EXPECT_EQ(here.secrets->stored_text(secrets::item::app_session), damaged);
    }

    // A name that breaks the rule is refused like a wrong password.
    EXPECT_EQ(setup::Env::sign_in(env_of(here), "x", password).error(),
              (setup::SetupError{setup::SetupError::Accounts{accounts::AccountError{
                  accounts::AccountError::Status{401, "invalid_credentials", std::nullopt}}}}));
}

}  // namespace
}  // namespace integration
