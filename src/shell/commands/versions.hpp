// The version-history panel's restore command: an old version of a file made
// current again, with the download's progress when its metadata has to be
// rebuilt, and the tree told to refresh on every answer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "download/fetch.hpp"
#include "lanes/clock.hpp"
#include "shell/app.hpp"
#include "shell/commands/account.hpp"

namespace kovra_ridez::shell::commands {

// Gap between two "version-progress" events; the last one (done reaching
// total) always goes out.
inline constexpr std::uint64_t version_progress_gap_ms = 100;

// Emits "version-progress" {done, total} at most once per gap, counted from
// the moment it was made, plus the final one. Callable from any thread.
// Another event may use the same throttle; `head_start_ms` counts its first
// gap as begun that long before the making, so an early first call reports.
class VersionProgress {
  public:
    VersionProgress(std::shared_ptr<AppHandle> app, ridez_desktop::lanes::Clock& clock);
    VersionProgress(std::shared_ptr<AppHandle> app, ridez_desktop::lanes::Clock& clock,
                    std::string event, std::uint64_t head_start_ms);
    void operator()(std::uint64_t done, std::uint64_t total);

  private:
    std::shared_ptr<AppHandle> app_;
    ridez_desktop::lanes::Clock& clock_;
    std::string event_;
    std::mutex m_;
    std::int64_t last_ms_;
};

// {"outcome"} with the restore's outcome word; a bad id, no signed-in
// account and every failure of the restore as the user's text.
Answer version_restore(const std::shared_ptr<AppHandle>& app, std::string_view id,
                       std::string_view version);

// {"name", "versions"}: the file's name as the index holds it and its
// versions in the server's order. A folder is "versions.not_a_file" with no
// request made.
Answer versions(const std::shared_ptr<AppHandle>& app, std::string_view id);

// "data:image/jpeg;base64,…" (standard base64 with padding) of the file's
// thumbnail; null for a file without one.
Answer thumbnail(const std::shared_ptr<AppHandle>& app, std::string_view id);

// Asks for a folder and hands the version to a save job there: true once it
// started, false when the picker was cancelled. Ids are checked before the
// picker shows.
Answer version_save(const std::shared_ptr<AppHandle>& app, std::string_view id,
                    std::string_view version);

// Hands the version to a job that opens a private copy of it; null.
Answer version_open(const std::shared_ptr<AppHandle>& app, std::string_view id,
                    std::string_view version);

}  // namespace kovra_ridez::shell::commands
