// The transfers panel's side of the upload queue: the "transfer" record, the
// account's queue kept in the `Shell`, and its sender, which runs the queue
// with the panel as its watch and tries again 30 s after a failure for a
// while.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "queue/queue.hpp"
#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace kovra_ridez::shell::transfers {

// Seconds before a sender that stopped for a failure for a while runs again.
inline constexpr std::uint64_t retry_ms = 30'000;

// One line of the transfers panel, the payload of the event "transfer".
struct Transfer {
    std::string id;
    std::string kind;
    std::string name;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string state;
    std::optional<std::string> message;
    std::optional<std::string> saved;
    bool already = false;

    nlohmann::ordered_json to_json() const;
    // A queue entry's line: id "u{entry}", kind "upload", its name.
    static Transfer of(const ridez_desktop::queue::Queued& entry, std::string state);
};

// Emits "transfer"; a failure to emit is dropped.
void emit(AppHandle& app, const Transfer& transfer);

// The process's job ids: every job item that is not a queue entry takes the
// next one, so the first line of a run is "d1".
extern std::atomic<std::uint64_t> NEXT;
// "d{}" with the next job id.
std::string next_id();

// The file's own bytes in a count of the upload engine's bytes, which are the
// content stream's sealed chunks (each 16 bytes longer than its plain part):
// the panel shows the size a person knows the file by.
std::uint64_t plain_bytes(std::uint64_t sealed);

// A job's progress callback (done, total): at most one record per 100 ms,
// the first and the final one (done reaching total) always; each a copy of
// `running` with done and total set; for an upload, in plain bytes.
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;
Progress reporter(std::shared_ptr<AppHandle> app, Transfer running);

// The `Shell`'s upload queue, opened for the session and stored on first
// use; none without a `Shell`.
std::shared_ptr<ridez_desktop::queue::UploadQueue> queue(
    const std::shared_ptr<AppHandle>& app,
    const std::shared_ptr<ridez_desktop::session::RidezSession>& session);

// Starts the queue's sender unless one runs; its task is kept in the `Shell`.
void send(const std::shared_ptr<AppHandle>& app,
          std::shared_ptr<ridez_desktop::queue::UploadQueue> queue);

}  // namespace kovra_ridez::shell::transfers
