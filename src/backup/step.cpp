/*
 * Takes one ledger item through a backup step: gets its bytes to a local path, sends them unless
 * the drive already holds them, and books the outcome in the ledger. one() picks the source by
 * key, a folder file through item_bring_here or a library resource through item_export, and hands
 * it to item_send. Journaled keeps the state of an open upload under the item's key, so that a
 * later step can resume it. Ledger and journal have a lock each, not held during transfers. The
 * source's guards hold the staged copy, promised space and fetch permit until sending is over.
 */
#include "backup/step.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "api/explain.hpp"
#include "b64/b64.hpp"
#include "backup/dedupe.hpp"
#include "backup/engine.hpp"
#include "backup/library.hpp"
#include "backup/scan.hpp"
#include "cloud/cloud.hpp"
#include "family/families.hpp"
#include "family/records.hpp"
#include "i18n/i18n.hpp"
#include "lanes/timed.hpp"
#include "media/media_type.hpp"
#include "package/transfer_error.hpp"
#include "photometa/photometa.hpp"
#include "random.hpp"
#include "render/render.hpp"
#include "roots.hpp"
#include "session/session.hpp"
#include "spaces/open.hpp"
#include "upload/engine.hpp"
#include "upload/lookup.hpp"
#include "upload/photo.hpp"
#include "upload/records.hpp"

namespace ridez_desktop::backup::step {

namespace fs = std::filesystem;
using kovra_ridez_core::Id;
using kovra_ridez_core::feed::LocalNode;
using upload::TransferError;
using upload::TransferResult;
using upload::photo::PhotoFacts;

namespace {

constexpr std::uint32_t item_cancel_bound = 1;

std::string item_text(std::string_view key) { return std::string(i18n::t(key)); }

// For troubles of the whole run and not of one item: callers return this without touching the
// item's ledger entry.
Stepped item_stop(std::string message) { return {Stepped::Kind::Stop, std::move(message)}; }

// The ledger updates of a step, each under the ledger lock.
void item_later(Backup& engine, const std::string& key, std::uint64_t wait_ms) {
    const std::uint64_t now = engine.now_ms();
    std::lock_guard g(engine.ledger_m);
    engine.ledger.later(key, now + wait_ms);
}

// permanent is set for failures that another try would meet again, such as an unknown key or a bad
// name.
void item_failed(Backup& engine, const std::string& key, std::string text, bool permanent) {
    const std::uint64_t now = engine.now_ms();
    std::lock_guard g(engine.ledger_m);
    engine.ledger.failed(key, std::move(text), now, permanent);
}

// ASCII only and free of the locale, unlike std::isalnum.
bool item_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What the inner work ends in before the ledger is touched.
struct Settled {
    ledger::State state = ledger::State::Done;
    std::optional<Id> node;
};
// The item's hidden album is in the trash: it waits for the next scan.
struct HeldBack {};
using Outcome = std::variant<Settled, HeldBack>;

// What the source stage leaves for the upload: the file and the guards that
// go at the end of the step.
struct Source {
    // The user's own file for a folder item, the staged copy for a library item. The copy is there
    // only as long as staged is.
    fs::path path;
    std::optional<Staged> staged;
    // Set only when this step brought the file down, so that a file which was here before is not
    // given back.
    std::optional<cloud::Brought> brought;
    std::optional<lanes::Semaphore::Permit> permit;  // of a bring-down
    std::optional<PhotoFacts> facts;
};

// Every export writes a new file; the staged copy takes the item's stamp
// as its time, so that a journaled upload of it resumes. Without the time
// the upload starts over, nothing worse.
void item_stamp(const fs::path& path, std::int64_t stamp_ms) {
    // Division rounds toward zero, but the nanoseconds must not be negative. For -1500 ms it gives
    // -1 s and -500 ms, which become -2 s and 500 ms, the same moment.
    std::int64_t seconds = stamp_ms / 1000;
    std::int64_t ms = stamp_ms % 1000;
    if (ms < 0) {
        --seconds;
        ms += 1000;
    }
    // UTIME_OMIT leaves the access time as it is.
    const timespec times[2] = {{0, UTIME_OMIT},
                               {static_cast<time_t>(seconds), static_cast<long>(ms * 1'000'000)}};
    (void)::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Exports a library resource into the staging folder.
std::variant<Source, Stepped> item_export(Backup& engine, const ledger::Entry& entry,
                                          const std::string& id, library::Slot slot,
                                          const std::function<void(Status)>& on_status,
                                          std::stop_token stop) {
    const fs::path staging = engine.store.staging();
    const fs::path path = staged_path(staging, staged_extension(entry.name));
    auto files = engine.cloud.files();
    const fs::path measured = cloud::nearest_existing(staging);
    auto promise = engine.session->room().promise(
        entry.size, room_floor, [files, measured] { return files->free_space(measured); }, stop);
    // Without a promise either the step was stopped or space is short, and only the latter
    // deserves a message.
    if (!promise) {
        std::error_code ignored;
        fs::remove(path, ignored);
        if (stop.stop_requested()) return Stepped{};
        return item_stop(item_text("backup.low_space"));
    }
    // From here on, each return deletes the copy and gives up the promise, unless the guard has
    // moved into the Source.
    Staged staged(path, std::move(*promise));

    // The first try forbids the network, so that items already on this machine do not queue at the
    // fetch gate. Only NeedsNetwork leads to a second export, with the network allowed and a
    // permit held.
    auto exported = engine.library->export_(id, slot, path, false, entry.size, {});
    if (!exported && std::holds_alternative<library::ExportError::NeedsNetwork>(exported.error().kind)) {
        auto permit = engine.fetch_gate.acquire(stop);
        if (!permit) return Stepped{};
        Backup* e = &engine;
        const std::string key = entry.key;
        exported = engine.library->export_(id, slot, path, true, entry.size, [e, key, &on_status](double f) {
            e->coming_down(key, true, percent_of(f));
            if (on_status) on_status(e->status());
        });
        // Cleared whether the export succeeded or not, or the item would go on being shown as
        // coming down.
        engine.coming_down(entry.key, false, 0);
    }
    if (exported) {
        item_stamp(path, entry.stamp);
        Source out;
        out.path = path;
        out.staged.emplace(std::move(staged));
        // The staged copy is not read for facts; the library item has those of its entry or none.
        out.facts = entry.facts;
        return out;
    }
    // A stop can itself make the export fail, so it is looked at before the error is booked
    // against the item.
    if (stop.stop_requested()) return Stepped{};
    std::string text;
    std::visit(
        [&](const auto& kind) {
            using K = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<K, library::ExportError::NeedsNetwork>)
                text = item_text("backup.icloud_failed");
            else if constexpr (std::is_same_v<K, library::ExportError::TimedOut>)
                text = item_text("backup.icloud_slow");
            else if constexpr (std::is_same_v<K, library::ExportError::Other>)
                text = kind.text.empty() ? item_text("backup.icloud_failed")
                                         : i18n::tf("backup.icloud_error", {{"error", kind.text}});
        },
        exported.error().kind);
    // A kind of error without a branch above leaves the text empty: the item is put off, not
    // failed.
    if (text.empty()) {
        item_later(engine, entry.key, missing_wait_ms);
        return Stepped{};
    }
    item_failed(engine, entry.key, std::move(text), false);
    return Stepped{};
}

// A folder file: brought down when only its placeholder is here, and its
// facts read when the entry has none.
std::variant<Source, Stepped> item_bring_here(Backup& engine, const ledger::Entry& entry,
                                              const fs::path& path, std::stop_token stop) {
    auto& clock = *engine.session->connection().env().clock;
    Source out;
    out.path = path;
    out.facts = entry.facts;
    struct stat meta {};
    // lstat judges a link itself and not its target. A path that cannot be looked at passes on as
    // a local file, and the later read has to deal with it.
    if (::lstat(path.c_str(), &meta) == 0 && engine.cloud->cloud_only(path, meta)) {
        // The permit comes before the promise, so an item waiting at the gate holds no space.
        auto permit = engine.fetch_gate.acquire(stop);
        if (!permit) return Stepped{};
        auto files = engine.cloud.files();
        const fs::path measured = cloud::nearest_existing(path);
        auto promise = engine.session->room().promise(
            entry.size, room_floor, [files, measured] { return files->free_space(measured); }, stop);
        if (!promise) {
            if (stop.stop_requested()) return Stepped{};
            return item_stop(item_text("backup.low_space"));
        }
        const auto limit = cloud::timeout_for(entry.size, std::chrono::seconds(60));
        // Waits 30,000 ms longer than the fetch's own limit, so that the fetch can report its own
        // failure first and this bound catches a call that does not return. The lambda holds
        // copies and needs nothing of this step's stack.
        auto got = lanes::timed<std::expected<void, std::string>>(
            clock, static_cast<std::uint64_t>(limit.count()) + 30'000,
            [files, path, limit] { return files->fetch(path, limit); }, stop);
        if (stop.stop_requested()) return Stepped{};
        std::optional<std::string> failure;
        // An empty outer layer is told as too slow, an empty middle one as a plain failure, and
        // the fetch's own error with its text if it has one.
        if (!got)
            failure = item_text("backup.icloud_slow");
        else if (!*got)
            failure = item_text("backup.icloud_failed");
        else if (!**got)
            failure = (**got).error().empty()
                          ? item_text("backup.icloud_failed")
                          : i18n::tf("backup.icloud_error", {{"error", (**got).error()}});
        if (failure) {
            item_failed(engine, entry.key, std::move(*failure), false);
            return Stepped{};
        }
        // The promise moves into the guard and the permit into the Source, so space and gate stay
        // taken until one() has given the file back.
        out.brought.emplace(path, engine.cloud, std::move(*promise));
        out.permit = std::move(permit);
    }
    // Comes after the bring-down, as the reader needs the content. Facts are optional: if the read
    // fails or takes too long, the item is sent without them.
    if (!out.facts) {
        auto read = lanes::timed<photometa::Facts>(
            clock, facts_wait_ms, [path] { return photometa::read(path); }, stop);
        if (read && *read) out.facts = scan::facts_alone(**read);
    }
    return out;
}

// The earlier node of the entry as the index holds it.
struct Earlier {
    LocalNode node;
    bool trashed = false;
};

// None when the entry has no node, the index cannot be used or it has no such row. The item is
// then sent as a new file, not as a version.
std::optional<Earlier> item_earlier(Backup& engine, const ledger::Entry& entry) {
    if (!entry.node) return std::nullopt;
    auto found = engine.session->with_index([&](index::Index& index) -> std::optional<Earlier> {
        auto row = index.local(*entry.node);
        if (!row) return std::nullopt;
        // Worked out before the row is moved from on the next line.
        const bool trashed = row->trashed || index.in_trash(row->id);
        return Earlier{std::move(*row), trashed};
    });
    if (!found) return std::nullopt;
    return std::move(*found);
}

// Same settles the entry as Done and InLibrary as Duplicate, each with the node found; nothing
// means the bytes must be sent. The map is asked for at every call, so a second call can see nodes
// that came in between.
std::optional<Settled> item_duplicate(Backup& engine, const upload::Planned& planned,
                                      const std::optional<dedupe::Earlier>& hint) {
    const auto map = known_map(engine);
    const auto decision = dedupe::decide(planned.sha256, hint, *map);
    if (const auto* same = std::get_if<dedupe::Same>(&decision))
        return Settled{ledger::State::Done, same->node};
    if (const auto* dup = std::get_if<dedupe::InLibrary>(&decision))
        return Settled{ledger::State::Duplicate, dup->node};
    return std::nullopt;
}

// A JPEG the uploader renders its previews from, for names it cannot render
// itself; made by the library while there is one.
std::optional<fs::path> item_render(Backup& engine, const ledger::Entry& entry, const fs::path& source) {
    if (render::renders(media::media_type(entry.name)) || !engine.library) return std::nullopt;
    const fs::path dest = staged_path(engine.store.staging(), "render.jpg");
    bool made = false;
    // A preview is optional: an exception counts as not made, whatever was written is removed, and
    // the upload goes on without it.
    try {
        // A library item is rendered by its id and needs no source path; a folder file is rendered
        // from its path.
        if (auto parsed = library::parse_key(entry.key))
            made = engine.library->render(parsed->first, dest);
        else
            made = engine.library->render_file(source, dest);
    } catch (...) {
        made = false;
    }
    if (made) return dest;
    std::error_code ignored;
    fs::remove(dest, ignored);
    return std::nullopt;
}

// Settles without sending when the earlier node is in the trash or the content is already known.
// Only after that are the preview and the albums prepared. These early exits first drop an upload
// kept from a former step, which nothing would resume any more. Errors go back to one(), which
// books them as a wait or a failure.
TransferResult<Outcome> item_send(Backup& engine, const ledger::Entry& entry, const Settings& settings,
                                  Source& source, const Id& photos, std::stop_token stop) {
    const auto& session = engine.session;
    // This error stands if the read throws, since the catch leaves it in place.
    TransferResult<upload::Planned> planning = std::unexpected(TransferError::text("upload.read_stopped"));
    try {
        planning = upload::Planned::read(source.path, stop);
    } catch (...) {
    }
    if (!planning) return std::unexpected(std::move(planning.error()));
    upload::Planned planned = std::move(*planning);

    // Held until this function returns, so that the duplicate checks and the upload of one hash
    // belong together. Released earlier, another step with equal content could pass its checks
    // before this one's node is there.
    auto claim = engine.claims.claim(planned.sha256, stop);
    if (!claim) return std::unexpected(TransferError(api::ApiError::network()));

    const auto earlier = item_earlier(engine, entry);
    // Comes before the content is compared: an item whose node is in the trash counts as done and
    // is not sent again, even when the file has changed since.
    if (earlier && earlier->trashed) {
        drop_open(engine, entry.key, stop);
        return Settled{ledger::State::Done, earlier->node.id};
    }
    std::optional<dedupe::Earlier> hint;
    // Lets the decision tell the entry's own node from another node with the same content.
    if (earlier) hint = dedupe::Earlier{earlier->node.id, earlier->node.metadata.hash};

    // First against what is known here, which spares the request to the server.
    if (auto found = item_duplicate(engine, planned, hint)) {
        drop_open(engine, entry.key, stop);
        return *found;
    }
    // The server is asked by a fingerprint made with the account key, not by the plain hash of the
    // content.
    const std::string fingerprint = b64::encode(planned.fingerprint(session->account_key()));
    // A look-up that failed does not say that no copy is there: the item
    // waits, as after any server error.
    if (auto looked = upload::look_up(*session, {fingerprint}, stop, upload::Trashed::placed); !looked)
        return std::unexpected(std::move(looked.error()));
    // The answer of the look-up is not read directly. The map is asked again, as the look-up may
    // have added nodes to it.
    if (auto found = item_duplicate(engine, planned, hint)) {
        drop_open(engine, entry.key, stop);
        return *found;
    }

    PhotoFacts facts = source.facts.value_or(PhotoFacts{});
    const auto rendition = item_render(engine, entry, source.path);
    if (rendition) facts.render_from = *rendition;
    // Removes the rendered JPEG on each way out below. It has to outlive the upload calls, which
    // are given its path in facts.render_from.
    struct Unrender {
        std::optional<fs::path> path;
        ~Unrender() {
            std::error_code ignored;
            if (path) fs::remove(*path, ignored);
        }
    } unrender{rendition};

    auto albums = engine.mirror_ids(entry, settings, stop);
    if (!albums) {
        // A hidden album in the trash holds the item back until a scan; one
        // that could not be had is the drive out of reach.
        if (albums.error() == mirror::NoAlbum::Trashed) return HeldBack{};
        return std::unexpected(TransferError(api::ApiError::network()));
    }
    facts.albums = std::move(*albums);

    Journaled journaled(entry.key, engine.journal_m, engine.journal, engine.store, &engine.journal_writes);
    const upload::ProgressFn progress = [](std::uint64_t, std::uint64_t) {};
    // A copy, because Journaled changes the entry in the map while the upload runs.
    std::optional<upload::Resumable> kept;
    {
        std::lock_guard g(engine.journal_m);
        if (auto it = engine.journal.open.find(entry.key); it != engine.journal.open.end())
            kept = it->second;
    }
    std::optional<upload::Finished> finished;
    if (kept) {
        upload::Options options;
        options.journal = &journaled;
        options.facts = facts;
        // While held, a close is only noted. The entry is erased on release, and only if it still
        // has the closed version, so a state saved meanwhile under another version stays.
        journaled.hold();
        auto resumed = upload::resume_upload(session, source.path, *kept, options, progress, stop);
        // Before the error is looked at, so that a close noted during a failed resume still
        // reaches the journal.
        journaled.release();
        if (!resumed) return std::unexpected(std::move(resumed.error()));
        finished = std::move(*resumed);
    }
    // Reached without a kept upload, or when resuming ended with neither an error nor a result:
    // the file is sent from the start.
    if (!finished) {
        upload::Options options;
        options.journal = &journaled;
        options.facts = facts;
        options.planned = std::move(planned);
        // An item with a node gets a new version of it; otherwise a new node under the photos root
        // takes the entry's name.
        if (earlier) {
            auto sent = upload::upload_version(session, source.path, earlier->node, progress, options, stop);
            if (!sent) return std::unexpected(std::move(sent.error()));
            finished = std::move(*sent);
        } else {
            options.name = entry.name;
            auto sent = upload::upload_new(session, source.path, photos, progress, options, stop);
            if (!sent) return std::unexpected(std::move(sent.error()));
            finished = upload::Finished(upload::Uploaded{*sent});
        }
    }
    if (const auto* up = std::get_if<upload::Uploaded>(&*finished))
        return Settled{ledger::State::Done, up->node};
    // The node's version moved on meanwhile: tried again against the newer one.
    return std::unexpected(TransferError(api::ApiError::http(409, std::string("conflict"))));
}

}  // namespace

// The result becomes part of a file name, so only 1 to 16 ASCII letters and digits pass.
// "IMG_1.HEIC" gives "HEIC" and "a.tar.gz" gives "gz", while "photo", "photo." and "a.b c" give
// "bin".
std::string staged_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        const auto ext = name.substr(dot + 1);
        bool fits = !ext.empty() && ext.size() <= 16;
        for (char c : ext) fits = fits && item_alnum(c);
        if (fits) return std::string(ext);
    }
    return "bin";
}

// Only chooses a name and makes the folder; the file itself is left to the caller. The folder is
// made with its final mode, and one already there is set back to it.
fs::path staged_path(const fs::path& staging, std::string_view ext) {
    std::error_code ec;
    fs::create_directories(staging.parent_path(), ec);
    // Staged copies are the user's photos: this account alone may read them.
    if (::mkdir(staging.c_str(), 0700) != 0 && errno == EEXIST) ::chmod(staging.c_str(), 0700);
    // Eight bytes make 16 hex digits, so that steps running side by side get names of their own.
    // ext may hold a dot itself: "render.jpg" gives the digits followed by ".render.jpg".
    std::array<std::uint8_t, 8> random{};
    (void)kovra_ridez_core::random::fill(random);
    return staging / (b64::hex(random) + "." + std::string(ext));
}

// Runs the whole step. settled_one() is called only once item_send has answered and its outcome is
// booked; a stop, a missing root, a lost session or a source that was not ready returns before it.
Stepped one(ledger::Entry entry, const std::shared_ptr<Backup>& shared, const Settings& settings,
            const std::function<void(Status)>& on_status, std::stop_token stop) {
    Backup& engine = *shared;
    auto roots = engine.session->roots();
    using Root = kovra_ridez_core::roots::Root;
    if (!roots || !(*roots)[Root::Photos].chosen) return item_stop(item_text("backup.no_root"));
    const Id photos = *(*roots)[Root::Photos].chosen;

    const auto folder_path = scan::path_of(entry.key);
    // A key is read as a library key only when it is no folder key, so at most one of the two is
    // set below.
    const auto parsed = folder_path ? std::nullopt : library::parse_key(entry.key);
    if (!folder_path && (!engine.library || !parsed)) {
        item_failed(engine, entry.key, item_text("backup.unknown"), true);
        return Stepped{};
    }
    auto got = folder_path ? item_bring_here(engine, entry, *folder_path, stop)
                           : item_export(engine, entry, parsed->first, parsed->second, on_status, stop);
    if (auto* early = std::get_if<Stepped>(&got)) return std::move(*early);
    Source& source = std::get<Source>(got);

    auto outcome = item_send(engine, entry, settings, source, photos, stop);

    // Cleaned up before the outcome is looked at, so a stopped or failed step does it too. The
    // permit goes last: the next bring-down starts only after this one's file has been given back.
    source.staged.reset();
    if (source.brought) std::move(*source.brought).give_back(std::chrono::seconds(60),
                                                             *engine.session->connection().env().clock);
    source.permit.reset();
    // An error after a stop may come from the stop itself, so nothing is booked and the entry
    // stays as it was.
    if (stop.stop_requested()) return Stepped{};

    Stepped out;
    if (outcome) {
        if (const auto* settled = std::get_if<Settled>(&*outcome)) {
            std::lock_guard g(engine.ledger_m);
            engine.ledger.settle(entry.key, settled->state, settled->node);
        } else {
            item_later(engine, entry.key, held_back_wait_ms);
        }
    } else {
        const TransferError& error = outcome.error();
        const auto* api = error.api();
        // Tested first, so that a lost connection puts the item off instead of counting as its
        // failure. The Offline kind tells the caller that the trouble is not this item's.
        if (upload::out_of_reach(error)) {
            item_later(engine, entry.key, offline_wait_ms);
            out.kind = Stepped::Kind::Offline;
        } else if (api && api->is<api::ApiError::SessionGone>()) {
            return item_stop(item_text("backup.signed_out"));
        } else if (error.is<TransferError::Changed>()) {
            item_later(engine, entry.key, changed_wait_ms);
        } else if (error.is<TransferError::Message>()) {
            // Only a folder file can vanish under the step; a library item's
            // staged copy is gone by now whatever happened.
            std::error_code ec;
            // symlink_status does not follow a link, so a link whose target is gone still counts
            // as there.
            if (folder_path && !fs::exists(fs::symlink_status(*folder_path, ec)))
                item_later(engine, entry.key, gone_wait_ms);
            else
                item_failed(engine, entry.key, upload::explain(error), false);
        } else {
            // Another try would meet the same name and the same size; other errors here may pass.
            const bool permanent = error.is<TransferError::BadName>() || error.is<TransferError::TooLarge>();
            item_failed(engine, entry.key, upload::explain(error), permanent);
        }
    }
    engine.settled_one();
    return out;
}

namespace {

// The album space of a family this account is a member of, which lies in a
// shared tree; an owner's is one of its own roots, listed with the library.
std::optional<family::space::Space> member_album(Backup& engine) {
    // Asked first, so that an account without a family opens no space. None also when the space
    // cannot be opened, has no tree, or the role is neither Member nor Leaving; a member on the
    // way out still counts.
    if (!engine.session->families().current()) return std::nullopt;
    auto space = family::space::open_kept(*engine.session, kovra_ridez_core::family::SpaceKind::Album);
    if (!space || !space->tree) return std::nullopt;
    if (space->role != family::space::SpaceRole::Member && space->role != family::space::SpaceRole::Leaving)
        return std::nullopt;
    return std::move(*space);
}

}  // namespace

// The library's nodes come first, then the children of the album's root. When the album cannot be
// read, the library's nodes are returned alone.
std::vector<LocalNode> known_nodes(Backup& engine) {
    auto nodes = dedupe::library_nodes(*engine.session);
    auto space = member_album(engine);
    if (!space) return nodes;
    auto children = space->tree->with_index([&](index::Index& index) { return index.children(space->root); });
    if (!children) return nodes;
    nodes.insert(nodes.end(), std::make_move_iterator(children->begin()),
                 std::make_move_iterator(children->end()));
    return nodes;
}

std::shared_ptr<const dedupe::LibraryMap> known_map(Backup& engine) {
    // The space is opened for every call: the family's state, which decides
    // the tree, has no revision to keep the map by.
    auto space = member_album(engine);
    if (!space) return engine.library_map.of(*engine.session);
    // The album's tree and root go in as well, so that a copy lying in the family's tree can be
    // found as a duplicate.
    return engine.library_map.of(*engine.session, space->tree, space->root);
}

// Ends the upload kept under the key, if there is one. Its state is copied so that the journal
// lock is not held during the request, whose result is ignored: the journal entry goes either way.
void drop_open(Backup& engine, const std::string& key, std::stop_token stop) {
    std::optional<upload::Resumable> kept;
    {
        std::lock_guard g(engine.journal_m);
        if (auto it = engine.journal.open.find(key); it != engine.journal.open.end()) kept = it->second;
    }
    if (!kept) return;
    // A state without an upload id has nothing to cancel at the server.
    if (kept->upload)
        (void)engine.session->api().exchange("DELETE", "/v1/uploads/" + *kept->upload, {},
                                             item_cancel_bound, stop);
    // A fresh Journaled holds nothing back, so the close takes effect at once, and only for the
    // version copied above.
    Journaled(key, engine.journal_m, engine.journal, engine.store, &engine.journal_writes).closed(kept->version);
}

// A failed write is dropped: the journal in memory holds the change and the
// next write stores the whole of it.
void Journaled::write(std::unique_lock<std::mutex> held) {
    // Without a shared writer the journal is stored under the held lock.
    if (!writes_) {
        (void)store_.save_journal(journal_);
        return;
    }
    // Taken while the lock is still held, so that the numbers follow the order of the changes.
    const std::uint64_t number = writes_->changed();
    // Let go first, because the writer is handed the mutex itself; keeping it would also make
    // other steps wait for the disk.
    held.unlock();
    writes_->write(number, lock_, journal_, store_);
}

// A key has at most one open upload: a newer state replaces the older one.
void Journaled::save(const upload::Resumable& state) {
    std::unique_lock lock(lock_);
    journal_.open.insert_or_assign(key_, state);
    write(std::move(lock));
}

void Journaled::progress(const kovra_ridez_core::Id& version, kovra_ridez_core::ByteView progress) {
    std::unique_lock lock(lock_);
    auto it = journal_.open.find(key_);
    // A late report for a version that is closed or replaced is dropped, or it would overwrite the
    // progress of another upload.
    if (it == journal_.open.end() || it->second.version != version) return;
    // The view belongs to the caller, so the bytes are copied.
    it->second.progress = kovra_ridez_core::Bytes(progress.begin(), progress.end());
    write(std::move(lock));
}

// While holding, only the latest closed version is noted and the journal is left alone.
void Journaled::closed(const kovra_ridez_core::Id& version) {
    if (holding_) {
        held_ = version;
        return;
    }
    std::unique_lock lock(lock_);
    auto it = journal_.open.find(key_);
    // An entry of another version belongs to a newer upload and stays.
    if (it == journal_.open.end() || it->second.version != version) return;
    journal_.open.erase(it);
    write(std::move(lock));
}

void Journaled::release() {
    // Switched off first, or closed() would note the version again instead of erasing it. The
    // exchange empties held_, so a second release does nothing.
    holding_ = false;
    if (auto version = std::exchange(held_, std::nullopt)) closed(*version);
}

Staged::Staged(Staged&& other) noexcept
    : path_(std::move(other.path_)), promise_(std::move(other.promise_)) {
    // Moving does not promise to leave the source empty, and its destructor would delete the file
    // that now belongs to this object.
    other.path_.clear();
    other.promise_.reset();
}

Staged::~Staged() {
    // The file goes before the promise, so that its space is not promised to another while the
    // copy still fills it. An empty path marks an object that was moved from.
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    promise_.reset();
}

}  // namespace ridez_desktop::backup::step
