// Opening and placing against the loopback test server, with a recording
// opener in place of the system's: a private read-only copy of a version is
// downloaded once into the account's opened-copies folder and used again
// while it stays as it was placed; code, folders and kinds no application
// takes are never downloaded; downloads take the first free name.
#include <sys/stat.h>

#include <fstream>

#include "download/fetch.hpp"
#include "download/place.hpp"
#include "i18n/i18n.hpp"
#include "integration/fixture.hpp"
#include "opening/opening.hpp"
#include "package/unpack.hpp"
#include "upload/engine.hpp"
#include "versions/opened.hpp"

namespace integration::opening_test_unit {
namespace {

using core::Id;
using opening::OpenError;

// Answers as told and records what it was asked to open, in place of the
// system's launcher.
class RecordingOpener final : public opening::Opener {
  public:
    osicon::DefaultApp answer = osicon::DefaultApp::Yes;
    bool opens = true;
    std::vector<std::filesystem::path> opened;
    osicon::DefaultApp default_app(std::string_view) override { return answer; }
    std::expected<void, osicon::IoError> open(const std::filesystem::path& path) override {
        opened.push_back(path);
        if (!opens) return std::unexpected(osicon::IoError{{}, "no app opened the file"});
        return {};
    }
};

class OpenedCopies : public InDrive {
  protected:
    void SetUp() override {
        InDrive::SetUp();
        ::umask(022);
    }
    // Copies and their folders are read-only; the fixture's removal of its
    // folders would not get past them without the program's own.
    void TearDown() override {
        if (session) package::remove(versions::work_dir(*session));
        InDrive::TearDown();
    }

    Id put(const std::string& name, const core::Bytes& bytes) {
        upload::Options options;
        auto node = upload::upload_new(session, file(name, bytes), root, nullptr, options);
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

    int downloads = 0;
    RecordingOpener opener;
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
    // Its folder too, so a new file cannot be renamed over the copy.
    ASSERT_EQ(::stat(first->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);
    ASSERT_EQ(::stat(versions::work_dir(*session).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    auto again = opening::copy(*session, version, action);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(downloads, 1);
    ASSERT_EQ(::stat(first->parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0555u);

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

TEST_F(OpenedCopies, OpeningAFileOpensItsCopyOfTheCurrentVersion) {
    const Id node = put("report.txt", content(300, 3));
    auto opened = opening::open(*session, node, opener);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->path().filename(), "report.txt");
    EXPECT_EQ(opened->path().parent_path().filename(),
              core::to_hex(session->local(node).value().current_version.value()));
    EXPECT_EQ(opener.opened, std::vector{opened->path()});
    std::ifstream in(opened->path(), std::ios::binary);
    EXPECT_EQ(core::Bytes(std::istreambuf_iterator<char>(in), {}), content(300, 3));
}

TEST_F(OpenedCopies, WhatCannotBeOpenedIsNeverDownloaded) {
    const Id script = put("tool.py", content(10, 4));
    const Id folder = session->create_folder(root, "Folder").value();
    const Id text = put("a.txt", content(10, 5));
    auto code = opening::open(*session, script, opener);
    ASSERT_FALSE(code);
    EXPECT_TRUE(code.error().as<OpenError::CannotOpen>());
    auto dir = opening::open(*session, folder, opener);
    ASSERT_FALSE(dir);
    EXPECT_TRUE(dir.error().as<OpenError::NotAFile>());
    opener.answer = osicon::DefaultApp::No;
    auto no_app = opening::open(*session, text, opener);
    ASSERT_FALSE(no_app);
    EXPECT_TRUE(no_app.error().as<OpenError::CannotOpen>());
    EXPECT_FALSE(std::filesystem::exists(versions::work_dir(*session)));
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(OpenedCopies, ACopyTheSystemDoesNotOpenIsReportedWithItsPath) {
    const Id node = put("b.txt", content(10, 6));
    opener.opens = false;
    auto r = opening::open(*session, node, opener);
    ASSERT_FALSE(r);
    const auto* failed = r.error().as<OpenError::OpenFailed>();
    ASSERT_TRUE(failed);
    EXPECT_TRUE(std::filesystem::exists(failed->path));
}

TEST_F(OpenedCopies, DownloadsArePlacedUnderTheFirstFreeName) {
    const Id node = put("photo.jpg", content(50, 7));
    const Id version = session->local(node).value().current_version.value();
    TempDir into;
    for (const char* expected : {"photo.jpg", "photo (2).jpg"}) {
        auto placed = download::download_version(*session, node, version, into.path, nullptr);
        ASSERT_TRUE(placed) << upload::explain(placed.error());
        EXPECT_EQ(*placed, into.path / expected);
        struct stat st {};
        ASSERT_EQ(::stat(placed->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
    }
    const auto parts = here.data->path / "parts";
    EXPECT_TRUE(std::filesystem::is_empty(parts));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(into.path)) ++entries;
    EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace integration
