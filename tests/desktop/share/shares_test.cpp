#include "share/shares.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace share_registry_test {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
namespace sealed = ridez_desktop::sealed;
using ridez_desktop::share::Checkpoint;
using ridez_desktop::share::encode_kept;
using ridez_desktop::share::Invite;
using ridez_desktop::share::Kept;
using ridez_desktop::share::KeptShare;
using ridez_desktop::share::Shares;

namespace {

constexpr std::string_view account = "0a0b0c0d-0000-4000-8000-000000000001";

core::Id id_of(std::uint8_t b) {
    core::Id id{};
    id.fill(b);
    return id;
}

core::Key key_of(std::uint8_t b) {
    core::Bytes raw(32, b);
    return core::Key(core::ByteView(raw));
}

KeptShare share_with_secrets(std::uint8_t b) {
    auto s = KeptShare::fresh(id_of(b), id_of(0x70), "owner-text", id_of(0x40));
    s.role = "editor";
    s.view = "accepted";
    s.state = "live";
    s.root_key = key_of(0x99);
    s.cards_seen = {{id_of(0x70), 3}};
    s.invite = Invite{std::nullopt, "Ann", true, "Plans", true, "editor"};
    return s;
}

class SharingRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        data_ = fs::temp_directory_path() /
                ("share-registry-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(data_);
    }
    void TearDown() override { fs::remove_all(data_); }

    Shares open(std::optional<core::Key> key = key_of(1)) {
        return Shares::open(data_, account, std::move(key), account_id_);
    }
    fs::path state_file() const { return Shares::dir_for(data_, account) / "state.qel"; }
    sealed::Sealer sealer() const { return sealed::Sealer(key_of(1), account_id_); }

    static void add(Shares& shares, KeptShare s) {
        shares.update_kept([&](Kept& k) { k.shares.push_back(std::move(s)); });
    }

    fs::path data_;
    core::Id account_id_ = id_of(0x0a);
};

TEST_F(SharingRegistry, SavedStateOpensAgain) {
    {
        auto shares = open();
        add(shares, share_with_secrets(1));
        shares.update_kept([](Kept& k) { k.seq = 12; });
    }
    auto again = open();
    auto kept = again.kept();
    EXPECT_EQ(kept.seq, 12u);
    ASSERT_EQ(kept.shares.size(), 1u);
    EXPECT_EQ(kept.shares[0], share_with_secrets(1));
    EXPECT_EQ(again.all(), kept.shares);
    EXPECT_EQ(again.share(id_of(1)), share_with_secrets(1));
    EXPECT_FALSE(again.share(id_of(2)));
    EXPECT_EQ(again.dir(), data_ / "accounts" / std::string(account) / "sharing");
    EXPECT_EQ(again.tree_dir(id_of(0xab)), again.dir() / "abababababababababababababababab");
}

TEST_F(SharingRegistry, WithoutAKeyNothingIsWritten) {
    auto shares = open(std::nullopt);
    add(shares, share_with_secrets(1));
    shares.forget_share(id_of(1));
    EXPECT_EQ(shares.all().size(), 1u);
    EXPECT_FALSE(fs::exists(shares.dir()));
    EXPECT_FALSE(shares.index_key());
}

TEST_F(SharingRegistry, UnusableStateStartsEmptyAndTheNextSaveReplacesIt) {
    Kept other_format;
    other_format.format = 2;
    other_format.seq = 9;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
    } cases[] = {
        {"not sealed",
         [](const fs::path& p) { std::ofstream(p, std::ios::binary) << "not a sealed file"; }},
        {"too large",
         [](const fs::path& p) {
             std::ofstream(p, std::ios::binary) << "x";
             fs::resize_file(p, sealed::limit::sharing + 1);
         }},
        {"another label",
         [&](const fs::path& p) {
             ASSERT_TRUE(sealer().write(p, sealed::label::family, *encode_kept(Kept{})));
         }},
        {"not CBOR",
         [&](const fs::path& p) {
             const core::Bytes junk{0xff, 0x00};
             ASSERT_TRUE(sealer().write(p, sealed::label::sharing, junk));
         }},
        {"format 2",
         [&](const fs::path& p) {
             ASSERT_TRUE(sealer().write(p, sealed::label::sharing, *encode_kept(other_format)));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data_);
        ASSERT_FALSE(sealed::make_private_dirs(state_file().parent_path()));
        c.write(state_file());
        const auto size = fs::file_size(state_file());
        auto shares = open();
        EXPECT_EQ(shares.kept(), Kept{});
        EXPECT_EQ(fs::file_size(state_file()), size);  // left in place
        shares.update_kept([](Kept& k) { k.seq = 3; });
        auto read = open().kept();
        EXPECT_EQ(read.format, 1);
        EXPECT_EQ(read.seq, 3u);
    }
}

TEST_F(SharingRegistry, ForgettingKeepsTheRecordWithoutItsSecrets) {
    auto shares = open();
    add(shares, share_with_secrets(1));
    add(shares, share_with_secrets(2));
    fs::create_directories(shares.tree_dir(id_of(1)));
    std::ofstream(shares.tree_dir(id_of(1)) / "index.qel") << "index";

    shares.forget_share(id_of(1));

    EXPECT_FALSE(fs::exists(shares.tree_dir(id_of(1))));
    auto all = open().all();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_FALSE(all[0].root_key);
    EXPECT_TRUE(all[0].cards_seen.empty());
    ASSERT_TRUE(all[0].invite);
    EXPECT_FALSE(all[0].invite->item);
    EXPECT_EQ(all[0].invite->owner_name, "Ann");
    EXPECT_EQ(all[0].state, "live");
    EXPECT_EQ(all[1], share_with_secrets(2));
}

TEST_F(SharingRegistry, ChangesToAnUnknownShareStillSave) {
    auto shares = open();
    shares.forget_share(id_of(5));
    EXPECT_TRUE(fs::exists(state_file()));
    bool called = false;
    shares.update_share(id_of(5), [&](KeptShare&) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_EQ(open().kept(), Kept{});
}

TEST_F(SharingRegistry, KeptCheckpointOnlyMovesForward) {
    auto shares = open();
    add(shares, share_with_secrets(1));
    const auto at = [](std::uint64_t seq) { return Checkpoint{seq, {static_cast<std::uint8_t>(seq)}}; };
    struct Step {
        std::uint64_t offered;
        bool kept;
        std::uint64_t after;
    } steps[] = {{4, true, 4}, {6, true, 6}, {4, false, 6}, {6, false, 6}, {7, true, 7}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.offered);
        EXPECT_EQ(shares.keep_checkpoint(id_of(1), at(s.offered)), s.kept);
        EXPECT_EQ(shares.share(id_of(1))->checkpoint, at(s.after));
    }
    EXPECT_FALSE(shares.keep_checkpoint(id_of(9), at(1)));
    EXPECT_EQ(open().share(id_of(1))->checkpoint, at(7));
}

TEST_F(SharingRegistry, AFailedChangeBreaksTheLockForGood) {
    auto shares = open();
    add(shares, share_with_secrets(1));
    EXPECT_THROW(shares.update_kept([](Kept& k) {
        k.seq = 99;
        throw std::runtime_error("half done");
    }),
                 std::runtime_error);
    EXPECT_EQ(shares.kept(), Kept{});
    EXPECT_FALSE(shares.share(id_of(1)));
    shares.update_kept([](Kept& k) { k.seq = 50; });
    auto saved = open().kept();
    EXPECT_EQ(saved.seq, 0u);  // the half-done change never reached the file
    EXPECT_EQ(saved.shares.size(), 1u);
}

}  // namespace

}  // namespace share_registry_test
