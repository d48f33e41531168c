// Downloading into a pair, the refusals that come before any byte moves:
// no folder to land in, a node that is no file, a name the scan found in two
// Unicode forms, and a download the server refuses. None of them touches
// the local folder or asks the caller's test.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/syncfolder/engine_support.hpp"
#include "desktop/syncfolder/pass_support.hpp"
#include "i18n/i18n.hpp"
#include "syncfolder/apply.hpp"

namespace contents_download_test_unit {

namespace fs = std::filesystem;
using namespace ridez_desktop::syncfolder;
using namespace ridez_desktop::testing::pass_support;
using ridez_desktop::api::ApiError;
using ridez_desktop::testing::TreeWorld;
using ridez_desktop::upload::TransferError;
using Id = kovra_ridez_core::Id;

namespace {

class DownloadInto : public ridez_desktop::testing::EngineWorld {
  protected:
    // The engine's world with a drive folder (5) holding one file (6).
    void SetUp() override {
        // SessionWorld::SetUp() is called directly, past EngineWorld's own, because this world
        // starts from its own drive items. The trash, the local folder and the transport's answers
        // are therefore put in place here, before the engine is made.
        SessionWorld::SetUp();
        if (HasFatalFailure()) return;
        start({world.folder(5, std::nullopt), world.file(6, 5)});
        trash = std::make_shared<ridez_desktop::testing::FolderTrash>(data / "bin");
        local = data / "kovra Ridez";
        fs::create_directories(local);
        transport->on_ridez([this](const ridez_desktop::net::HttpRequest& r) { return answer(r); });
        engine = make(pair_here());
    }

    // The scan is handed in and not taken from disk, so a test decides what the pass believes it
    // found; by default that is nothing. Snapshot, changes and records stay empty.
    std::unique_ptr<apply::Pass> pass(scan::Scan found = {}) {
        return std::make_unique<apply::Pass>(PassInput<World>{
            engine, pair_run, pair_here(), false, std::move(found), {}, {}, {}, issues, {}, 0});
    }

    std::shared_ptr<SyncFolder> engine;
    SyncRun pair_run;
    Issues issues;
};

}  // namespace

TEST_F(DownloadInto, RefusalsBeforeAnyByteMovesLeaveEverythingAsItWas) {
    std::ofstream(local / "keep.txt") << "mine";
    scan::Scan twins;
    // The name is held here with é as one code point (C3 A9). A row below asks for it as e
    // followed by the combining accent (CC 81): other bytes, same name, so the check cannot be a
    // plain comparison of bytes.
    twins.two_forms = {"Caf\xC3\xA9"};
    struct Row {
        const char* name;
        Id node;
        fs::path destination;
        TransferError error;
    };
    // The first two destinations fail on their folder: the parent of / is / itself, and that of a
    // bare name is empty. The unknown node and the folder differ only in the code that comes with
    // the 404. In the last row the clash is in a parent folder, not in the file's own name.
    const Row rows[] = {
        {"the root itself has no folder to land in", TreeWorld::id(6), "/",
         TransferError::text("download.no_dir")},
        {"a bare name has no folder either", TreeWorld::id(6), "IMG_6.jpg",
         TransferError::text("download.no_dir")},
        {"a node the index does not know", TreeWorld::id(99), local / "x.txt",
         ApiError::http(404, std::string("not_found"))},
        {"a folder is no file", TreeWorld::id(5), local / "x.txt",
         ApiError::http(404, std::string("not_a_file"))},
        {"a name found in two forms, in the other form", TreeWorld::id(6), local / "Cafe\xCC\x81",
         TransferError::text("sync.two_forms")},
        {"a path inside a name found in two forms", TreeWorld::id(6),
         local / "Caf\xC3\xA9" / "x.txt", TransferError::text("sync.two_forms")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int asked = 0;
        auto got = pass(twins)->download_into(row.node, row.destination,
                                              [&](const fs::path&) {
                                                  ++asked;
                                                  return true;
                                              },
                                              {});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), row.error);
        EXPECT_EQ(asked, 0);
    }
    EXPECT_TRUE(taken().empty());
    EXPECT_EQ(names_in(local), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(read(local / "keep.txt"), "mine");
}

TEST_F(DownloadInto, ADownloadTheServerRefusesLeavesTheLocalFileAndNoPartialFile) {
    std::ofstream(local / "IMG_6.jpg") << "mine";
    int asked = 0;
    auto got = pass()->download_into(TreeWorld::id(6), local / "IMG_6.jpg",
                                     [&](const fs::path&) {
                                         ++asked;
                                         return true;
                                     },
                                     {});
    ASSERT_FALSE(got);
    const ApiError* api = got.error().api();
    ASSERT_TRUE(api);
    ASSERT_TRUE(api->as<ApiError::Http>());
    EXPECT_EQ(api->as<ApiError::Http>()->status, 404);
    EXPECT_EQ(asked, 0);
    // Unlike in the refusals above, something was sent here: node 6 is known and the destination
    // is good, so the 404 comes from the server's answer.
    EXPECT_FALSE(taken().empty());
    EXPECT_EQ(names_in(local), std::vector<std::string>{"IMG_6.jpg"});
    EXPECT_EQ(read(local / "IMG_6.jpg"), "mine");
    const fs::path parts = data / "parts";
    // The folder for partial files may never have been made, or may be there and empty; either way
    // no half download is left.
    EXPECT_TRUE(!fs::exists(parts) || fs::is_empty(parts));
}

}  // namespace contents_download_test_unit
