// Opened copies against the loopback test server: a private read-only copy
// of a version is downloaded once into the account's opened-copies folder
// and used again while it stays as it was placed; a changed one is fetched
// again.
#include <sys/stat.h>

#include <fstream>

#include "download/fetch.hpp"
#include "i18n/i18n.hpp"
#include "integration/fixture.hpp"
#include "opening/opening.hpp"
#include "upload/engine.hpp"
#include "versions/opened.hpp"

namespace integration {
namespace {

using core::Id;

class OpenedCopies : public Enrolled {
  protected:
    void SetUp() override {
        Enrolled::SetUp();
        if (HasFatalFailure()) return;
        session = first_session();
        ASSERT_TRUE(session);
        root = session->ridez_root().value();
    }

    Id put(const std::string& name, const core::Bytes& bytes) {
        const auto path = files.path / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        upload::Options options;
        auto node = upload::upload_new(session, path, root, nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        return node.value_or(Id{});
    }

    // The version fetched into the folder under `name`; counts the calls.
    opening::DownloadAction fetch_as(const Id& node, const Id& version, const std::string& name) {
        return [=, this](const std::filesystem::path& folder)
                   -> upload::TransferResult<std::filesystem::path> {
            ++downloads;
            auto got = download::fetch(*session, nullptr, node, version, folder, nullptr);
            if (!got) return std::unexpected(got.error());
            std::filesystem::rename(got->part.path(), folder / name);
            return folder / name;
        };
    }

    std::shared_ptr<session::RidezSession> session;
    Id root{};
    TempDir files;
    int downloads = 0;
};

TEST_F(OpenedCopies, ACopyIsReadOnlyAndUsedAgainWhileUnchanged) {
    const Id node = put("notes.txt", content(1000, 1));
    const Id version = session->local(node).value().current_version.value();
    const auto action = fetch_as(node, version, "notes.txt");
    auto first = opening::copy(*session, version, action);
    ASSERT_TRUE(first) << upload::explain(first.error());
    EXPECT_EQ(first->filename(), "notes.txt");
    EXPECT_EQ(first->parent_path().parent_path(), versions::work_dir(*session));
    struct stat st {};
    ASSERT_EQ(::stat(first->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0222, 0u);
    ASSERT_EQ(::stat(versions::work_dir(*session).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto again = opening::copy(*session, version, action);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(downloads, 1);

    // Edited in place: the next copy is a fresh download with the original bytes.
    std::filesystem::permissions(*first, std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::add);
    std::ofstream(*first, std::ios::app) << "edit";
    auto fresh = opening::copy(*session, version, action);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(downloads, 2);
    std::ifstream in(*fresh, std::ios::binary);
    EXPECT_EQ(core::Bytes(std::istreambuf_iterator<char>(in), {}), content(1000, 1));
}

TEST_F(OpenedCopies, AFailedDownloadPassesThroughAndLeavesNoCopy) {
    const Id node = put("a.txt", content(10, 2));
    const Id version = session->local(node).value().current_version.value();
    test_switch("/test/versions",
                json{{"version", core::prim::base64url(version)}, {"status", 500}});
    auto r = opening::copy(*session, version, fetch_as(node, version, "a.txt"));
    ASSERT_FALSE(r);
    ASSERT_TRUE(r.error().api());
    EXPECT_EQ(api::explain(*r.error().api()), i18n::t("api.unavailable"));
    EXPECT_FALSE(opening::kept_copy(versions::work_dir(*session) / core::to_hex(version)));
}

}  // namespace
}  // namespace integration
