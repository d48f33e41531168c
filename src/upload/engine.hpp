// The upload engine's entries: a local file goes up as a new node or a new
// version, in at most two rounds (a second only when the server forgot the
// first), or continues from the state its owner kept. Each round opens the
// upload on the server, sends the small objects and the missing parts,
// completes the upload and settles the journal and the server's upload.
// Every call blocks its thread; a stop request ends the requests in flight.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

#include "render/render.hpp"
#include "upload/extras.hpp"
#include "upload/records.hpp"
#include "upload/wire.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::upload {

// A state is resumed only this long after it was made.
inline constexpr std::uint64_t resumable_for_ms = 82'800'000;
// Tries of the request that gives a server upload up during a resume.
inline constexpr std::uint32_t give_up_bound = 2;
// Completion passes of one call, repeats after "parts_mismatch" or a
// renamed node included.
inline constexpr std::uint32_t completion_passes = 4;

using Session = std::shared_ptr<session::RidezSession>;

// Puts `path` into the folder `parent` as a new node; gives the node's id.
// Two rounds that the server both forgets end as the refusal 409 "expired";
// a conflict here is the unexpected answer.
TransferResult<Id> upload_new(const Session& session, const std::filesystem::path& path,
                              const Id& parent, const ProgressFn& progress, Options& options,
                              std::stop_token stop = {});

// Puts `path` onto an existing file node as its new version under the node's
// name. A node without a current version is refused with 409 "not_a_file"
// before the file is read.
TransferResult<Finished> upload_version(const Session& session, const std::filesystem::path& path,
                                        const kovra_ridez_core::feed::LocalNode& node,
                                        const ProgressFn& progress, Options& options,
                                        std::stop_token stop = {});

// One round of a fresh upload: ids and keys, the plan (or the caller's plan
// made ahead while it still fits), the small objects, the saved state, then
// `go`. None: the server forgot the upload.
TransferResult<std::optional<Finished>> attempt(const Session& session, const Source& source,
                                                const Target& target,
                                                const std::optional<render::Renders>& renders,
                                                Options& options, const ProgressFn& progress,
                                                std::stop_token stop = {});

// Continues an upload from its saved state. A state that is too old, whose
// plan does not read, whose file changed or whose small objects cannot be
// made again is given up: the server's upload is deleted (404 and 409
// accepted), the journal entry closed, and none given, so the caller starts
// a new upload. A failed delete gives its error and leaves the entry.
TransferResult<std::optional<Finished>> resume_upload(const Session& session,
                                                      const std::filesystem::path& path,
                                                      const Resumable& state, Options& options,
                                                      const ProgressFn& progress,
                                                      std::stop_token stop = {});

// Opens the upload (unless the state names one), sends the small objects,
// hands over to `complete` and settles: closes the journal and fills the
// thumbnail cache after success; deletes the server's upload and closes the
// journal after a final failure; leaves both after a network failure or a
// 5xx while a journal keeps the state. An upload "not open" any more that
// made its version unheard (`made_unheard`) ends as uploaded.
TransferResult<std::optional<Finished>> go(const Session& session, UploadPlan plan,
                                           Progress progress, std::optional<Resumable> state,
                                           const Source& source, const Target& target,
                                           const Keys& keys, Options& options, Extras& extras,
                                           const ProgressFn& progress_fn, std::stop_token stop);

// Sends what is missing, asks the server to complete the upload and places
// the answered node. Resolves a renamed node ("changed", same base) and
// "parts_mismatch" itself, up to four passes. A refusal as closed answers no
// upload and notes in `options.not_open` whether it was "not_open", which
// `go` then settles with `made_unheard`.
Step<std::optional<Finished>> complete(Session session, const std::shared_ptr<Wire>& wire,
                                       const Source& source, const Target& target, const Keys& keys,
                                       const Extras& extras, Options& options,
                                       const ProgressFn& progress, std::stop_token stop);

// An upload whose server upload is "not open" any more: its node, version
// and content, and the version a new version went onto.
struct Unheard {
    Id node{};
    Id version{};
    std::optional<Id> base;
    Digest hash{};
};

// Whether that upload completed unheard (its answer lost, or a run that
// ended before it heard): the node's own version list, asked by its id,
// holds the upload's version. Another file with the same bytes proves
// nothing. Yes only once the node is in the index (in the own drive: from
// the feed, else the content's look-up); a node made but not placed yet, or
// a request that failed, is the failure, and the caller waits with its
// state kept. Every uploader that resumes after "not open" relies on this,
// through `go`.
Step<bool> made_unheard(session::RidezSession& session, const Options& options,
                        const Unheard& upload, std::stop_token stop);
// The same for a saved state; no when its plan does not read.
TransferResult<bool> made_unheard(const Session& session, const Resumable& state,
                                  const Options& options, std::stop_token stop = {});

// The declared size of a plan's content: its sealed chunks without header.
std::uint64_t declared_size(const UploadPlan& plan);

}  // namespace ridez_desktop::upload
