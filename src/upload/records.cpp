/*
 * Reads local files for an upload: it stamps them, hashes them into a plan and later reads single
 * parts again. A file may change at any time, so `Planned::read` compares the stamps around its
 * hashing, and a part that comes up short counts as a change. Small files are hashed in one block,
 * larger ones through a ring that one reader fills and two hashing threads empty. The last
 * functions choose the server path of an upload and tell which answers mean that it is gone.
 */
#include "upload/records.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

#include "b64/b64.hpp"
#include "fingerprint.hpp"
#include "keys.hpp"
#include "photometa/text.hpp"
#include "tree.hpp"

namespace ridez_desktop::upload {

namespace core = kovra_ridez_core;

namespace {

// Call it right after the failed call, before another one can overwrite `errno`.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// Closes on every path.
class Fd {
  public:
    explicit Fd(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The source is left with -1, so only one of the two closes the descriptor; `open_at` needs
    // the move to hand its file out.
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Size and modification time down to the nanosecond; two equal stamps are what counts as an
// unchanged file here.
Stamp stamp_of(const struct stat& st) {
    return Stamp{static_cast<std::uint64_t>(st.st_size),
                 Stamp::Time{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                             static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}};
}

std::int64_t ms_since_epoch(const std::optional<Stamp::Time>& t) {
    if (!t || t->seconds < 0) return 0;
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    // Leaves room for the up to 999 ms added below, so the sum cannot overflow. 1700000000 s and
    // 123456789 ns give 1700000000123.
    if (t->seconds > (max - 999) / 1000) return max;
    return t->seconds * 1000 + t->nanos / 1'000'000;
}

// Reads until `out` is full or the file ends; the count read, or the error.
std::expected<std::size_t, std::error_code> read_full(int fd, std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // One `read` may return less than asked for, so the loop goes on; a count below the size
        // of `out` therefore means the end of the file, which the callers rely on.
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            // A signal that came before any byte was read is no failure.
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

TransferResult<Stamp> stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(TransferError::read(last_error()));
    return stamp_of(st);
}

TransferResult<Source> Source::read(const std::filesystem::path& path,
                                    const std::optional<std::string>& name) {
    // A name given by the caller passes the same checks as the file's own.
    std::string chosen = name ? *name : path.filename().string();
    if (chosen.empty() || !photometa::text::valid_utf8(core::view(chosen)) ||
        !core::meta::names::safe_name(chosen))
        return std::unexpected(TransferError::bad_name());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(TransferError::read(last_error()));
    // `stat` follows links, so a link to a regular file passes, while folders, pipes and devices
    // do not.
    if (!S_ISREG(st.st_mode)) return std::unexpected(TransferError::text("upload.only_files"));
    Source out;
    out.path = path;
    out.name = std::move(chosen);
    out.stamp = stamp_of(st);
    // Size and time come from the one stamp, so they describe the same moment.
    out.size = out.stamp.size;
    out.modified_ms = ms_since_epoch(out.stamp.modified);
    return out;
}

TransferResult<void> Source::unchanged() const {
    // A file that can no longer be looked at counts as changed too.
    auto now = upload::stamp(path);
    if (!now || *now != stamp) return std::unexpected(TransferError::changed());
    return {};
}

namespace {

// Blocks of the file go round a ring: the reader fills the next free one
// while the content hash and the part hashes each work through the blocks
// before it at their own pace, so the pass costs about one hash of the file.
class PlanRing {
  public:
    static constexpr std::size_t size = 4;
    // The values are the indexes into `done_`.
    enum Hasher : std::size_t { content, parts };

    PlanRing() {
        for (auto& b : blocks_) b.assign(plan_block, 0);
    }

    // The block to read into next; none once a hasher failed.
    std::optional<std::span<std::uint8_t>> free_block() {
        std::unique_lock lock(mu_);
        // The slower hasher decides. With 6 blocks read and 5 and 2 done, 6 - 2 = 4 and the reader
        // waits; once the slower has done 3, slot 6 % 4 = 2 is free, since block 2 lay there.
        cv_.wait(lock, [&] { return failed_ || read_ - std::min(done_[0], done_[1]) < size; });
        if (failed_) return std::nullopt;
        // The reader fills it without the lock: no hasher touches the block until `filled` counts
        // it.
        return std::span(blocks_[read_ % size]);
    }
    void filled(std::size_t n) {
        {
            std::lock_guard lock(mu_);
            // The length goes in before the count is raised, under the same lock, so a hasher that
            // sees the block sees its true length.
            lengths_[read_ % size] = n;
            ++read_;
        }
        cv_.notify_all();
    }
    // Stops both hashers.
    void fail() {
        {
            std::lock_guard lock(mu_);
            failed_ = true;
        }
        cv_.notify_all();
    }
    // No block comes after those filled.
    void end() {
        {
            std::lock_guard lock(mu_);
            ended_ = true;
        }
        cv_.notify_all();
    }
    // Runs `hash` over every block in order, until the blocks end or it or
    // the other hasher fails.
    template <class Hash>
    void run(Hasher who, Hash hash) {
        for (std::uint64_t i = 0;; ++i) {
            ByteView block;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [&] { return failed_ || ended_ || read_ > i; });
                // After `end` the blocks already filled are still hashed, and only then does
                // `read_ <= i` hold. A failure leaves at once.
                if (failed_ || read_ <= i) return;
                block = ByteView(blocks_[i % size]).first(lengths_[i % size]);
            }
            // Hashed without the lock, so the reader and the other hasher go on. The block cannot
            // be overwritten meanwhile, as `done_` does not count it yet.
            const bool ok = hash(block);
            {
                std::lock_guard lock(mu_);
                if (!ok) failed_ = true;
                done_[who] = i + 1;
            }
            cv_.notify_all();
            if (!ok) return;
        }
    }
    // A hash failed, or the reader gave up. Read once both hashers ended.
    bool failed() const { return failed_; }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::array<Bytes, size> blocks_;
    std::array<std::size_t, size> lengths_{};
    std::uint64_t read_ = 0;  // blocks filled so far
    std::array<std::uint64_t, 2> done_{};
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace

// The size is fixed beforehand, so a planner that refuses bytes or cannot finish is reported as a
// changed file; only a refusal of the size itself is too large.
TransferResult<UploadPlan> plan(const std::filesystem::path& path, std::uint64_t size,
                                const Key& content_key, const Id& version, std::stop_token stop) {
    auto planner =
        core::upload::UploadPlanner::create(core::upload::Representation::Original, size);
    if (!planner) return std::unexpected(TransferError::too_large());
    Fd file(path);
    if (!file.ok()) return std::unexpected(TransferError::read(last_error()));
    if (size < plan_block) {
        // One block of the file's size holds it whole, and one byte more shows
        // a file that grew: no ring of full blocks to clear and no threads.
        if (stop.stop_requested()) return std::unexpected(TransferError::text("upload.read_stopped"));
        Bytes block(static_cast<std::size_t>(size) + 1);
        auto n = read_full(file.get(), block);
        if (!n) return std::unexpected(TransferError::read(n.error()));
        if (!planner->update(ByteView(block).first(*n)))
            return std::unexpected(TransferError::changed());
        auto made = std::move(*planner).finish(content_key, version);
        if (!made) return std::unexpected(TransferError::changed());
        return std::move(*made);
    }
    PlanRing ring;
    std::optional<TransferError> failure;
    {
        // Each thread calls its own update of the one planner. Both are joined at the end of this
        // scope, in any outcome, before `finish` or `failed` is called; the ring and planner stand
        // outside it and outlive them.
        const std::jthread whole([&] {
            ring.run(PlanRing::content,
                     [&](ByteView b) { return planner->update_content(b).has_value(); });
        });
        const std::jthread parts([&] {
            ring.run(PlanRing::parts,
                     [&](ByteView b) { return planner->update_parts(b).has_value(); });
        });
        for (;;) {
            if (stop.stop_requested()) {
                failure = TransferError::text("upload.read_stopped");
                break;
            }
            auto block = ring.free_block();
            if (!block) break;  // a hash failed: the file grew
            // Reads to the end of the file, not to `size`, so that bytes added since reach the
            // hashers.
            auto n = read_full(file.get(), *block);
            if (!n) {
                failure = TransferError::read(n.error());
                break;
            }
            // A file that ends exactly on a block boundary gives one last read of 0, which is no
            // block.
            if (*n > 0) ring.filled(*n);
            if (*n < block->size()) break;
        }
        if (failure) ring.fail();
        // Needed on every way out of the loop: a hasher with no block left would wait for ever and
        // the join with it.
        ring.end();
    }
    // Asked before `failed`, because `fail` sets that flag too and a read error or a stop would be
    // reported as a change.
    if (failure) return std::unexpected(std::move(*failure));
    if (ring.failed()) return std::unexpected(TransferError::changed());
    auto made = std::move(*planner).finish(content_key, version);
    if (!made) return std::unexpected(TransferError::changed());
    return std::move(*made);
}

namespace {

// Opens the file at `offset` for a read of `length` bytes.
TransferResult<Fd> open_at(const std::filesystem::path& path, std::uint64_t offset,
                           std::uint64_t length) {
    Fd file(path);
    if (!file.ok()) return std::unexpected(TransferError::read(last_error()));
    // The range is tested first, as a larger offset could turn negative in the cast.
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::lseek(file.get(), static_cast<off_t>(offset), SEEK_SET) < 0)
        return std::unexpected(TransferError::read(last_error()));
    if (length > std::numeric_limits<std::size_t>::max())
        return std::unexpected(TransferError::changed());
    return file;
}

// Fills `out` from the file's position; a short or failed read is `Changed`.
TransferResult<void> fill(const Fd& file, std::span<std::uint8_t> out) {
    auto n = read_full(file.get(), out);
    // The caller asks for bytes the file is expected to have, so too few mean that it shrank.
    if (!n || *n != out.size()) return std::unexpected(TransferError::changed());
    return {};
}

}  // namespace

TransferResult<Bytes> read_part(const std::filesystem::path& path, std::uint64_t offset,
                                std::uint64_t length) {
    auto file = open_at(path, offset, length);
    if (!file) return std::unexpected(std::move(file.error()));
    Bytes out(static_cast<std::size_t>(length), 0);
    if (auto read = fill(*file, out); !read) return std::unexpected(std::move(read.error()));
    return out;
}

TransferResult<void> read_part_into(const std::filesystem::path& path,
                                    const core::upload::PartSpan& span,
                                    std::span<std::uint8_t> part) {
    // The buffer has the part's sealed size, because the chunks below are placed at the distance
    // they have once sealed.
    if (part.size() != span.sealed_length) return std::unexpected(TransferError::changed());
    auto file = open_at(path, span.offset, span.length);
    if (!file) return std::unexpected(std::move(file.error()));
    // The chunks lie back to back in the file; each is read to its sealed place.
    std::uint64_t left = span.length;
    for (std::uint64_t k = 0; k < span.chunks; ++k) {
        // The last chunk may be short: 2.5 chunks are read as 1, 1 and 0.5, to places 0, 1 and 2
        // sealed chunks into the buffer. The file position simply runs on, so the one seek in
        // `open_at` is enough.
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, core::stream::chunk_size));
        const auto at = static_cast<std::size_t>(k * core::stream::sealed_chunk_size);
        if (auto read = fill(*file, part.subspan(at, n)); !read)
            return std::unexpected(std::move(read.error()));
        left -= n;
    }
    return {};
}

// Hashes from the descriptor's current position and leaves it open. An empty file gives the digest
// of no bytes, not an error.
std::expected<Digest, std::error_code> sha256_reader(int fd) {
    core::prim::Sha256 hasher;
    Bytes block(read_block, 0);
    for (;;) {
        auto n = read_full(fd, block);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) break;
        hasher.update(core::ByteView(block).first(*n));
        // A short block is the end of the file and saves a further read.
        if (*n < block.size()) break;
    }
    return hasher.finish();
}

std::optional<Digest> sha256_of(const std::filesystem::path& path) {
    Fd file(path);
    if (!file.ok()) return std::nullopt;
    auto digest = sha256_reader(file.get());
    if (!digest) return std::nullopt;
    return *digest;
}

// The version id and content key are new on each call, so planning the same file twice gives two
// different uploads.
TransferResult<Planned> Planned::read(const std::filesystem::path& path, std::stop_token stop) {
    auto first = upload::stamp(path);
    if (!first) return std::unexpected(first.error());
    auto version = core::tree::new_id();
    if (!version) return std::unexpected(TransferError::core(version.error()));
    auto key = core::keys::random_key();
    if (!key) return std::unexpected(TransferError::core(key.error()));
    auto made = upload::plan(path, first->size, *key, *version, stop);
    if (!made) return std::unexpected(made.error());
    // The second stamp catches a rewrite of the same length during the hashing, which the byte
    // count cannot show.
    auto second = upload::stamp(path);
    if (!second) return std::unexpected(second.error());
    if (*second != *first) return std::unexpected(TransferError::changed());
    return Planned{made->to_bytes(), *version, *key, *first, made->content_hash()};
}

bool Planned::still(const std::filesystem::path& path) const {
    auto now = upload::stamp(path);
    return now && *now == stamp;
}

std::array<std::uint8_t, 32> Planned::fingerprint(const Key& account_key) const {
    // The account key is not used directly: a fingerprint key is derived from it first.
    const Key key = core::fingerprint::fingerprint_key(account_key);
    return core::fingerprint::fingerprint(key, sha256);
}

// Callers append the rest, such as "/nodes/", so the result has no slash at its end.
std::string Options::base() const {
    if (!tree) return "/v1";
    return "/v1/shares/" + b64::encode(tree->share_id());
}

// Errors without an HTTP answer, such as a lost network, are never "gone", so the upload is not
// given up for them.
bool upload_gone(const TransferError& error) {
    const auto* api = error.api();
    if (!api) return false;
    const auto* http = api->as<api::ApiError::Http>();
    if (!http) return false;
    // A 409 counts only with one of these codes; without a code, or with another, the answer is
    // no.
    if (http->status == 409)
        return http->code == "expired" || http->code == "not_open" || http->code == "cancelled" ||
               http->code == "version_exists";
    // A 404 counts without a code as well, but not with a code other than "not_found".
    if (http->status == 404) return !http->code || *http->code == "not_found";
    return false;
}

}  // namespace ridez_desktop::upload
