// The notify directory as the live loop's share and family reactions leave
// it, for four accounts against the loopback test server: alice's "Trip"
// shared with bob, carol and dave, alice and bob a family. Everything runs
// through the client's own account, sharing and family code.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "integration/family_fixture.hpp"
#include "notify/directory.hpp"
#include "notify/notifications.hpp"
#include "sealed/sealed.hpp"
#include "share/inbox.hpp"
#include "share/people.hpp"
#include "share/owner.hpp"
#include "shell/live.hpp"
#include "shell/page_fixture.hpp"

namespace shell_test::live_directory_test_unit {
namespace {

namespace live = kovra_ridez::shell::live;
using kovra_ridez_core::notify::directory::NotifyDirectory;

// A page that notes, for each event, the people the account's directory held
// as it went out.
class DirectoryPage final : public kovra_ridez::shell::AppHandle {
  public:
    explicit DirectoryPage(std::shared_ptr<session::RidezSession> s) : session(std::move(s)) {}

    bool emit(std::string_view event, const nlohmann::ordered_json&) override {
        auto people = session->notifications().with_directory(
            [](const NotifyDirectory& d) { return d.accounts.size(); });
        seen.emplace_back(std::string(event), people.value_or(0));
        return true;
    }

    std::shared_ptr<session::RidezSession> session;
    std::vector<std::pair<std::string, std::size_t>> seen;
};

class LiveDirectory : public FamilyWorld {
  protected:
    // Alice finds the person by name and gives them the folder; the person
    // takes it as the accept command does.
    void share_trip(FamilyPerson& p) {
        auto book = share::book_access(*a.session);
        ASSERT_TRUE(share::find(book, a.shares().found_people(), p.name, clock->now_ms()));
        auto made = share::share_with(*a.session, trip, p.id(), share::Role::Editor);
        ASSERT_TRUE(made) << share::explain(made.error());
        trip_share = *made;
        ASSERT_TRUE(share::refresh(p.api(), p.shares()));
        auto invite = share::check_invite(*p.session, trip_share);
        ASSERT_TRUE(invite && !invite->problem);
        ASSERT_TRUE(share::set_view(p.api(), p.shares(), trip_share, "accepted"));
        const auto kept = p.shares().share(trip_share).value();
        ASSERT_TRUE(share::write_card(*p.session, trip_share, kept.root_key.value(),
                                      kept.key_version));
    }

    // The account's "directory.qel" as a new start of its service reads it.
    std::optional<NotifyDirectory> directory_file(FamilyPerson& p) {
        auto key = secrets::read_key(*p.connection->env().secrets, secrets::item::index_key);
        if (!key || !*key) return std::nullopt;
        const auto data = p.connection->env().data_dir;
        EXPECT_TRUE(std::filesystem::exists(notify::Notifications::dir_for(data, p.uuid()) /
                                            "directory.qel"));
        auto opened = notify::Notifications::open(data, p.uuid(), **key, p.id());
        return opened.with_directory([](const NotifyDirectory& d) { return d; });
    }

    core::chain::PublicKey signing_key(FamilyPerson& p) {
        return share::account_keys(*p.session).value().signing->public_key();
    }

    core::Id trip{};
    core::Id trip_share{};
};

}  // namespace

TEST_F(LiveDirectory, SharesAndFamilyReactionsRebuildTheDirectoryBeforeTheirEvents) {
    // Dave's book pins a key for carol that is not hers, under a name of his.
    const auto other = core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
    {
        auto book = share::book_access(*d.session);
        auto pinned = share::edit_book<share::Trust>(book, [&](share::ContactBook& contacts) {
            return contacts.observe(core::card::IdentityCard{c.id(), other.public_key(), {}},
                                    "Cousin Carol", clock->now_ms());
        });
        ASSERT_TRUE(pinned);
    }
    set_up();
    ASSERT_FALSE(HasFatalFailure());
    invite(b);
    ASSERT_FALSE(HasFatalFailure());
    accept(b);
    trip = a.session->create_folder(a.session->ridez_root().value(), "Trip").value();
    for (FamilyPerson* p : {&b, &c, &d}) {
        share_trip(*p);
        ASSERT_FALSE(HasFatalFailure()) << p->name;
    }

    DirectoryPage bob_page(b.session);
    auto bob = std::shared_ptr<kovra_ridez::shell::AppHandle>(&bob_page, [](auto*) {});
    live::shares(bob, b.session, true);
    live::family(bob, b.session);
    // A, C and D from the shares; the family adds no one new.
    ASSERT_FALSE(bob_page.seen.empty());
    EXPECT_EQ(bob_page.seen.front(), (std::pair<std::string, std::size_t>{"shares", 3}));
    EXPECT_EQ(bob_page.seen.back(), (std::pair<std::string, std::size_t>{"family", 3}));

    namespace dir = kovra_ridez_core::notify::directory;
    auto bobs = directory_file(b);
    ASSERT_TRUE(bobs);
    const auto* alice = bobs->known_account(a.id());
    const auto* carol = bobs->known_account(c.id());
    ASSERT_TRUE(alice && carol);
    EXPECT_EQ(alice->key, signing_key(a));
    EXPECT_EQ(carol->key, signing_key(c));
    EXPECT_FALSE(carol->verified);
    const auto* album = bobs->known_space(album_share);
    const auto* folder = bobs->known_space(folder_share);
    const auto* shared = bobs->known_space(trip_share);
    ASSERT_TRUE(album && folder && shared);
    EXPECT_EQ((std::tuple{album->name, album->kind, album->origin, album->mark}),
              (std::tuple{std::string("FamilyPhotos"), 1, dir::origin_family,
                          dir::mark_family_album}));
    EXPECT_EQ((std::tuple{folder->name, folder->kind, folder->origin, folder->mark}),
              (std::tuple{std::string("FamilyRidez"), 2, dir::origin_family,
                          dir::mark_family_folder}));
    EXPECT_EQ((std::tuple{shared->name, shared->kind, shared->origin, shared->mark}),
              (std::tuple{std::string("Trip"), 2, dir::origin_share, dir::mark_none}));

    // Dave: carol stays under the key his book pins, with his name for it:
    // a share's chain never replaces a pinned key.
    DirectoryPage dave_page(d.session);
    auto dave = std::shared_ptr<kovra_ridez::shell::AppHandle>(&dave_page, [](auto*) {});
    live::shares(dave, d.session, true);
    auto daves = directory_file(d);
    ASSERT_TRUE(daves);
    const auto* daves_carol = daves->known_account(c.id());
    ASSERT_TRUE(daves_carol);
    EXPECT_EQ(daves_carol->key, other.public_key());
    EXPECT_EQ(daves_carol->name, std::optional<std::string>("Cousin Carol"));
    ASSERT_TRUE(daves->known_account(a.id()));
    EXPECT_EQ(daves->known_account(a.id())->key, signing_key(a));
}

}  // namespace shell_test::live_directory_test_unit
