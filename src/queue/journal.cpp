// The queue's journal: its records, its sealed file and the bookkeeping
// operations over it.
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "changes/text.hpp"
#include "crash.hpp"
#include "i18n/i18n.hpp"
#include "queue/queue.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"
#include "store/account_folder.hpp"
#include "upload/plan.hpp"
#include "upload/record_cbor.hpp"

namespace ridez_desktop::queue {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
using core::Error;
using core::fail;
using core::cbor::Value;

namespace {

// These values are the positions of the keys in the lists given to `Fields` in the two `from_...`
// readers, which switch on the claimed slot. Reorder one and the other must follow, or values land
// in the wrong member.
enum QueuedField : std::size_t { kId, kPath, kFolder, kName, kUpload, kWanted };
enum JournalField : std::size_t { kFormat, kNext, kEntries };

bool utf8(std::string_view s) {
    return core::changes::text::valid_utf8(s);
}

TransferError lock_error() {
    return TransferError::text("common.lock");
}
TransferError write_error() {
    return TransferError::text("queue.journal_write");
}

// What reading the journal file found.
enum class Found {
    journal,  // a journal to start from
    none,     // no file: start empty
    bad,      // bytes that cannot be used: move them aside, start empty
    failed,   // the read itself failed (no access, I/O): leave the file alone
};

// `journal` carries entries only when `found` is Found::journal; in the other cases it is a
// default one that `open` does not use.
struct Read {
    Found found = Found::none;
    Journal journal;
};

// Call it straight after the failing call, since the next one, such as the close in
// `read_journal`, may change errno.
std::error_code last_error() {
    return std::error_code(errno, std::generic_category());
}

// Only a file that is not there reads as none; a failure to look at it or to
// read it says nothing about its bytes.
Read read_journal(const fs::path& path, const sealed::Sealer& sealer) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {errno == ENOENT ? Found::none : Found::failed, {}};
    // Tested before the reserve below, so an oversized file never makes the process ask for that
    // much memory.
    if (static_cast<std::uint64_t>(st.st_size) > sealed::limit::uploads) return {Found::bad, {}};
    // Not blocking: a pipe planted there reads as empty bytes.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {Found::failed, {}};
    core::Bytes bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::array<std::uint8_t, 64 * 1024> chunk{};
    std::error_code error;
    while (true) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            error = last_error();
            break;
        }
        if (n == 0) break;
        // The file may have grown since the stat, so the limit is applied again to the bytes
        // really read.
        if (bytes.size() + static_cast<std::size_t>(n) > sealed::limit::uploads) {
            ::close(fd);
            return {Found::bad, {}};
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
    ::close(fd);
    // Comes before unsealing: a file read only halfway would not open and would be set aside as
    // bad, though its bytes on disk may be whole.
    if (error) return {Found::failed, {}};
    auto plain = sealer.open(sealed::label::uploads, bytes);
    if (!plain) return {Found::bad, {}};
    auto journal = Journal::from_bytes(*plain);
    if (!journal || journal->format != 1) return {Found::bad, {}};
    return {Found::journal, std::move(*journal)};
}

// Tells whether ids can serve as keys for the cached encodings. Two entries with id 4 would share
// one cached record, and the second would be written as a copy of the first.
bool unique_ids(const Journal& journal) {
    std::unordered_set<std::uint64_t> seen;
    for (const auto& e : journal.entries)
        if (!seen.insert(e.id).second) return false;
    return true;
}

// Changes that only record progress wait this long for company before
// they are written alone.
constexpr auto later_pause = std::chrono::milliseconds(500);

}  // namespace

// ---- records -----------------------------------------------------------------------

core::Result<Value> Queued::to_cbor() const {
    // A path outside UTF-8 cannot be a CBOR text value. The error makes `encode` give up on the
    // whole journal, so one such entry would block every write; the adding side refuses these
    // paths beforehand.
    const std::string& text = path.native();
    if (!utf8(text)) return fail(Error::Format);
    Value::Map m;
    m.reserve(6);
    m.push_back({Value::text("id"), Value::uint(id)});
    m.push_back({Value::text("path"), Value::text(text)});
    m.push_back({Value::text("folder"), Value::byte_array(folder)});
    m.push_back({Value::text("name"), Value::text(name)});
    m.push_back({Value::text("upload"), upload::to_cbor(upload)});
    m.push_back({Value::text("wanted"), wanted ? Value::text(*wanted) : Value::null()});
    return Value::map(std::move(m));
}

// Reads what `to_cbor` writes, in whatever order the keys come. One bad value fails the whole
// record, and through `Journal::from_bytes` the whole journal, so entries are never dropped
// silently.
core::Result<Queued> Queued::from_cbor(const Value& v) {
    const auto* map = v.as_map();
    if (!map) return fail(Error::Format);
    core::cbor::Fields fields({"id", "path", "folder", "name", "upload", "wanted"});
    Queued out;
    for (const auto& [key, value] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(Error::Format);
        bool ok = true;
        switch (*slot) {
            case kId:
                if (auto n = value.as_uint())
                    out.id = *n;
                else
                    ok = false;
                break;
            case kPath:
                // Same test as in `to_cbor`, so an entry that was read can also be written again.
                if (auto t = upload::record::text(value); t && utf8(*t))
                    out.path = fs::path(std::move(*t));
                else
                    ok = false;
                break;
            case kFolder:
                if (auto id = upload::record::fixed<Id>(value))
                    out.folder = *id;
                else
                    ok = false;
                break;
            case kName:
                if (auto t = upload::record::text(value))
                    out.name = std::move(*t);
                else
                    ok = false;
                break;
            case kUpload:
                if (auto u = upload::optional_from_cbor(value))
                    out.upload = std::move(*u);
                else
                    ok = false;
                break;
            case kWanted:
                // An absent value leaves `wanted` empty; anything else must be text, and failing
                // that the record is refused.
                if (!value.is_absent()) ok = (out.wanted = upload::record::text(value)).has_value();
                break;
            default:
                break;
        }
        if (!ok) return fail(Error::Format);
    }
    // `upload` and `wanted` may be missing and then stay empty; the other four have no usable
    // default.
    if (!fields.seen_all({kId, kPath, kFolder, kName})) return fail(Error::Format);
    return out;
}

// Builds the whole journal as one value. `encode` writes the same three keys piece by piece from
// its cache, so a change to the layout has to be made in both, and in `from_bytes`.
core::Result<core::SecretBytes> Journal::to_bytes() const {
    Value::Array items;
    items.reserve(entries.size());
    for (const auto& e : entries) {
        auto v = e.to_cbor();
        if (!v) return fail(v.error());
        items.push_back(std::move(*v));
    }
    Value::Map m;
    m.reserve(3);
    m.push_back({Value::text("format"), Value::uint(format)});
    m.push_back({Value::text("next"), Value::uint(next)});
    m.push_back({Value::text("entries"), Value::array(std::move(items))});
    core::SecretBytes out;
    core::cbor::SecretWriter(out).value(Value::map(std::move(m)));
    return out;
}

core::Result<Journal> Journal::from_bytes(ByteView bytes) {
    auto v = core::cbor::decode(bytes, core::cbor::Mode::Lenient);
    if (!v) return fail(v.error());
    const auto* map = v->as_map();
    if (!map) return fail(Error::Format);
    core::cbor::Fields fields({"format", "next", "entries"});
    Journal out;
    for (const auto& [key, value] : *map) {
        auto slot = fields.claim(key);
        if (!slot) return fail(Error::Format);
        switch (*slot) {
            case kFormat: {
                auto n = value.as_uint();
                // The range is checked before narrowing: 257 cut to 8 bits would be 1, which
                // `read_journal` accepts as the known format.
                if (!n || *n > 255) return fail(Error::Format);
                out.format = static_cast<std::uint8_t>(*n);
                break;
            }
            case kNext: {
                auto n = value.as_uint();
                if (!n) return fail(Error::Format);
                out.next = *n;
                break;
            }
            case kEntries: {
                const auto* items = value.as_array();
                if (!items) return fail(Error::Format);
                out.entries.reserve(items->size());
                for (const auto& item : *items) {
                    auto e = Queued::from_cbor(item);
                    if (!e) return fail(e.error());
                    out.entries.push_back(std::move(*e));
                }
                break;
            }
            default:
                break;
        }
    }
    if (!fields.seen_all({kFormat, kNext, kEntries})) return fail(Error::Format);
    return out;
}

// True for failures that may pass by themselves: no network, or a server status from 500 to 599. A
// 503 counts, a 404 does not, and an error that did not come from the API never does.
bool for_a_while(const TransferError& error) {
    const auto* api = error.api();
    if (!api) return false;
    if (api->is<api::ApiError::Network>()) return true;
    const auto* http = api->as<api::ApiError::Http>();
    return http && http->status >= 500 && http->status <= 599;
}

// ---- the file ----------------------------------------------------------------------

fs::path UploadQueue::path_for(const fs::path& data_dir, std::string_view account) {
    return store::account_dir(data_dir, account) / "uploads.qel";
}

void UploadQueue::remove_files(const fs::path& data_dir, std::string_view account) {
    const auto path = path_for(data_dir, account);
    // Covers the journal and the copy that `open` sets aside, so neither outlives the account's
    // queue. Each removal is tried even when the one before it failed.
    for (const char* suffix : {"", ".unreadable", ".new"}) {
        std::error_code ignored;
        core::crash::point("queue unlink");
        fs::remove(fs::path(path.native() + suffix), ignored);
    }
}

UploadQueue::UploadQueue(Session session, fs::path packing, std::optional<Seal> seal,
                         Journal journal)
    : session_(std::move(session)),
      packing_(std::move(packing)),
      seal_(std::move(seal)),
      journal_(std::move(journal)) {
    // Settled before the writer thread starts, because `encode` reads it there without a lock of
    // its own.
    if (auto j = journal_.lock()) unique_ids_ = unique_ids(**j);
    // Without a seal there is no thread, and `changed` and `on_disk` do nothing: the queue lives
    // in memory only.
    if (seal_) writer_ = std::thread([this] { write_loop(); });
}

// Asks the writer to stop and waits for it. The loop writes changes still outstanding before it
// returns, so a change made with Urgency::later is not dropped for want of its pause.
UploadQueue::~UploadQueue() {
    if (!writer_.joinable()) return;
    {
        std::lock_guard g(write_mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    writer_.join();
}

// Loads the account's journal and decides whether this run may write to it. A seal is kept when
// the file was read, was not there or was moved aside; without a key or after a failed read the
// queue starts empty and stays in memory.
std::shared_ptr<UploadQueue> UploadQueue::open(Session session) {
    const auto& env = session->connection().env();
    const auto& account = session->context().account;
    const auto path = path_for(env.data_dir, account);
    std::optional<Seal> seal;
    Journal journal;
    if (auto key = secrets::read_key(*env.secrets, secrets::item::index_key); key && *key) {
        Seal with_key{path, sealed::Sealer(**key, session->context().id)};
        auto read = read_journal(path, with_key.sealer);
        switch (read.found) {
            case Found::journal:
                journal = std::move(read.journal);
                seal.emplace(std::move(with_key));
                break;
            case Found::none:
                seal.emplace(std::move(with_key));
                break;
            case Found::bad: {
                // Kept for a look by hand; the next write starts afresh.
                std::error_code ignored;
                core::crash::point("queue set aside rename");
                fs::rename(path, fs::path(path.native() + ".unreadable"), ignored);
                seal.emplace(std::move(with_key));
                break;
            }
            case Found::failed:
                // The entries may well be in there: this run keeps its queue
                // in memory and writes nothing over them.
                break;
        }
    }
    auto packing = package::scratch(env.data_dir, account, "packing-uploads");
    std::error_code ignored;
    core::crash::point("queue remove packing");
    // Packing output from an earlier run is cleared before the queue exists, so no upload of this
    // run can be using it.
    fs::remove_all(packing, ignored);
    return std::shared_ptr<UploadQueue>(new UploadQueue(std::move(session), std::move(packing),
                                                        std::move(seal), std::move(journal)));
}

// Numbers a change and wakes the writer. Call it with the journal locked, after the edit: the
// writer reads the counter under that same lock, so a number it has seen always has its edit in
// the snapshot. Returns 0 when nothing is written to disk, which `on_disk` takes as done.
std::uint64_t UploadQueue::changed(Urgency urgency) {
    if (!seal_) return 0;
    const std::uint64_t number = ++changes_;
    {
        // Taken for Urgency::later too. The counter has already moved, so passing through the
        // mutex keeps the writer from checking its condition just before and then sleeping through
        // the notify.
        std::lock_guard g(write_mutex_);
        if (urgency != Urgency::later) wanted_ = std::max(wanted_, number);
    }
    work_.notify_one();
    return number;
}

// Blocks until a write has covered change `number`. The journal must not be locked by the caller,
// since the writer needs it to take its snapshot and neither would get on.
TransferResult<void> UploadQueue::on_disk(std::uint64_t number) {
    if (!seal_ || number == 0) return {};
    std::unique_lock l(write_mutex_);
    finished_.wait(l, [&] { return written_ >= number; });
    // This is the outcome of the latest write. Each write carries the whole journal, so a later
    // one that succeeded holds this change as well.
    if (!written_ok_) return std::unexpected(write_error());
    return {};
}

// Encodes the journal, reusing the bytes of entries that have not changed. `encoded_` is used with
// the journal locked, and whoever edits or removes an entry must erase its id there, or the old
// bytes go to disk again. Gives nothing when an entry cannot be encoded.
std::optional<core::SecretBytes> UploadQueue::encode(const Journal& journal) {
    core::SecretBytes out;
    core::cbor::SecretWriter w(out);
    w.map(3).text("format").uint(journal.format).text("next").uint(journal.next);
    w.text("entries").array(journal.entries.size());
    // With repeated ids the cache stays empty, so the lookup below always misses and each entry is
    // encoded on its own.
    if (!unique_ids_) encoded_.clear();
    for (const auto& e : journal.entries) {
        auto at = encoded_.find(e.id);
        if (at == encoded_.end()) {
            auto v = e.to_cbor();
            if (!v) return std::nullopt;
            core::SecretBytes one;
            core::cbor::SecretWriter(one).value(*v);
            if (!unique_ids_) {
                w.encoded(one);
                continue;
            }
            at = encoded_.emplace(e.id, std::move(one)).first;
        }
        w.encoded(at->second);
    }
    if (!w.ok()) return std::nullopt;
    return out;
}

// Runs on the writer thread. It sleeps until the change counter passes `written_`, then writes one
// snapshot for all changes up to that point, however many callers wait on them.
void UploadQueue::write_loop() {
    std::unique_lock l(write_mutex_);
    while (true) {
        work_.wait(l, [&] { return stopping_ || changes_.load() > written_; });
        // Progress alone waits a little, so that it rides along with the
        // next change that must be on disk.
        if (!stopping_ && wanted_ <= written_)
            work_.wait_for(l, later_pause, [&] { return stopping_ || wanted_ > written_; });
        if (changes_.load() <= written_) {
            if (stopping_) return;
            continue;
        }
        // Read before the mutex is let go: a stop that arrives during the write makes the loop go
        // round again and pick up changes made meanwhile.
        const bool last = stopping_;
        // `changed` takes this mutex while its caller holds the journal. Locking the journal with
        // the mutex still held would be the opposite order and could deadlock.
        l.unlock();
        std::uint64_t number = 0;
        std::optional<core::SecretBytes> plain;
        if (auto journal = journal_.lock()) {
            // Counter and entries are read under one journal lock, so `number` stands for exactly
            // what the snapshot contains.
            number = changes_.load();
            plain = encode(**journal);
        } else {
            number = changes_.load();
        }
        bool ok = false;
        if (plain) {
            ++writes_;
            ok = seal_->sealer.write(seal_->path, sealed::label::uploads, *plain).has_value();
        }
        plain.reset();
        l.lock();
        // Moves on after a failed write as well, so that waiters wake and get the error from
        // `written_ok_`. The next attempt comes with the next change, which writes everything
        // again.
        written_ = std::max(written_, number);
        written_ok_ = ok;
        finished_.notify_all();
        if (last) return;
    }
}

std::uint64_t UploadQueue::writes() const {
    return writes_.load();
}

// ---- bookkeeping -------------------------------------------------------------------

TransferResult<void> UploadQueue::forget(std::uint64_t id) {
    return remove(id, true);
}

// Dropping an id that is not queued is no error. Without `wait` the removal still goes out
// promptly, but a failed write is not reported to the caller.
TransferResult<void> UploadQueue::remove(std::uint64_t id, bool wait) {
    auto journal = journal_.lock();
    if (!journal) return std::unexpected(lock_error());
    std::erase_if((*journal)->entries, [&](const Queued& e) { return e.id == id; });
    encoded_.erase(id);
    const auto number = changed(wait ? Urgency::wait : Urgency::soon);
    // The writer needs the journal to take its snapshot, so it is released before waiting.
    journal.reset();
    if (!wait) return {};
    return on_disk(number);
}

std::vector<Queued> UploadQueue::pending() {
    auto journal = journal_.lock();
    if (!journal) return {};
    return (*journal)->entries;
}

// Picks the first entry in queue order that is neither being sent nor still waiting for its add to
// reach the disk. With 4, 5 and 6 queued, 4 going and 5 unwritten, it returns 6. Nothing is marked
// here; the caller does that through `going`.
std::optional<Queued> UploadQueue::next_waiting() {
    // A copy of the few ids being sent rather than of the whole queue.
    std::set<std::uint64_t> going;
    if (auto g = going_ids_.lock())
        going = **g;
    else
        return std::nullopt;
    auto journal = journal_.lock();
    if (!journal) return std::nullopt;
    for (const auto& e : (*journal)->entries)
        if (!going.contains(e.id) && !unwritten_.contains(e.id)) return e;
    return std::nullopt;
}

// `shared_from_this` needs the queue to be owned by a shared_ptr, as the one `open` returns is.
// The mark then keeps the queue alive.
Going UploadQueue::going(std::uint64_t id) {
    return Going(shared_from_this(), id);
}

Going::Going(std::shared_ptr<UploadQueue> queue, std::uint64_t id)
    : queue_(std::move(queue)), id_(id) {
    if (auto going = queue_->going_ids_.lock()) (*going)->insert(id_);
}

// Leaves `other` with a null queue, so its destructor does not take the mark away while the new
// object still stands for it.
Going::Going(Going&& other) noexcept : queue_(std::move(other.queue_)), id_(other.id_) {}

Going::~Going() {
    if (!queue_) return;
    if (auto going = queue_->going_ids_.lock()) (*going)->erase(id_);
}

// The caller holds the journal and passes its entries; locking it again here would be a second
// lock by the same thread. Names in the trash do not count as taken.
TransferResult<std::vector<std::string>> UploadQueue::taken_in(
    const std::vector<Queued>& entries, const Id& folder, std::optional<std::uint64_t> except) {
    auto names = session_->with_index([&](index::Index& index) {
        std::vector<std::string> out;
        for (auto& child : index.children(folder))
            if (!child.trashed) out.push_back(std::move(child.metadata.name));
        return out;
    });
    if (!names) return std::unexpected(TransferError(std::move(names.error())));
    // An empty `except` equals no id, so every entry of the folder counts.
    for (const auto& e : entries)
        if (e.folder == folder && e.id != except) names->push_back(e.name);
    return std::move(*names);
}

TransferResult<std::vector<std::string>> UploadQueue::taken(const Id& folder) {
    auto journal = journal_.lock();
    if (!journal) return std::unexpected(lock_error());
    return taken_in((*journal)->entries, folder, std::nullopt);
}

// Looks for a file already in the folder with the same content and name. Both must match: equal
// content under another name is not a twin, nor is a child without a recorded hash.
TransferResult<std::optional<Id>> UploadQueue::twin(const Id& folder, std::string_view name,
                                                    const Digest& hash) {
    auto found = session_->with_index([&](index::Index& index) -> std::optional<Id> {
        for (const auto& child : index.children(folder)) {
            if (child.folder || child.trashed) continue;
            if (!child.metadata.hash || *child.metadata.hash != hash) continue;
            if (core::changes::names::same_name(child.metadata.name, name)) return child.id;
        }
        return std::nullopt;
    });
    if (!found) return std::unexpected(TransferError(std::move(found.error())));
    return *found;
}

// ---- the engine's journal of one entry -------------------------------------------

template <class F>
void UploadQueue::change_upload(std::uint64_t id, F&& change) {
    // Runs `change` on the entry under the journal lock and lets the urgency it returns decide on
    // waiting. `change` gets null when the id is no longer queued, so it has to test for that.
    auto journal = journal_.lock();
    if (!journal) return;
    Queued* entry = nullptr;
    for (auto& e : (*journal)->entries) {
        if (e.id != id) continue;
        entry = &e;
        break;
    }
    const Urgency urgency = change(entry);
    if (entry) encoded_.erase(id);
    const auto number = changed(urgency);
    journal.reset();
    // A failed write does not stop the upload: the new state stays in memory and goes out with the
    // next write.
    if (urgency == Urgency::wait) (void)on_disk(number);
}

namespace {

// True when the record holds every part of the state's plan: the upload
// goes on to its completion at once, and a resume without the record only
// sends the parts again.
bool all_parts(const Resumable& state, ByteView progress) {
    // A plan or record that does not read counts as incomplete, which makes `progress` take the
    // slower way and wait for the disk.
    auto plan = core::upload::UploadPlan::from_bytes(state.content_key, state.plan);
    if (!plan) return false;
    auto record = core::upload::Progress::from_bytes(*plan, progress);
    return record && record->missing(1).empty();
}

}  // namespace

// The state goes with the next write; the upload does not wait for it. A
// state lost to a crash only costs the parts sent again: the next start
// sends the entry afresh, or finds its copy on the server.
void EntryJournal::save(const Resumable& state) {
    queue_->change_upload(id_, [&](Queued* e) {
        if (e) e->upload = state;
        return UploadQueue::Urgency::soon;
    });
}

// A part taken is on disk before the upload goes on, so a resume after a
// crash sends only what the journal lacks; the last part needs no wait, the
// completion follows at once.
void EntryJournal::progress(const Id& version, ByteView progress) {
    queue_->change_upload(id_, [&](Queued* e) {
        // Progress of another version is not stored, since its parts do not belong to the plan
        // this entry holds.
        if (!e || !e->upload || e->upload->version != version) return UploadQueue::Urgency::wait;
        e->upload->progress = core::Bytes(progress.begin(), progress.end());
        return all_parts(*e->upload, progress) ? UploadQueue::Urgency::later
                                               : UploadQueue::Urgency::wait;
    });
}

// While holding, the version is only remembered and the entry keeps its upload state until
// `release`. Otherwise the state is dropped, but only if it still belongs to that version.
void EntryJournal::closed(const Id& version) {
    if (holding_) {
        held_ = version;
        return;
    }
    queue_->change_upload(id_, [&](Queued* e) {
        if (e && e->upload && e->upload->version == version) e->upload.reset();
        return UploadQueue::Urgency::soon;
    });
}

void EntryJournal::release() {
    // Cleared first, or `closed` would just store the version again. The exchange empties `held_`,
    // so a second `release` has nothing left to do.
    holding_ = false;
    if (auto version = std::exchange(held_, std::nullopt)) closed(*version);
}

}  // namespace ridez_desktop::queue
