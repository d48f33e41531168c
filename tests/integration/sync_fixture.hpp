// A sync pair over the test server: its engine on a folder of the test, the
// records a settle that sent a file leaves, and the files of the pair's
// folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/syncfolder/pass_support.hpp"
#include "fixture.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/scan.hpp"
#include "syncfolder/store.hpp"
#include "upload/engine.hpp"
#include "upload/records.hpp"

namespace integration::sync_fixture {

using ridez_desktop::testing::pass_support::names_in;
using ridez_desktop::testing::pass_support::set_mtime;

inline core::Bytes read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return core::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The id a call gave, or a failure of the test and a zero id.
inline core::Id made(api::ApiResult<core::Id> id) {
    EXPECT_TRUE(id) << (id ? "" : api::explain(id.error()));
    return id.value_or(core::Id{});
}

// Keeps the state of one upload in a pair's store under `key`, and stops the
// upload once the server has opened it, as a stopped pass leaves it.
class HaltingJournal final : public upload::UploadJournal {
  public:
    HaltingJournal(std::shared_ptr<syncfolder::SyncFolder> engine, std::string key)
        : engine_(std::move(engine)), key_(std::move(key)) {}
    void save(const upload::Resumable& state) override {
        (void)engine_->with_store(
            [&](syncfolder::SyncStore& s) { return s.upload_saved(key_, state); });
        if (state.upload) {
            saved_ = state;
            stop_.request_stop();
        }
    }
    void progress(const core::Id&, core::ByteView) override {}
    void closed(const core::Id&) override {}
    std::stop_token token() const { return stop_.get_token(); }
    const std::optional<upload::Resumable>& saved() const { return saved_; }

  private:
    std::shared_ptr<syncfolder::SyncFolder> engine_;
    std::string key_;
    std::stop_source stop_;
    std::optional<upload::Resumable> saved_;
};

// This computer in the drive, with the engines of its sync pairs.
class SyncDrive : public InDrive {
  protected:
    // The engine of the pair of `here` and the drive folder `there`, over a
    // store in memory that holds `records`.
    std::shared_ptr<syncfolder::SyncFolder> pair_engine(
        const std::filesystem::path& here, const core::Id& there,
        std::shared_ptr<syncfolder::trash::Trash> trash, syncfolder::Options options,
        std::vector<syncfolder::Record> records = {}, std::string name = "main") {
        auto store = std::make_unique<syncfolder::FileStore>(
            syncfolder::FileStore::memory(context.id, account_key));
        syncfolder::Pair pair;
        pair.local = here;
        pair.ridez = there;
        store->set_pair(pair);
        for (auto& r : records) store->put(std::move(r));
        return syncfolder::SyncFolder::for_pair(std::move(name), session, std::move(store),
                                                std::move(trash), std::move(options));
    }

    // The record of the file at `path`, under `key` of the pair, in the drive
    // as `node`, as a settle that sent it leaves it; none when the file is
    // not there.
    std::optional<syncfolder::Record> synced_record(const std::filesystem::path& path,
                                                    const std::string& key, const core::Id& node) {
        const auto item = syncfolder::scan::stat(path, key, true);
        EXPECT_TRUE(item) << key;
        if (!item) return std::nullopt;
        syncfolder::Record r;
        r.node = node;
        r.key = key;
        r.version = session->local(node).value().current_version;
        r.size = item->size;
        r.mtime_ms = item->mtime_ms;
        r.inode = item->inode;
        return r;
    }

    // The uploads the server holds open.
    std::vector<std::string> open_at_server() {
        std::vector<std::string> out;
        const json report = post("/test/upload-report", json::object());
        for (const auto& u : report.at("uploads"))
            if (!u.at("completed").get<bool>()) out.push_back(u.at("upload").get<std::string>());
        return out;
    }
};

}  // namespace integration::sync_fixture
