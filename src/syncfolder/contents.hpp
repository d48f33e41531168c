// The uploads of one pass: the jobs it queues and what each one sent.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "package/package.hpp"
#include "package/transfer_error.hpp"
#include "syncfolder/engine_world.hpp"
#include "syncfolder/fetch.hpp"
#include "syncfolder/scan.hpp"
#include "syncfolder/store.hpp"
#include "upload/resumable.hpp"

namespace ridez_desktop::syncfolder::contents {

// One upload to do.
struct Job {
    // A recorded file whose local content changed.
    struct Version {
        Record record;
    };
    // A local file no record accounts for; given its drive folder and leaf
    // name when it starts.
    struct New {
        scan::LocalItem item;
        Id folder{};       // the drive folder that receives it
        std::string name;  // its leaf name there
    };
    std::variant<Version, New> kind;
};

// The outcome of one upload job.
struct Sent {
    struct Uploaded {
        std::string path;
    };
    struct Nothing {};
    // Changed on both sides meanwhile.
    struct Conflict {
        Record record;
        scan::LocalItem item;
    };
    // Changed while it was read or packed; waits for a later pass.
    struct Unsettled {
        scan::LocalItem item;
    };
    struct Failed {
        std::string path;
        upload::TransferError error;
    };
    struct Issue {
        std::string path;
        std::string text;  // the user's text
    };
    // An earlier upload of the file turned out to have made its node or
    // version, now recorded: the pass starts again from that record.
    struct Adopted {};
    std::variant<Uploaded, Nothing, Conflict, Unsettled, Failed, Issue, Adopted> kind;

    // A placeholder at `path` that `why` (anything but `fetch::Here`) did not
    // bring down: its issue text, or nothing to say.
    static Sent not_here(std::string path, const fetch::Bring& why);
    // An upload of `item` that ended in `error`: it waits for a later pass
    // when the file changed while it was read, else it failed.
    static Sent not_sent(const scan::LocalItem& item, upload::TransferError error);
};

// The bytes that go up: the file itself, or the zip of its package, which
// goes away with `packed`.
struct UpSource {
    std::filesystem::path path;
    std::optional<package::Packed> packed;
};

// Why a package is not sent now: no text when it changed while it was
// packed, else the user's text.
struct NotPacked {
    std::optional<std::string> text;

    // Unsettled without a text, else the item's issue.
    Sent sent(const scan::LocalItem& item) const;
};

// The source of an upload of `item`: a package is packed into the pair's
// packing folder, and must still be as the scan saw it.
std::expected<UpSource, NotPacked> packed_source(const SyncFolder& folder,
                                                 const scan::LocalItem& item);

// Where the upload layer keeps the state of one job: the pair's journal,
// under the file's relative path. A store that cannot write is ignored; the
// upload goes on and a later pass finds an older state or none.
class Journal final : public upload::UploadJournal {
  public:
    Journal(SyncFolder& folder, std::string key) : folder_(folder), key_(std::move(key)) {}
    ~Journal() override { release(); }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;
    void save(const upload::Resumable& state) override;
    void progress(const Id& version, ByteView progress) override;
    void closed(const Id& version) override;
    // While held, a close waits for `release` (at the latest when the
    // journal goes): a resumed upload that the server may have completed
    // keeps its state until its node is found, and a finished one until the
    // record that replaces it is put.
    void hold() { holding_ = true; }
    void release();
    // Drops the closes held so far: their entries stay open.
    void keep() { held_.clear(); }

  private:
    SyncFolder& folder_;
    std::string key_;
    bool holding_ = false;
    std::vector<Id> held_;
};

// Sends one local file of the pair as a new file or a new version and
// records it. Blocks its thread; shares `fetched` with the other jobs of the
// lanes. An error stops the pass.
std::expected<Sent, SyncError> upload_one(scan::LocalItem item, Job job, SyncFolder& folder,
                                          fetch::Fetched& fetched, std::stop_token stop = {});

// Takes as the pair's the node that a journaled upload of a new file made
// when its completion went through unheard (the pass killed while the server
// held it) and the file was renamed, moved or edited since: it is recorded
// as it went up, under the path it went up from, and its upload is closed,
// so that the pass sends the change as a change of that node rather than a
// second node. A node the index does not know yet is looked up by its
// content; a failed look-up is the error, and nothing is taken. Whether a
// node was taken: the drive snapshot is then read again.
std::expected<bool, SyncError> adopt_made(SyncFolder& folder, const scan::Scan& scan,
                                          const Records& records, std::stop_token stop);

// Takes as the pair's the node or version that the journaled upload of
// `entry` made, when its completion went through though the server now
// refuses to cancel it: a new file is recorded as it went up, under the path
// it went up from; a new version moves its node's record onto it. The node
// is known by the upload's own id and checked against the upload's content;
// the index is asked first, then the server by that content. A failed
// look-up is the error, and nothing is taken. Whether it took one; never
// while the pair releases local copies.
std::expected<bool, SyncError> adopt_completed(SyncFolder& folder, const OpenUpload& entry,
                                               std::stop_token stop);

// Writes the record of a file just uploaded as `node`, from the index's
// view of the node; nothing while the pair releases local copies.
std::expected<void, SyncError> uploaded(SyncFolder& folder, const Id& node,
                                        const scan::LocalItem& item);

// 0 for an image, 1 for a video, 2 for anything else, by the name.
int media_class(std::string_view name);

// Announces a file added from this computer: a new one, or a new version
// when `update` is set.
void tell(SyncFolder& folder, const Id& node, const Id& parent, const scan::LocalItem& item,
          bool update);

}  // namespace ridez_desktop::syncfolder::contents
