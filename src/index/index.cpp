/*
 * Keeps a tree of nodes in memory with its side tables and saves it whole as one encrypted file.
 * Opening a file decrypts it, loads the rows through `put` and rebuilds the file counts; saving
 * turns the state into one sealed buffer and swaps it in by rename. Changes go through `put` and
 * `remove`, which keep the rows, the child sets, the counts per ancestor and the revision in step.
 * A caller changes the index under its owner's lock, takes a ticket there, releases the lock and
 * then waits in `write_grouped` or hands the ticket to `Behind`. Tickets and seals are numbered in
 * `Writes`, so one write can serve many callers and an older state never replaces a newer one.
 */
#include "index/index.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <atomic>
#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ranges>
#include <system_error>

#include "crash.hpp"
#include "i18n/i18n.hpp"
#include "index/write.hpp"
#include "prim/aead.hpp"
#include "random.hpp"
#include "sealed/sealed.hpp"

namespace ridez_desktop::index {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::uint8_t, 4> magic = {'Q', 'E', 'L', 'X'};
// 4 bytes of magic, 1 of version and 24 of nonce: the version stands at offset 4, the nonce at 5
// to 28, and the encrypted body starts at 29.
constexpr std::size_t header_size = 29;  // magic, version, nonce
// Names the index file in the associated data, before the owner id.
constexpr std::string_view label = "kovra-ridez index v1";
// The label goes into the associated data byte for byte, so files sealed with one label no longer
// open once it changes.
static_assert(label.size() == 20);

std::string os_error(int err) {
    return std::error_code(err, std::generic_category()).message();
}

// Closes the descriptor on every path.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Sealing and unsealing must build the same bytes here. With the owner in them, a file sealed for
// one owner does not open for another, even under the same key.
core::Bytes associated_data(const Id& owner) {
    return core::concat({core::view(label), owner});
}

// `replace_extension` adds the dot itself: "index.qel" with "qel.new" becomes "index.qel.new". The
// result stays in the same folder, so a later rename never crosses file systems.
fs::path beside(const fs::path& path, const char* extension) {
    fs::path out = path;
    out.replace_extension(extension);
    return out;
}

// The whole file, or nothing when it cannot be read.
std::optional<core::Bytes> read_all(const fs::path& path, std::uint64_t size) {
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return std::nullopt;
    core::Bytes out;
    // `size` only spares reallocations; the loop reads to the end of the file whatever it says.
    out.reserve(static_cast<std::size_t>(size));
    std::array<std::uint8_t, 256 * 1024> chunk{};
    for (;;) {
        const ssize_t n = ::read(f.fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        // The file may have grown since its size was taken, so the limit is checked again on the
        // bytes really read.
        if (out.size() + static_cast<std::size_t>(n) > max_file_size) return std::nullopt;
        out.insert(out.end(), chunk.begin(), chunk.begin() + n);
    }
    return out;
}

// The snapshot inside a sealed file, or nothing when any check fails.
std::optional<rows::Snapshot> unseal(core::Bytes& file, const Id& owner, const Key& key) {
    // Must come first: it keeps the fixed offsets below inside the buffer and the subtraction for
    // `body` from wrapping around. An empty body still passes.
    if (file.size() < header_size + core::prim::tag_size) return std::nullopt;
    if (!std::equal(magic.begin(), magic.end(), file.begin())) return std::nullopt;
    const std::uint8_t version = file[4];
    if (version < 1 || version > 3) return std::nullopt;
    const core::ByteView nonce(file.data() + 5, core::prim::xnonce_size);
    const std::size_t body = file.size() - header_size - core::prim::tag_size;
    // The cipher keeps the length, so the plaintext needs exactly as many bytes as the encrypted
    // body.
    core::SecretBytes plain(body);
    const bool opened = core::prim::xchacha_open_to(
        key, nonce, associated_data(owner), core::ByteView(file.data() + header_size, body), plain,
        core::ByteView(file.data() + header_size + body, core::prim::tag_size));
    if (!opened) return std::nullopt;
    auto snapshot = rows::decode(plain);
    // The version byte in the header is not part of the associated data. The format inside the
    // snapshot is authenticated, so the two have to agree before the version counts for anything.
    if (!snapshot || snapshot->format != version) return std::nullopt;
    return std::move(*snapshot);
}

std::error_code write_all(int fd, core::ByteView bytes) {
    // A nonzero result is an errno value and is reported just like a failed write.
    if (int e = core::crash::write_point("index write"))
        return std::error_code(e, std::generic_category());
    std::size_t done = 0;
    // `write` may take only part of the bytes: if 60 of 100 are taken, `done` is 60 and the next
    // round offers the other 40.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::error_code(errno, std::generic_category());
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

// One lock per file path for the whole process: two indexes over one file
// (a second session of the account opened while the first still writes
// behind) would otherwise write one temporary file at once.
std::mutex& path_lock(const fs::path& path) {
    // Entries are never removed, so the returned reference stays valid after `registry_mutex` is
    // released. That lock covers the lookup alone and is not held during a write.
    static std::mutex registry_mutex;
    static std::unordered_map<std::string, std::unique_ptr<std::mutex>> registry;
    std::lock_guard held(registry_mutex);
    // The path is normalised as text, without touching the disk, so "a/./b" and "a/b" share one
    // lock.
    auto& slot = registry[path.lexically_normal().string()];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// Writes `bytes` to the temporary file, syncs its data and renames it over
// `path`; the folder is synced afterwards, and a failure of that is ignored.
std::optional<std::string> replace_file(const fs::path& path, core::ByteView bytes) {
    // Held until the rename is done, because writers of one path share the name of the temporary
    // file.
    std::lock_guard one_writer(path_lock(path));
    const fs::path temp = beside(path, "qel.new");
    // A temporary file left by a write that failed or was cut short is emptied and used again; one
    // that is created is open to its user only.
    Fd f{::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
    if (f.fd < 0) return os_error(errno);
    if (auto ec = write_all(f.fd, bytes)) return ec.message();
    core::crash::point("index fsync");
    // The data must be on disk before the rename. Otherwise a power loss could leave the final
    // name on a file whose contents never arrived.
    if (::fdatasync(f.fd) != 0) return os_error(errno);
    core::crash::point("index rename");
    if (::rename(temp.c_str(), path.c_str()) != 0) return os_error(errno);
    const fs::path dir = path.parent_path();
    // The sync of the folder makes the rename itself last. A bare file name has an empty parent
    // path, for which "." stands in.
    Fd d{::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (d.fd >= 0) {
        core::crash::point("index fsync folder");
        ::fsync(d.fd);
    }
    return std::nullopt;
}

}  // namespace

// ---- the writes -----------------------------------------------------------------------

class Writes {
  public:
    // Writes `sealed` unless a state sealed after it is already in the file,
    // which holds everything it holds.
    std::optional<std::string> store(const fs::path& path, const Index::Sealed& sealed) {
        std::lock_guard lock(io_);
        // If states 4 and 5 are sealed and 5 gets here first, `written_` is 5 and the store of 4
        // reports success without writing. A failed write leaves `written_` alone, so a later
        // state is still tried.
        if (sealed.number <= written_) return std::nullopt;
        if (auto error = replace_file(path, sealed.file)) return error;
        written_ = sealed.number;
        return std::nullopt;
    }

    // Guards the fields from `given` to `sealed` and is never held while the disk is written, so
    // taking a ticket does not wait for a write. Where both are needed, the index lock is taken
    // first and this one second.
    std::mutex mu;
    std::condition_variable cv;
    std::uint64_t given = 0;      // tickets given so far
    std::uint64_t done = 0;       // the last ticket a write that succeeded carried
    std::uint64_t failed = 0;     // the last ticket a write that failed carried
    std::string failure;          // that write's text
    bool writing = false;         // a grouped write runs
    std::uint64_t sealed = 0;     // states sealed so far (under the owner's lock)

  private:
    // Held for a whole write, and apart from `mu`. It also puts `persist` and grouped writes in
    // line, since both go through `store`.
    std::mutex io_;
    std::uint64_t written_ = 0;  // the last state sealed that is in the file
};

Index::Index(const Id& owner, Key key)
    : key_(std::move(key)), owner_(owner), writes_(std::make_shared<Writes>()) {
    // The first revision is at least 1, so it never equals the starting `rebuilt_at_` of 0.
    touched();
}

void Index::touched() {
    // One count for the whole process: an index opened anew never repeats the
    // revision of the one it replaces.
    static std::atomic<std::uint64_t> revisions{0};
    // Relaxed order is enough: the numbers only have to differ, and no other data is published
    // through them.
    revision_ = revisions.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Must be called under the owner's lock, after the change it stands for. `write_grouped` reads
// `given` under that same lock before sealing, so a sealed state holds the changes of every ticket
// up to the number it read.
Ticket Index::ticket() const {
    if (!file_) return {};
    std::lock_guard lock(writes_->mu);
    return {writes_, ++writes_->given};
}

// The first caller to find no write running does the work for the others. Say ticket 5 is being
// written when 6 and 7 arrive: both wait, one of them wakes first, reads `given` as 7 and writes,
// and the other then finds its number covered by `done` and returns.
std::expected<void, std::string> write_grouped(lanes::Guarded<Index>& index, const Ticket& ticket,
                                               std::string_view lock_error) {
    if (!ticket.writes) return {};
    Writes& w = *ticket.writes;
    std::unique_lock lock(w.mu);
    while (w.writing && ticket.number > w.done && ticket.number > w.failed) w.cv.wait(lock);
    // Success is tested before failure: a ticket whose own write failed still counts as written
    // once a later write has gone through. With `failed` at 3 and `done` at 5, ticket 3 succeeds.
    if (ticket.number <= w.done) return {};
    if (ticket.number <= w.failed) return std::unexpected(w.failure);

    // No write runs: this one carries every ticket given so far.
    w.writing = true;
    // Released before the index is locked. `ticket` takes the two locks in the order index, then
    // `mu`, so holding `mu` here could deadlock.
    lock.unlock();
    std::uint64_t carried = 0;
    std::optional<std::string> failure;
    // Whatever happens, the next caller may write again.
    struct Finish {
        // References, so that the destructor sees the values as they stand at the end. `finish` is
        // declared after the variables it refers to and is therefore destroyed before them.
        Writes& w;
        std::uint64_t& carried;
        std::optional<std::string>& failure;
        ~Finish() {
            {
                std::lock_guard done(w.mu);
                w.writing = false;
                if (failure) {
                    w.failed = std::max(w.failed, carried);
                    w.failure = *failure;
                } else {
                    w.done = std::max(w.done, carried);
                }
            }
            // Wakes every waiter, because each must compare its own number with `done` and
            // `failed`; the first one still uncovered starts the next write.
            w.cv.notify_all();
        }
    } finish{w, carried, failure};

    std::optional<fs::path> path;
    // Starts out as the lock error, so a lock that cannot be had falls through to the failure
    // branch below.
    std::expected<Index::Sealed, std::string> sealed = std::unexpected(std::string(lock_error));
    if (auto held = index.lock()) {
        {
            // Read under the index lock and before sealing: a ticket given after this point may
            // stand for a change the sealed state lacks.
            std::lock_guard given(w.mu);
            carried = w.given;
        }
        // A copy, because the index lock ends with this block and the write below runs without it.
        path = (*held)->file_;
        sealed = (*held)->seal();
    } else {
        // The failure has to cover the waiting tickets too. With `carried` left at 0, each of them
        // would go on to try the broken lock for itself.
        std::lock_guard given(w.mu);
        carried = w.given;
    }
    if (!sealed) {
        failure = sealed.error();
    } else if (path) {
        if (auto error = w.store(*path, *sealed))
            failure = i18n::tf("index.write_error", {{"error", *error}});
    }
    if (failure) return std::unexpected(*failure);
    return {};
}

namespace {

// A write of 40 ms is followed by a pause of 500 ms, since 4 times 40 is less. A write of 2 s is
// followed by 8 s, which leaves at most a fifth of the time to writing.
constexpr auto behind_pause = std::chrono::milliseconds(500);
// The pause after a write is at least this many times as long as the write.
constexpr int behind_pause_per_write = 4;

}  // namespace

// `thread_` is the last member declared, so the others are ready when `loop` starts. The index is
// held by reference and must outlive this object.
Behind::Behind(lanes::Guarded<Index>& index, std::string lock_error)
    : index_(index), lock_error_(std::move(lock_error)), thread_([this] { loop(); }) {}

Behind::~Behind() {
    {
        // The flag is set under the mutex, so the loop cannot test it, miss the change and then go
        // to sleep past the notification.
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    // The loop ends only once `next_` is empty, so the join waits for a ticket still queued to get
    // its write.
    thread_.join();
}

void Behind::soon(Ticket ticket) {
    if (!ticket.writes) return;
    {
        std::lock_guard lock(mu_);
        // Only the highest number is kept, since its write carries the lower ones: with 7 queued,
        // 6 is dropped.
        if (next_.writes && next_.number >= ticket.number) return;
        next_ = std::move(ticket);
    }
    // `settle` and the loop sleep on the same condition variable, so waking just one thread could
    // wake the wrong one.
    cv_.notify_all();
}

// A failed write ends the wait as well, and nothing here tells of it. A ticket given during the
// loop's pause is written only after the pause, so the wait may last that long.
void Behind::settle() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !writing_ && !next_.writes; });
}

void Behind::loop() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return stopping_ || next_.writes; });
        // The wait ended without a ticket, so the thread is stopping. A ticket that is still there
        // is written first.
        if (!next_.writes) return;
        const Ticket ticket = std::exchange(next_, Ticket{});
        // Set under the same hold of the lock that emptied `next_`, so `settle` never sees the two
        // idle in between.
        writing_ = true;
        lock.unlock();
        const auto began = std::chrono::steady_clock::now();
        // A failure leaves the state to the next write; a caller that must
        // know waits with `write_grouped` itself.
        (void)write_grouped(index_, ticket, lock_error_);
        const auto took = std::chrono::steady_clock::now() - began;
        lock.lock();
        writing_ = false;
        cv_.notify_all();
        // Sealing holds the index lock for as long as the index is large:
        // a pause lets what comes meanwhile go in one write. Every write
        // costs the whole index, so the pause grows with the write: a long
        // run of uploads into a large index spends a bounded share of its
        // time writing and holding the lock, not one that grows with each
        // file. What waits here is held by the server too.
        const auto pause = std::max<std::chrono::steady_clock::duration>(
            behind_pause, took * behind_pause_per_write);
        // Only stopping cuts the pause short; a new ticket wakes the wait but does not satisfy the
        // condition.
        cv_.wait_for(lock, pause, [&] { return stopping_; });
    }
}

// ---- the file -------------------------------------------------------------------------

fs::path Index::path_for(const fs::path& app_data, std::string_view account) {
    return app_data / "accounts" / account / "index.qel";
}

Index Index::memory(const Id& owner, Key key) {
    return Index(owner, std::move(key));
}

std::expected<Index, std::string> Index::open(const fs::path& path, const Id& owner, Key key) {
    if (path.has_parent_path()) {
        std::error_code ec;
        core::crash::point("index mkdir");
        fs::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(i18n::tf("index.dir", {{"error", ec.message()}}));
    }
    Index index = memory(owner, std::move(key));
    // Set before the file is looked at, so each empty index returned below is later written to
    // this path.
    index.file_ = path;

    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Only a missing file means a new index: any other failure would let
        // the next write replace held changes and flags it never read.
        if (errno == ENOENT) return index;
        return std::unexpected(i18n::tf("index.read", {{"error", os_error(errno)}}));
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_file_size) {
        // Moving the file away keeps the next write from renaming a new index over it.
        sealed::set_aside(path);
        return index;
    }
    auto file = read_all(path, static_cast<std::uint64_t>(st.st_size));
    std::optional<rows::Snapshot> snapshot;
    // A file that cannot be read and one that does not decrypt or decode end the same way, with no
    // snapshot.
    if (file) snapshot = unseal(*file, owner, index.key_);
    if (!snapshot) {
        sealed::set_aside(path);
        return index;
    }

    auto& s = *snapshot;
    index.checkpoint = s.checkpoint;
    index.cursor = s.cursor;
    index.recovery_stored = s.recovery_stored;
    index.authors_seen = s.authors_seen;
    index.meta_ = std::move(s.meta);
    index.nodes_.reserve(s.nodes.size());
    // The rows come in no order: the counts are made once they are all in.
    index.counts_stale_ = true;
    for (auto& row : s.nodes) index.put(std::move(row));
    for (auto& row : s.deferred) {
        const Id id = row.id;
        // If an id comes twice, the later row wins.
        index.deferred_.insert_or_assign(id, std::move(row));
    }
    // The set of ids seen is saved too, so a resync cut off by a restart goes on where it stood.
    if (s.resync) index.resync_.emplace(s.resync->begin(), s.resync->end());
    index.pending = std::move(s.pending);
    // The next number is worked out and not stored: held changes 4, 9 and 7 give 10, and an empty
    // queue starts at 1.
    std::uint64_t highest = 0;
    for (const auto& row : index.pending) highest = std::max(highest, row.seq);
    index.next_seq = index.pending.empty() ? 1 : highest + 1;
    for (const auto& [node, account] : s.authors) index.authors_.insert_or_assign(node, account);
    for (const auto& [node, account] : s.signed_authors)
        index.signed_authors_.insert_or_assign(node, account);
    // Only what the feed brings again is dropped. Held changes, authorship, meta and the
    // checkpoint read above stay.
    if (s.format < rows::snapshot_format) {
        // Older files held trees in another form: read the feed again.
        index.cursor = 0;
        index.nodes_.clear();
        index.child_ids_.clear();
        index.deferred_.clear();
        index.resync_.reset();
        index.touched();
    }
    // Needed even for an emptied tree: it clears the stale mark set before the rows went in.
    index.rebuild_counts();
    return index;
}

// Seals and writes while the caller holds the owner's lock, unlike `write_grouped`. It moves
// neither `done` nor `failed`, so a ticket taken earlier still gets a write of its own.
std::expected<void, std::string> Index::persist() const {
    if (!file_) return {};
    auto sealed = seal();
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    if (auto error = writes_->store(*file_, *sealed))
        return std::unexpected(i18n::tf("index.write_error", {{"error", *error}}));
    return {};
}

std::expected<Index::Sealed, std::string> Index::seal() const {
    // One buffer from header to tag: the snapshot is written behind room for
    // the header and sealed where it stands, so no plaintext is left in it.
    Sealed out;
    core::SecretBytes& file = out.file;
    // Leaves a sixteenth for growth: after a snapshot of 1,600,000 bytes there is room for
    // 1,700,000, plus header and tag.
    file.reserve(header_size + last_snapshot_size_ + last_snapshot_size_ / 16 +
                 core::prim::tag_size);
    // The writer appends, so the snapshot starts right behind these 29 bytes, which are filled in
    // further down.
    file.resize(header_size);
    rows::detail::Writer w(file);
    rows::detail::write_snapshot(
        w,
        {rows::snapshot_format, cursor, checkpoint, recovery_stored, pending, authors_seen, meta_},
        std::views::values(nodes_), std::views::values(deferred_), resync_ ? &*resync_ : nullptr,
        authors_, signed_authors_);
    if (!w.ok()) return std::unexpected(std::string(i18n::t("index.write")));
    const std::size_t size = file.size() - header_size;
    last_snapshot_size_ = size;

    core::prim::XNonce nonce{};
    // Each seal needs a fresh nonce, because the key stays the same and a repeated pair would
    // break the encryption. Without random bytes nothing is written.
    if (!core::random::fill(nonce)) return std::unexpected(std::string(i18n::t("common.random")));
    std::copy(magic.begin(), magic.end(), file.begin());
    // Must be the format written into the snapshot, since `unseal` refuses a file in which the two
    // differ.
    file[4] = rows::snapshot_format;
    std::copy(nonce.begin(), nonce.end(), file.begin() + 5);
    const auto tag =
        core::prim::xchacha_seal_in_place(key_, nonce, associated_data(owner_),
                                          std::span<std::uint8_t>(file.data() + header_size, size));
    if (!tag) return std::unexpected(std::string(i18n::t("index.write")));
    file.insert(file.end(), tag->begin(), tag->end());
    // The number is given while the owner's lock still holds the state still, so a higher number
    // means a later state. `store` relies on that.
    std::lock_guard lock(writes_->mu);
    out.number = ++writes_->sealed;
    return out;
}

// ---- lookups --------------------------------------------------------------------------

namespace {

// Call it only for a row that passed `convertible`: the key is copied whole into an array of fixed
// size.
StoredNode stored_of(const NodeRow& row) {
    StoredNode out;
    out.id = row.id;
    std::copy(row.wrapped_key.begin(), row.wrapped_key.end(), out.wrapped_key.begin());
    out.change = row.change;
    out.parent = row.parent;
    out.folder = row.folder;
    return out;
}

bool convertible(const NodeRow& row) {
    return row.wrapped_key.size() == core::wrap::wrapped_size;
}

}  // namespace

std::optional<LocalNode> Index::local(const Id& id) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return std::nullopt;
    return it->second.local();
}

std::vector<LocalNode> Index::children(const Id& id) const {
    std::vector<LocalNode> out;
    // The child sets are kept apart from the rows, so this also finds children whose parent has no
    // row yet.
    auto set = child_ids_.find(id);
    if (set == child_ids_.end()) return out;
    out.reserve(set->second.size());
    for (const auto& child : set->second) {
        auto it = nodes_.find(child);
        if (it == nodes_.end()) continue;
        if (auto node = it->second.local()) out.push_back(std::move(*node));
    }
    return out;
}

// Not the size of `children`: trashed rows are left out here, while rows that do not convert are
// counted.
std::uint64_t Index::count_children(const Id& id) const {
    auto set = child_ids_.find(id);
    if (set == child_ids_.end()) return 0;
    std::uint64_t n = 0;
    for (const auto& child : set->second) {
        auto it = nodes_.find(child);
        if (it != nodes_.end() && !it->second.trashed) ++n;
    }
    return n;
}

std::vector<LocalNode> Index::roots() const {
    auto out = children(core::zero_id);
    // `put` files rows without a parent under the zero id. A row that really names the zero id as
    // its parent lands in the same set and is dropped here.
    std::erase_if(out, [](const LocalNode& n) { return n.parent.has_value(); });
    return out;
}

std::optional<std::vector<StoredNode>> Index::path(const Id& id) const {
    if (nodes_.empty()) return std::nullopt;
    std::vector<StoredNode> out;
    Id at = id;
    for (;;) {
        auto it = nodes_.find(at);
        if (it == nodes_.end() || !convertible(it->second)) return std::nullopt;
        out.push_back(stored_of(it->second));
        if (!it->second.parent) {
            std::reverse(out.begin(), out.end());
            return out;
        }
        // Tested only when there is still a parent to climb to: a chain of exactly 301 rows is
        // returned, a longer one is not. This also ends a loop of parent links.
        if (out.size() == max_walk_rows) return std::nullopt;
        at = *it->second.parent;
    }
}

std::vector<StoredNode> Index::stored(std::span<const Id> ids) const {
    std::vector<StoredNode> out;
    IdSet seen;
    for (const auto& requested : ids) {
        Id at = requested;
        for (std::size_t visited = 1;; ++visited) {
            // Two files in one folder give the folder and its ancestors once, as the second climb
            // stops at the first row already taken. A loop ends here as well.
            if (!seen.insert(at).second) break;
            auto it = nodes_.find(at);
            if (it == nodes_.end()) break;
            // A row that does not convert is left out, but the climb goes on above it, whereas
            // `path` gives up.
            if (convertible(it->second)) out.push_back(stored_of(it->second));
            if (!it->second.parent || visited >= max_walk_rows) break;
            at = *it->second.parent;
        }
    }
    return out;
}

std::optional<bool> Index::trash_state(const Id& id) const {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return std::nullopt;
    for (std::size_t visited = 1;; ++visited) {
        const NodeRow& row = it->second;
        if (row.trashed) return true;
        // A chain that is too long, a loop or a missing ancestor counts as not trashed, as long as
        // no row visited on the way is.
        if (!row.parent || visited >= max_walk_rows) return false;
        it = nodes_.find(*row.parent);
        if (it == nodes_.end()) return false;
    }
}

bool Index::in_trash(const Id& id) const {
    return trash_state(id).value_or(false);
}

namespace {

// Whether the path of `id` starts at `root`.
template <class PathOf>
bool under(const PathOf& path_of, const Id& id, const Id& root) {
    // A node whose path cannot be built belongs to no root.
    auto path = path_of(id);
    return path && !path->empty() && path->front().id == root;
}

}  // namespace

std::vector<LocalNode> Index::trash_under(const Id& root) const {
    std::vector<LocalNode> out;
    auto path_of = [this](const Id& id) { return path(id); };
    for (const auto& [id, row] : nodes_) {
        // A trashed row without a parent is not listed.
        if (!row.trashed || !row.parent) continue;
        bool ancestor_trashed = false;
        Id at = *row.parent;
        for (std::size_t visited = 0; visited < max_walk_rows; ++visited) {
            auto it = nodes_.find(at);
            if (it == nodes_.end()) break;
            if (it->second.trashed) {
                ancestor_trashed = true;
                break;
            }
            if (!it->second.parent) break;
            at = *it->second.parent;
        }
        // With a trashed file inside a trashed folder, only the folder is returned. The path is
        // built last, since it copies every row up to the top.
        if (ancestor_trashed || !under(path_of, id, root)) continue;
        if (auto node = row.local()) out.push_back(std::move(*node));
    }
    return out;
}

// Climbs for every file in the index, whatever its root, so the cost grows with files times depth.
// It serves only while the kept counts cannot be used.
std::uint64_t Index::walked_file_count(const Id& root) const {
    std::uint64_t n = 0;
    auto path_of = [this](const Id& id) { return path(id); };
    for (const auto& [id, row] : nodes_) {
        if (row.folder || in_trash(id)) continue;
        if (under(path_of, id, root)) ++n;
    }
    return n;
}

std::uint64_t Index::file_count(const Id& root) const {
    // At most one rebuild for each revision: if the tree is too deep to count, further calls go
    // straight to the walk until a row changes.
    if (counts_stale_ && rebuilt_at_ != revision_) rebuild_counts();
    if (counts_stale_) return walked_file_count(root);
    const auto it = nodes_.find(root);
    // The walk compares the top of each path with `root`, so an id that has a parent counts as 0
    // here too.
    if (it == nodes_.end() || it->second.parent) return 0;
    return static_cast<std::uint64_t>(std::max<std::int64_t>(counted(it->second), 0));
}

// ---- the kept counts ------------------------------------------------------------------

namespace {

bool counts_through(const NodeRow& row) {
    return !row.trashed && convertible(row);
}

}  // namespace

// What this row adds to its parent: 1 if it is a file, plus what is counted below it. A folder
// with three files gives 3, and 0 once it is trashed.
std::int64_t Index::counted(const NodeRow& row) const {
    if (!counts_through(row)) return 0;
    const auto it = below_.find(row.id);
    return (row.folder ? 0 : 1) + (it == below_.end() ? 0 : it->second);
}

void Index::carry(const std::optional<Id>& parent, std::int64_t delta) const {
    if (delta == 0 || counts_stale_ || !parent) return;
    Id at = *parent;
    for (std::size_t rows = 1;; ++rows) {
        // Added before the row itself is checked, so a trashed or absent parent still knows its
        // own files. Trashing a folder with three files takes 3 from its ancestors but leaves its
        // own entry at 3, ready to be added back on restore. Entries that reach zero are erased.
        if ((below_[at] += delta) == 0) below_.erase(at);
        const auto it = nodes_.find(at);
        if (it == nodes_.end() || !counts_through(it->second) || !it->second.parent) return;
        if (rows >= max_walk_rows) {
            // The ancestors above have not been updated, so the counts are given up as a whole
            // until a rebuild.
            counts_stale_ = true;
            return;
        }
        at = *it->second.parent;
    }
}

// Gives 0 for an id without a row and stops at 302, which stands for any longer chain and for a
// loop.
std::size_t Index::chain_rows(const Id& id) const {
    std::size_t rows = 0;
    for (auto it = nodes_.find(id); it != nodes_.end();) {
        if (++rows > max_walk_rows || !it->second.parent) break;
        it = nodes_.find(*it->second.parent);
    }
    return rows;
}

std::size_t Index::longest_chain() const {
    // A row without children walks one row more than its parent: only the
    // parents need a walk of their own.
    std::size_t longest = nodes_.empty() ? 0 : 1;
    for (const auto& [parent, set] : child_ids_) {
        if (set.empty()) continue;
        // For the set under the zero id the walk gives 0, so top nodes count as a chain of 1.
        longest = std::max(longest, chain_rows(parent) + 1);
        if (longest > max_walk_rows) break;
    }
    return longest;
}

void Index::rebuild_counts() const {
    below_.clear();
    // Must be cleared before the counting below, because `carry` does nothing while it is set.
    counts_stale_ = false;
    rebuilt_at_ = revision_;
    chain_bound_ = longest_chain();
    // If any chain is too long nothing is counted, as `carry` could not reach the top for every
    // file.
    if (chain_bound_ <= max_walk_rows)
        for (const auto& [id, row] : nodes_)
            if (!row.folder && counts_through(row)) carry(row.parent, 1);
    if (chain_bound_ > max_walk_rows) counts_stale_ = true;
    if (counts_stale_) below_.clear();
}

std::optional<Id> Index::author(const Id& id) const {
    auto it = authors_.find(id);
    if (it == authors_.end()) return std::nullopt;
    return it->second;
}

std::optional<Id> Index::signed_author(const Id& id) const {
    auto it = signed_authors_.find(id);
    if (it == signed_authors_.end()) return std::nullopt;
    return it->second;
}

std::vector<DeferredRow> Index::eligible_deferred() const {
    std::vector<DeferredRow> out;
    if (nodes_.empty()) return out;
    for (const auto& [id, row] : deferred_) {
        const bool ready = std::ranges::any_of(row.waits, [this](const core::feed::Wait& w) {
            auto it = nodes_.find(w.id);
            // The number must have passed the awaited one: a wait at change 5 is met by 6, not by
            // 5.
            return it != nodes_.end() && it->second.change > w.change;
        });
        if (ready) out.push_back(row);
    }
    return out;
}

// ---- changes --------------------------------------------------------------------------

void Index::put(NodeRow row) {
    touched();
    const Id id = row.id;
    const Id new_parent = row.parent.value_or(core::zero_id);
    auto old = nodes_.find(id);
    const bool had = old != nodes_.end();
    const bool moves = had && old->second.parent != row.parent;
    const auto kids = child_ids_.find(id);
    const bool has_children = kids != child_ids_.end() && !kids->second.empty();
    std::size_t chain_before = 0;
    if (!counts_stale_) {
        // Takes the old row's share out while the old parent links still stand; the last line of
        // the method adds the new share at the new place. For a row that stays put and does not
        // change, the two cancel out.
        if (had) carry(old->second.parent, -counted(old->second));
        // Rows that waited for this one were counted nowhere above it.
        if (!had && has_children) counts_stale_ = true;
        // Measured before the move, to be compared with the walk afterwards.
        if (moves && has_children) chain_before = chain_rows(id);
    }
    if (moves) {
        auto set = child_ids_.find(old->second.parent.value_or(core::zero_id));
        if (set != child_ids_.end()) set->second.erase(id);
    }
    child_ids_[new_parent].insert(id);
    const NodeRow* placed = nullptr;
    if (had) {
        old->second = std::move(row);
        placed = &old->second;
    } else {
        placed = &nodes_.emplace(id, std::move(row)).first->second;
    }
    if (counts_stale_) return;
    if (!had || moves) {
        // A moved folder takes its subtree along: the walks below it grow by
        // as much as its own.
        const std::size_t chain = chain_rows(id);
        // If the moved folder's own walk grows from 3 rows to 5, a bound of 6 becomes 8, since the
        // deepest row may lie below that folder.
        if (chain > chain_before && has_children) chain_bound_ += chain - chain_before;
        chain_bound_ = std::max(chain_bound_, chain);
        // The bound only grows: past the limit it is measured again, from
        // the folders alone.
        if (chain_bound_ > max_walk_rows) chain_bound_ = longest_chain();
        if (chain_bound_ > max_walk_rows) {
            counts_stale_ = true;
            return;
        }
    }
    carry(placed->parent, counted(*placed));
}

// `id` must not refer to a key inside the index, as it is still used after the row is erased.
void Index::remove(const Id& id) {
    touched();
    authors_.erase(id);
    signed_authors_.erase(id);
    auto it = nodes_.find(id);
    if (it == nodes_.end()) return;
    // Has to come before the erase, because it reads the row and climbs from its parent.
    carry(it->second.parent, -counted(it->second));
    const Id parent = it->second.parent.value_or(core::zero_id);
    nodes_.erase(it);
    auto set = child_ids_.find(parent);
    if (set != child_ids_.end()) set->second.erase(id);
}

void Index::remove_subtree(const Id& id) {
    touched();
    std::vector<Id> stack{id};
    IdSet visited;
    while (!stack.empty()) {
        const Id at = stack.back();
        stack.pop_back();
        // An id can come up twice when parent links form a loop; the second time it is skipped.
        if (!visited.insert(at).second) continue;
        // The children are gathered before their set is erased below.
        if (auto set = child_ids_.find(at); set != child_ids_.end())
            stack.insert(stack.end(), set->second.begin(), set->second.end());
        remove(at);
        deferred_.erase(at);
        child_ids_.erase(at);
    }
}

// The order decides for an id named twice: one both removed and placed ends up placed, and one
// both settled and deferred stays deferred with the new row.
void Index::commit(core::feed::Batch batch, std::span<const Id> seen) {
    for (const auto& id : batch.removed) {
        remove(id);
        deferred_.erase(id);
    }
    for (auto& node : batch.placed) put(NodeRow::from_local(std::move(node)));
    for (const auto& id : batch.settled) deferred_.erase(id);
    for (auto& entry : batch.deferred) {
        auto row = DeferredRow::from_core(std::move(entry));
        const Id id = row.id;
        deferred_.insert_or_assign(id, std::move(row));
    }
    if (batch.cursor) cursor = *batch.cursor;
    // Outside a resync the ids seen are not kept.
    if (resync_) resync_->insert(seen.begin(), seen.end());
}

void Index::clear() {
    touched();
    cursor = 0;
    nodes_.clear();
    child_ids_.clear();
    deferred_.clear();
    resync_.reset();
    below_.clear();
    chain_bound_ = 0;
    // An empty tree has exact counts, so nothing needs a rebuild.
    counts_stale_ = false;
}

void Index::begin_resync() {
    cursor = 0;
    // Starts with an empty set even if a resync was already running. The old rows stay readable
    // until `finish_resync`.
    resync_.emplace();
}

void Index::finish_resync() {
    // Without this, a call with no resync begun would have no set to compare the rows with.
    if (!resync_) return;
    IdSet kept = std::move(*resync_);
    resync_.reset();
    // Collected first, because `remove` erases from the map being walked. Each row is judged by
    // its own id, so children sent again stay even when their parent goes.
    std::vector<Id> gone;
    for (const auto& [id, row] : nodes_)
        if (!kept.contains(id)) gone.push_back(id);
    for (const auto& id : gone) remove(id);
}

// No account means the entry is forgotten; `authors_seen` stays set once an author was noted.
void Index::note_author(const Id& id, std::optional<Id> account) {
    if (account) {
        authors_.insert_or_assign(id, *account);
        authors_seen = true;
    } else {
        authors_.erase(id);
    }
}

void Index::set_signed_author(const Id& id, const Id& account) {
    signed_authors_.insert_or_assign(id, account);
}

void Index::set_meta(std::string_view name, core::cbor::Value value) {
    auto it = std::ranges::find_if(meta_, [&](const auto& e) { return e.first == name; });
    if (it != meta_.end()) {
        it->second = std::move(value);
    } else {
        meta_.emplace_back(std::string(name), std::move(value));
    }
}

void Index::remove_pending(std::uint64_t seq) {
    std::erase_if(pending, [seq](const changes::PendingRow& row) { return row.seq == seq; });
}

void Index::replace_pending(std::uint64_t seq, Bytes change) {
    auto it = std::ranges::find_if(pending, [seq](const auto& row) { return row.seq == seq; });
    // Only the bytes change: the held change keeps its number and its place in the queue.
    if (it != pending.end()) it->change = std::move(change);
}

}  // namespace ridez_desktop::index
