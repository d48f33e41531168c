#include "download/fetch.hpp"

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "crash.hpp"
#include "download/original.hpp"
#include "i18n/i18n.hpp"
#include "session/session.hpp"
#include "share/tree.hpp"
#include "stream.hpp"

namespace ridez_desktop::download {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
using api::ApiError;
using upload::TransferError;

upload::TransferError io(const package::IoError& error) {
    return TransferError::message(i18n::tf("download.write", {{"error", error.text}}));
}

api::ApiResult<wire::VersionAnswer> read_answer(core::ByteView body) {
    auto answer = json::read<wire::VersionAnswer>(body);
    if (!answer) return std::unexpected(ApiError::unreadable(answer.error()));
    return std::move(*answer);
}

namespace {

// The file's modification time, seconds and nanoseconds after the epoch;
// the access time stays. Failures are of no account.
void set_modified(const package::File& file, std::int64_t ms) {
    std::int64_t s = ms / 1000, rem = ms % 1000;
    if (rem < 0) {
        rem += 1000;
        s -= 1;
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(s), rem * 1'000'000}};
    ::futimens(file.fd(), times);
}

// Hands whole segments from the receiving thread to the opener, the hasher
// and the writer in turn. Two sealed and three plain buffers go round, so the
// four overlap while memory stays a few segments whatever the file's size.
struct Pipeline {
    struct Segment {
        core::Bytes bytes;
        bool last = false;
    };
    using Queue = std::deque<Segment>;

    std::mutex mu;
    std::condition_variable cv;
    Queue free_sealed, full_sealed, free_plain, opened, hashed;
    std::optional<TransferError> error;
    bool ended = false;  // by the last write or by the first failure
    std::atomic<std::uint64_t> written{0};  // segments in the file so far

    // The next segment of `queue`; none once the download has ended.
    std::optional<Segment> take(Queue& queue) {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return ended || !queue.empty(); });
        if (ended) return std::nullopt;
        Segment out = std::move(queue.front());
        queue.pop_front();
        return out;
    }
    void give(Queue& queue, Segment segment) {
        {
            std::lock_guard lock(mu);
            queue.push_back(std::move(segment));
        }
        cv.notify_all();
    }
    // The first failure ends the download for every thread.
    void fail(TransferError e) {
        {
            std::lock_guard lock(mu);
            if (!error) error = std::move(e);
            ended = true;
        }
        cv.notify_all();
    }
    void finish() {
        {
            std::lock_guard lock(mu);
            ended = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return ended; });
    }
};

}  // namespace

api::ApiResult<kovra_ridez_core::feed::LocalNode> shared_local(share::MemberTree& tree,
                                                               const Id& node) {
    return tree.node(node);
}

upload::TransferResult<Fetched> fetch(session::RidezSession& session, share::MemberTree* tree,
                                      const Id& node, const Id& version, const fs::path& folder,
                                      const Progress& progress, std::stop_token stop) {
    auto local = tree ? shared_local(*tree, node) : session.local(node);
    if (!local) return std::unexpected(std::move(local.error()));

    auto original = original_version(session, tree, node, version, stop);
    if (!original) return std::unexpected(std::move(original.error()));
    const auto& manifest = original->manifest;
    const auto header = core::stream::Header::parse(manifest.header);
    if (!header) return std::unexpected(ApiError::core(header.error()));
    core::stream::Decryptor decryptor(original->key, *header);
    const std::uint64_t parts = manifest.parts;
    const std::uint64_t total = manifest.size + core::stream::tag_size * parts;

    auto response = session.api().file_request("GET", original->url, {}, std::nullopt, stop);
    if (!response) return std::unexpected(std::move(response.error()));
    if (response->status != 200)
        return std::unexpected(ApiError::http(response->status, std::nullopt));

    std::error_code ec;
    core::crash::point("download mkdir");
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(io(package::IoError::from(ec)));
    auto part = part::Part::create(session.connection().env().data_dir, folder);
    if (!part) return std::unexpected(io(part.error()));
    package::File& file = part->file();

    constexpr std::size_t segment = core::stream::sealed_chunk_size;
    Pipeline pipe;
    for (int i = 0; i < 2; ++i) pipe.free_sealed.emplace_back().bytes.reserve(segment);
    for (int i = 0; i < 3; ++i)
        pipe.free_plain.emplace_back().bytes.reserve(core::stream::chunk_size);
    std::uint64_t received = 0;
    if (progress) progress(0, total);
    {
        // Opens segments while the next ones arrive; each is proven by its
        // own tag here, and in order with the rest by the digest below.
        std::jthread opener([&] {
            std::uint64_t index = 0;
            while (auto sealed = pipe.take(pipe.full_sealed)) {
                auto plain = pipe.take(pipe.free_plain);
                if (!plain) return;
                plain->bytes.clear();
                if (!decryptor.open_at_into(index++, sealed->bytes, sealed->last, plain->bytes))
                    return pipe.fail(TransferError::integrity());
                plain->last = sealed->last;
                sealed->bytes.clear();
                pipe.give(pipe.free_sealed, std::move(*sealed));
                pipe.give(pipe.opened, std::move(*plain));
            }
        });
        // Hashes the opened segments in stream order for the content MAC.
        std::jthread hasher([&] {
            while (auto plain = pipe.take(pipe.opened)) {
                if (!decryptor.absorb_next(plain->bytes, plain->last))
                    return pipe.fail(TransferError::integrity());
                pipe.give(pipe.hashed, std::move(*plain));
            }
        });
        // Writes segments out and starts their write-back at once, so the
        // flush at the end waits only for the last ones.
        std::jthread writer([&] {
            std::uint64_t written = 0;
            while (auto plain = pipe.take(pipe.hashed)) {
                if (auto w = file.write_all(plain->bytes); !w) return pipe.fail(io(w.error()));
                ::sync_file_range(file.fd(), static_cast<off_t>(written),
                                  static_cast<off_t>(plain->bytes.size()), SYNC_FILE_RANGE_WRITE);
                written += plain->bytes.size();
                pipe.written.fetch_add(1, std::memory_order_release);
                const bool last = plain->last;
                pipe.give(pipe.free_plain, std::move(*plain));
                if (last) return pipe.finish();
            }
        });

        auto received_all = [&]() -> upload::TransferResult<void> {
            std::uint64_t handed = 0;  // whole segments passed on to the opener
            auto sealed = pipe.take(pipe.free_sealed);
            if (!sealed) return {};
            for (;;) {
                auto chunk = response->chunk();
                if (!chunk) return std::unexpected(ApiError::network());
                if (!*chunk) break;
                const core::Bytes& piece = **chunk;
                received += piece.size();
                if (received > total) return std::unexpected(TransferError::integrity());
                core::ByteView rest(piece);
                while (!rest.empty()) {
                    // Only whole non-final segments are opened before the body ends.
                    if (handed + 1 >= parts) {
                        sealed->bytes.insert(sealed->bytes.end(), rest.begin(), rest.end());
                        break;
                    }
                    const std::size_t take = std::min(rest.size(), segment - sealed->bytes.size());
                    sealed->bytes.insert(sealed->bytes.end(), rest.begin(), rest.begin() + take);
                    rest = rest.subspan(take);
                    if (sealed->bytes.size() == segment) {
                        sealed->last = false;
                        pipe.give(pipe.full_sealed, std::move(*sealed));
                        ++handed;
                        sealed = pipe.take(pipe.free_sealed);
                        if (!sealed) return {};  // the opener or the writer failed
                    }
                }
                // What is reported as done never counts a whole segment that
                // is not in the file yet, so progress never runs ahead of the
                // disk however far the network is ahead of the writer.
                if (progress) {
                    const std::uint64_t on_disk = pipe.written.load(std::memory_order_acquire);
                    progress(std::min(received, (on_disk + 1) * segment - 1), total);
                }
            }
            if (handed + 1 != parts || received != total)
                return std::unexpected(TransferError::integrity());
            sealed->last = true;
            pipe.give(pipe.full_sealed, std::move(*sealed));
            return {};
        }();
        if (!received_all) pipe.fail(std::move(received_all.error()));
        pipe.wait();
    }
    if (pipe.error) return std::unexpected(std::move(*pipe.error));
    auto digest = std::move(decryptor).finish_digest(manifest.mac);
    if (!digest) return std::unexpected(TransferError::integrity());

    core::crash::point("download fsync");
    if (::fsync(file.fd()) != 0) return std::unexpected(io(package::IoError::last()));
    if (progress) progress(total, total);
    if (local->current_version == version) {
        if (local->metadata.modified_ms >= 0) set_modified(file, local->metadata.modified_ms);
    } else {
        set_modified(file, static_cast<std::int64_t>(manifest.created_ms));
    }
    if (auto c = part->checked(file); !c) return std::unexpected(io(c.error()));
    if (auto c = file.close(); !c) return std::unexpected(io(c.error()));
    Fetched out{std::move(*part), {}};
    std::copy(digest->begin(), digest->end(), out.sha256.begin());
    return out;
}

}  // namespace ridez_desktop::download
