#include "download/fetch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download/original.hpp"
#include "i18n/i18n.hpp"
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
    if (!answer) return std::unexpected(ApiError::unexpected());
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

}  // namespace

upload::TransferResult<Fetched> fetch(session::RidezSession& session, const share::SharedTree* tree,
                                      const Id& node, const Id& version, const fs::path& folder,
                                      const Progress& progress, std::stop_token stop) {
    // Shared trees verify through their own share; that road comes with them.
    if (tree) return std::unexpected(ApiError::unexpected());
    auto local = session.local(node);
    if (!local) return std::unexpected(std::move(local.error()));

    auto original = original_version(session, node, version, stop);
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
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(io(package::IoError::from(ec)));
    auto part = part::Part::create(session.connection().env().data_dir, folder);
    if (!part) return std::unexpected(io(part.error()));
    package::File& file = part->file();

    constexpr std::size_t segment = core::stream::sealed_chunk_size;
    core::Bytes sealed;
    sealed.reserve(segment);
    core::Bytes plain;
    plain.reserve(core::stream::chunk_size);
    std::uint64_t received = 0, done = 0, written = 0;
    if (progress) progress(0, total);

    // Opens and writes one whole segment held in `sealed`.
    auto write_segment = [&](bool last) -> upload::TransferResult<void> {
        plain.clear();
        if (!decryptor.open_next_into(sealed, last, plain))
            return std::unexpected(TransferError::integrity());
        if (auto w = file.write_all(plain); !w) return std::unexpected(io(w.error()));
        // Starts writing the segment out now, so the flush at the end waits
        // only for the last ones.
        ::sync_file_range(file.fd(), static_cast<off_t>(written), static_cast<off_t>(plain.size()),
                          SYNC_FILE_RANGE_WRITE);
        written += plain.size();
        sealed.clear();
        ++done;
        return {};
    };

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
            if (done + 1 >= parts) {
                sealed.insert(sealed.end(), rest.begin(), rest.end());
                break;
            }
            const std::size_t take = std::min(rest.size(), segment - sealed.size());
            sealed.insert(sealed.end(), rest.begin(), rest.begin() + take);
            rest = rest.subspan(take);
            if (sealed.size() == segment)
                if (auto w = write_segment(false); !w) return std::unexpected(w.error());
        }
        if (progress) progress(received, total);
    }
    if (done + 1 != parts || received != total) return std::unexpected(TransferError::integrity());
    if (auto w = write_segment(true); !w) return std::unexpected(w.error());
    auto digest = std::move(decryptor).finish_digest(manifest.mac);
    if (!digest) return std::unexpected(TransferError::integrity());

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
