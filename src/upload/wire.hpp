// One upload while its parts travel: the part URLs the server handed out,
// which parts it holds, and the sealed bytes it took so far. Parts go four at
// a time, each on a thread of its own; every part and small object holds one
// of the Ridez client's eight transfer permits from before its read until it
// ends, so at most eight part buffers exist across all uploads.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "api/ridez_api.hpp"
#include "lanes/guarded.hpp"
#include "lanes/semaphore.hpp"
#include "retry.hpp"
#include "upload/records.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::upload {

using kovra_ridez_core::upload::Progress;

// Tries of one PUT and the back-off between them.
inline constexpr kovra_ridez_core::retry::RetryPolicy put_policy{1'000, 300'000, 10};
// Content parts of one upload in flight at once.
inline constexpr std::size_t parts_at_once = 4;
// Parts read and sealed ahead while those travel, so a connection that ends a
// PUT finds the next body ready instead of waiting for its read and seal.
inline constexpr std::size_t parts_ahead = 2;
// Bytes of a PUT's answer read before it is thrown away.
inline constexpr std::size_t put_answer_limit = 65'536;
// Tries of the requests that open an upload or ask for URLs.
inline constexpr std::uint32_t upload_request_bound = 10;

// A failure inside the engine, with where it came from: only answers of the
// signed upload endpoints (open, more URLs, complete, cancel) may say that
// the server forgot the upload.
struct Failed {
    TransferError error;
    bool endpoint = false;
};
template <class T>
using Step = std::expected<T, Failed>;

inline std::unexpected<Failed> local_failure(TransferError e) {
    return std::unexpected(Failed{std::move(e), false});
}
inline std::unexpected<Failed> endpoint_failure(TransferError e) {
    return std::unexpected(Failed{std::move(e), true});
}

struct PartUrl {
    std::uint32_t number = 0;
    std::string url;
    static json::ReadResult<PartUrl> from_json(const json::Value& value);
};

struct UrlsAnswer {
    std::vector<PartUrl> urls;
    static json::ReadResult<UrlsAnswer> from_json(const json::Value& value);
};

// Where the next try of a PUT goes: `url` gives the URL (asking the server
// when none is known), `drop` forgets it after the server refused it with 403.
struct UrlSource {
    std::function<Step<std::string>()> url;
    std::function<void()> drop;
};

// PUTs one sealed body with the retry policy: waits out the shared hold-off
// before each try, backs off on no answer, 408, 429 and 5xx, renews the URL
// on 403. A status that is not retried ends as that HTTP refusal; tries used
// up end as the network-failure kind; a URL the client may not reach ends as
// the unexpected answer at once.
Step<void> put_body(api::RidezApi& api, const net::SharedBody& body, const UrlSource& source,
                    std::stop_token stop);

// The JSON body {"from", "role"} of a request for more URLs.
json::Value urls_request(std::uint32_t from, std::string_view role);

class Wire {
  public:
    // `sent` starts at the sealed size of the parts already held, so a resumed
    // upload's progress ends at the total.
    Wire(std::string base_path, UploadPlan plan, std::filesystem::path path, std::string upload,
         std::shared_ptr<session::RidezSession> ridez, std::map<std::uint32_t, std::string> urls,
         Progress progress);

    const std::string& base_path() const { return base_path_; }
    const UploadPlan& plan() const { return plan_; }
    const std::string& upload() const { return upload_; }
    session::RidezSession& ridez() const { return *ridez_; }
    lanes::Guarded<Progress>& progress() { return progress_; }
    std::uint64_t sent() const { return sent_.load(); }

    // A copy of the URL known for part n; none when there is none or the
    // lock is broken.
    std::optional<std::string> url(std::uint32_t n);
    // Asks the server for further content URLs from part `from` on.
    Step<void> more_urls(std::uint32_t from, std::stop_token stop);
    // Sends one content part: permit, read, seal, a turn among the upload's
    // four PUTs, PUT. Gives its number.
    static Step<std::uint32_t> send_part(const std::shared_ptr<Wire>& wire, std::uint32_t n,
                                         std::stop_token stop);
    // Sends every part the progress lacks, four on the wire at a time while
    // the next ones are read and sealed, recording each part taken in the
    // progress, the journal and the callback. The first error is given once
    // the parts still running have ended; no part starts after it.
    static Step<void> send_missing(const std::shared_ptr<Wire>& wire, UploadJournal* journal,
                                   const ProgressFn& progress, std::uint64_t total,
                                   std::stop_token stop);

  private:
    std::string base_path_;
    UploadPlan plan_;
    std::filesystem::path path_;
    std::string upload_;
    std::shared_ptr<session::RidezSession> ridez_;
    lanes::Guarded<std::map<std::uint32_t, std::string>> urls_;
    lanes::Guarded<Progress> progress_;
    std::atomic<std::uint64_t> sent_{0};
    lanes::Semaphore puts_{parts_at_once};  // PUTs of this upload on the wire
};

// The text of "common.lock" as a failure.
Failed lock_failure();

}  // namespace ridez_desktop::upload
