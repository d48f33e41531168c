#include "icloud/step.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "api/explain.hpp"
#include "b64/b64.hpp"
#include "changes/names.hpp"
#include "cloud/cloud.hpp"
#include "i18n/i18n.hpp"
#include "lanes/timed.hpp"
#include "package/package.hpp"
#include "package/transfer_error.hpp"
#include "prim/hash.hpp"
#include "queue/queue.hpp"
#include "session/session.hpp"
#include "store/account_folder.hpp"
#include "upload/engine.hpp"
#include "upload/records.hpp"
#include "wrap.hpp"

namespace ridez_desktop::icloud::step {

namespace fs = std::filesystem;
namespace names = kovra_ridez_core::changes::names;
using upload::TransferError;
using upload::TransferResult;

namespace {

std::string step_text(std::string_view key) { return std::string(i18n::t(key)); }

struct Sent {
    state::Id node{};
    std::uint64_t size = 0;
};

// The key under which a step holds a name of a drive folder: names equal
// after folding are one.
lanes::ClaimKey step_name_key(const state::Id& folder, std::string_view name) {
    const std::string folded = names::fold(name);
    kovra_ridez_core::Bytes key(folder.begin(), folder.end());
    key.insert(key.end(), folded.begin(), folded.end());
    return kovra_ridez_core::prim::sha256(key);
}

// The names of the folder's children outside the trash, which a new file's
// name must not clash with; none when no name clashes with `name`, which
// then goes up as it stands: the folder's names are folded only for a
// clash, not for every file.
std::expected<std::vector<std::string>, std::string> step_taken(Mover& mover, const state::Id& folder,
                                                                std::string_view name) {
    const std::string folded = names::fold(name);
    auto taken = mover.session->with_index([&](index::Index& index) {
        // Only the names, read in place: a copy of every child's row for
        // each file made the step grow with the folder.
        std::vector<std::string> out;
        const auto set = index.child_ids().find(folder);
        if (set == index.child_ids().end()) return out;
        const auto each = [&](auto&& f) {
            for (const auto& id : set->second) {
                const auto row = index.nodes().find(id);
                if (row == index.nodes().end()) continue;
                const auto& child = row->second;
                if (child.wrapped_key.size() == kovra_ridez_core::wrap::wrapped_size && !child.trashed &&
                    f(child.metadata.name))
                    return true;
            }
            return false;
        };
        if (!each([&](const std::string& n) { return names::folds_to(n, folded); })) return out;
        out.reserve(set->second.size());
        each([&](const std::string& n) {
            out.push_back(n);
            return false;
        });
        return out;
    });
    if (!taken) return std::unexpected(api::explain(taken.error()));
    return std::move(*taken);
}

// The mover's keeper of one item's upload state. While held, a close waits
// for `release`: a resumed upload that the server may have completed keeps
// its state until its node is found.
class ItemJournal final : public upload::UploadJournal {
  public:
    ItemJournal(Mover& mover, std::string key) : mover_(mover), key_(std::move(key)) {}
    void save(const upload::Resumable& state) override {
        if (const auto number = mover_.keep_upload(key_, state)) on_disk_ = number;
    }
    void before_completion() override { mover_.uploads_on_disk(std::exchange(on_disk_, 0)); }
    void progress(const upload::Id& version, kovra_ridez_core::ByteView progress) override {
        mover_.upload_progress(key_, version, progress);
    }
    void closed(const upload::Id& version) override {
        if (holding_)
            held_ = version;
        else
            mover_.drop_upload(key_, version);
    }
    void hold() { holding_ = true; }
    void release() {
        holding_ = false;
        if (auto version = std::exchange(held_, std::nullopt)) closed(*version);
    }

  private:
    Mover& mover_;
    std::string key_;
    bool holding_ = false;
    std::optional<upload::Id> held_;
    std::uint64_t on_disk_ = 0;  // the change the completion waits for
};

// The name a new file `name` gets in the folder: itself, or numbered when
// it clashes with a name there.
TransferResult<std::string> step_free_name(Mover& mover, const state::Id& folder,
                                           const std::string& name) {
    auto taken = step_taken(mover, folder, name);
    if (!taken) return std::unexpected(TransferError::message(taken.error()));
    return queue::UploadQueue::free_name(name, *taken);
}

// Packs, plans and uploads one local file or package into `folder`, unless
// an equal file is there already. A name that clashes with another in the
// folder goes up numbered, as the upload queue numbers it.
TransferResult<Sent> step_send(Mover& mover, std::size_t index, const state::PlannedItem& item,
                               const fs::path& local, const state::Id& folder,
                               const std::string& name, std::stop_token stop) {
    auto& clock = *mover.session->connection().env().clock;
    const std::uint64_t limit_ms = limit_for(item) * 1000;
    std::shared_ptr<package::Packed> packed;
    fs::path path = local;
    if (item.package) {
        const auto& env = mover.session->connection().env();
        auto scratch = package::scratch(env.data_dir, mover.session->context().account,
                                        "packing-icloud");
        auto done = lanes::timed<TransferResult<std::shared_ptr<package::Packed>>>(
            clock, limit_ms, [local, scratch]() -> TransferResult<std::shared_ptr<package::Packed>> {
                auto p = package::pack_for_upload(local, scratch);
                if (!p) return std::unexpected(std::move(p.error()));
                return std::make_shared<package::Packed>(std::move(*p));
            },
            stop);
        if (!done) return std::unexpected(TransferError::text("icloud.slow"));
        if (!*done) return std::unexpected(TransferError::text("upload.read_stopped"));
        if (!**done) return std::unexpected(std::move((**done).error()));
        packed = std::move(***done);
        path = packed->path();
    }
    auto planning = lanes::timed<TransferResult<upload::Planned>>(
        clock, limit_ms, [path] { return upload::Planned::read(path); }, stop);
    if (!planning) return std::unexpected(TransferError::text("icloud.slow"));
    if (!*planning) return std::unexpected(TransferError::text("upload.read_stopped"));
    if (!**planning) return std::unexpected(std::move((**planning).error()));
    upload::Planned planned = std::move(***planning);

    struct stat st {};
    const std::uint64_t size =
        ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : item.size;
    // Held until the new node is in the index, so that a step of a clashing
    // name sees it and numbers its own.
    auto claim = mover.names.claim(step_name_key(folder, name), stop);
    if (!claim) return std::unexpected(TransferError(api::ApiError::network()));
    bool unsure = false;
    {
        std::lock_guard g(mover.plan_m);
        unsure = index < mover.carried || mover.tried.contains(index);
    }
    // The node an upload answered, once the index holds it with this content.
    const auto hash = planned.sha256;
    const auto landed = [&](const state::Id& node) -> TransferResult<Sent> {
        auto held = mover.session->with_index([&](index::Index& index) {
            auto row = index.local(node);
            return row && row->metadata.hash && *row->metadata.hash == hash;
        });
        if (!held) return std::unexpected(TransferError(std::move(held.error())));
        if (!*held) return std::unexpected(TransferError::integrity());
        return Sent{node, size};
    };
    const auto fingerprint = [&] {
        return b64::encode(planned.fingerprint(mover.session->account_key()));
    };
    ItemJournal journal(mover, state::folder_key(item.root, item.rel));
    if (auto kept = mover.open_upload(state::folder_key(item.root, item.rel))) {
        // An upload of an earlier try goes on under its own ids: the server
        // may still hold its completion, which a new upload would not see.
        // A numbered name it went up under is held as a fresh upload holds it.
        std::optional<lanes::Claim> numbered;
        if (kept->name != name) {
            numbered = mover.names.claim(step_name_key(folder, kept->name), stop);
            if (!numbered) return std::unexpected(TransferError(api::ApiError::network()));
        }
        upload::Options options;
        options.journal = &journal;
        journal.hold();
        auto resumed = upload::resume_upload(
            mover.session, path, *kept, options, [](std::uint64_t, std::uint64_t) {}, stop);
        journal.release();
        if (!resumed) return std::unexpected(std::move(resumed.error()));
        if (*resumed) {
            const auto* up = std::get_if<upload::Uploaded>(&**resumed);
            if (!up) return std::unexpected(TransferError(api::ApiError::unexpected()));
            return landed(up->node);
        }
        // Given up (too old, the file changed): the item goes up anew.
    }
    auto found = twin(mover, folder, name, planned.sha256);
    if (!found) return std::unexpected(TransferError::message(found.error()));
    if (*found) return Sent{**found, size};
    if (unsure) {
        // Sent before without the plan hearing of it: the index may not know
        // the node yet, the server does.
        // A look-up that failed does not say the node is not there: the
        // item waits for the next try rather than going up twice.
        auto looked = queue::look_up(*mover.session, {fingerprint()}, stop);
        if (!looked) return std::unexpected(std::move(looked.error()));
        found = twin(mover, folder, name, planned.sha256);
        if (!found) return std::unexpected(TransferError::message(found.error()));
        if (*found) return Sent{**found, size};
    }
    auto free = step_free_name(mover, folder, name);
    if (!free) return std::unexpected(std::move(free.error()));
    // The numbered name may be the own name of another item of the folder,
    // in a lane beside this one: it is held too, and the folder looked at
    // again once it is, until the name found is the one held. A step waits
    // for a numbered name only while it holds its own, and the number it
    // waits for is above its own name's, so no two steps wait for each other.
    std::optional<lanes::Claim> numbered;
    while (*free != name) {
        const auto key = step_name_key(folder, *free);
        if (numbered && numbered->key() == key) break;
        numbered.reset();
        numbered = mover.names.claim(key, stop);
        if (!numbered) return std::unexpected(TransferError(api::ApiError::network()));
        free = step_free_name(mover, folder, name);
        if (!free) return std::unexpected(std::move(free.error()));
    }
    {
        std::lock_guard g(mover.plan_m);
        mover.tried.insert(index);
    }

    upload::Options options;
    options.name = std::move(*free);
    options.planned = std::move(planned);
    options.journal = &journal;
    auto node = upload::upload_new(mover.session, path, folder, [](std::uint64_t, std::uint64_t) {},
                                   options, stop);
    if (!node) return std::unexpected(std::move(node.error()));
    return landed(*node);
}

}  // namespace

std::uint64_t limit_for(const state::PlannedItem& item) {
    if (item.size == 0 && item.package) return 900;
    return std::min<std::uint64_t>(item.size >> 20, 7'140) + 60;
}

bool room_for(Mover& mover, const state::PlannedRoot& root, const state::PlannedItem& item) {
    auto free = mover.cloud->free_space(root.path);
    if (!free) return true;
    std::uint64_t left = *free;
    const std::uint64_t promised = mover.session->room().promised();
    left = left > promised ? left - promised : 0;
    left = left > item.size ? left - item.size : 0;
    return left / 1024 >= room_floor / 1024;
}

std::expected<void, std::string> bring_down(cloud::CloudFiles& cloud, lanes::Clock& clock,
                                            const fs::path& path, const state::PlannedItem& item) {
    const std::uint64_t limit_ms = limit_for(item) * 1000;
    auto fetched = cloud.fetch(path, std::chrono::milliseconds(limit_ms));
    if (!fetched) return std::unexpected(std::move(fetched.error()));
    if (!item.stub) return {};
    const std::uint64_t since = clock.now_ms();
    for (;;) {
        struct stat meta {};
        if (::stat(path.c_str(), &meta) == 0) {
            struct stat own {};
            if (::lstat(path.c_str(), &own) != 0) return {};
            if (!cloud.cloud_only(path, own)) return {};
        }
        if (clock.now_ms() - since > limit_ms) return std::unexpected(step_text("icloud.slow"));
        clock.sleep(250);
    }
}

std::expected<std::optional<state::Id>, std::string> twin(
    Mover& mover, const state::Id& folder, std::string_view name,
    const std::array<std::uint8_t, 32>& hash) {
    auto found = mover.session->with_index([&](index::Index& index) -> std::optional<state::Id> {
        // The rows are looked at in place, in the order `children` gives
        // them: copying every child of a large folder for each file made
        // the check grow with the folder. The content first: it rules out
        // nearly every child at the cost of a compare.
        const auto set = index.child_ids().find(folder);
        if (set == index.child_ids().end()) return std::nullopt;
        std::optional<state::Id> numbered;
        for (const auto& id : set->second) {
            const auto row = index.nodes().find(id);
            if (row == index.nodes().end()) continue;
            const auto& child = row->second;
            if (child.wrapped_key.size() != kovra_ridez_core::wrap::wrapped_size || child.folder ||
                child.trashed || !child.metadata.hash || *child.metadata.hash != hash)
                continue;
            if (names::same_name(child.metadata.name, name)) return child.id;
            if (!numbered && names::numbered_form(child.metadata.name, name, false)) numbered = child.id;
        }
        // A numbered copy is the item's own when its name was taken, which
        // is why the copy was numbered; else it is some other file.
        if (!numbered) return std::nullopt;
        for (const auto& id : set->second) {
            const auto row = index.nodes().find(id);
            if (row != index.nodes().end() && !row->second.trashed &&
                names::same_name(row->second.metadata.name, name))
                return numbered;
        }
        return std::nullopt;
    });
    if (!found) return std::unexpected(api::explain(found.error()));
    return *found;
}

std::optional<scan::Scanned> read_unread(const scan::read::Reader& reader, const fs::path& root,
                                         std::string_view rel,
                                         const std::vector<fs::path>& excluded) {
    try {
        return scan::scan_at(root, rel, excluded, reader);
    } catch (...) {
        return std::nullopt;
    }
}

Stepped one(const Mover::Shared& shared, std::size_t index, state::PlannedItem item,
            state::PlannedRoot root, std::stop_token stop) {
    Mover& mover = *shared;
    const std::uint64_t start = mover.now_ms();
    auto& clock = *mover.session->connection().env().clock;

    if (item.unread) {
        std::vector<fs::path> excluded;
        {
            std::lock_guard g(mover.plan_m);
            excluded = mover.plan.excluded;
        }
        const auto reader = mover.reader(mover.read_waits, std::make_shared<std::atomic<bool>>(false));
        auto found = read_unread(reader, root.path, item.rel, excluded);
        {
            std::lock_guard g(mover.plan_m);
            // A folder that could not be read is tried again, not taken as empty.
            if (!found || std::ranges::find(found->unreadable, item.rel) != found->unreadable.end())
                mover.plan.failed(index, step_text("icloud.unreadable"), start, false);
            else
                mover.plan.expanded(index, *found);
        }
        mover.persist();
        return {};
    }

    // The "/"-separated names of `rel`, each its own name: a "\" is no separator.
    const fs::path local = scan::local_path(root.path, item.rel);
    const auto slash = item.rel.rfind('/');
    const std::string folder_rel = slash == std::string::npos ? "" : item.rel.substr(0, slash);
    const std::string name = slash == std::string::npos ? item.rel : item.rel.substr(slash + 1);

    auto folder = folder_for(mover, item.root, root, folder_rel, stop);
    if (!folder) {
        if (stop.stop_requested()) return {};
        if (folder.error().is<api::ApiError::Network>())
            return {step_text("icloud.offline"), "waiting"};
        std::lock_guard g(mover.plan_m);
        mover.plan.failed(index, api::explain(folder.error()), start, false);
        return {};
    }

    std::optional<cloud::Brought> brought;
    if (item.cloud) {
        auto permit = mover.fetch_gate.acquire(stop);
        if (!permit) return {};
        const fs::path measured = cloud::nearest_existing(local);
        auto files = mover.cloud;
        auto promise = mover.session->room().promise(
            item.size, room_floor, [&] { return files->free_space(measured); }, stop);
        if (!promise) {
            if (stop.stop_requested()) return {};
            return {step_text("icloud.low_space"), "stopped"};
        }
        auto clock_ptr = mover.session->connection().env().clock;
        auto got = lanes::timed<std::expected<void, std::string>>(
            clock, (limit_for(item) + 30) * 1000,
            [files, clock_ptr, local, item] { return bring_down(*files, *clock_ptr, local, item); },
            stop);
        permit.reset();
        if (stop.stop_requested()) return {};
        std::optional<std::string> failure;
        if (!got)
            failure = step_text("icloud.slow");
        else if (!*got)
            failure = step_text("icloud.not_fetched");
        else if (!**got)
            failure = (**got).error().empty() ? step_text("icloud.not_fetched") : (**got).error();
        if (failure) {
            std::lock_guard g(mover.plan_m);
            mover.plan.failed(index, std::move(*failure), start, false);
            return {};
        }
        brought.emplace(local, cloud::Cloud(files), std::move(*promise));
    }

    auto sent = step_send(mover, index, item, local, *folder, name, stop);
    if (brought) std::move(*brought).give_back(std::chrono::seconds(60), clock);
    // A step dropped by a pause records nothing further.
    if (stop.stop_requested()) return {};

    Stepped out;
    std::size_t planned = 0;
    {
        std::lock_guard g(mover.plan_m);
        planned = mover.plan.items.size();
        if (sent) {
            if (index < mover.plan.items.size() && mover.plan.items[index].size == 0)
                mover.plan.items[index].size = sent->size;
            mover.plan.copied(index, sent->node);
        } else if (upload::out_of_reach(sent.error())) {
            if (index < mover.plan.items.size())
                mover.plan.items[index].retry_at = start + offline_retry_ms;
            out = {step_text("icloud.offline"), "waiting"};
        } else {
            const bool give_up = sent.error().is<TransferError::BadName>() ||
                                 sent.error().is<TransferError::TooLarge>();
            mover.plan.failed(index, upload::explain(sent.error()), start, give_up);
        }
    }
    if (mover.unsaved.fetch_add(1) + 1 >= persist_after(planned)) mover.persist_soon();
    return out;
}

}  // namespace ridez_desktop::icloud::step
