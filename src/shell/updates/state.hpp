// The update service's state: the settings kept in "updates.json" across
// runs, what it holds in memory, the one path through which every step
// changes it (saving the settings when they changed and telling the page),
// the failure codes and the page's record `View`.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"
#include "lanes/clock.hpp"
#include "selfupdate/updater.hpp"
#include "shell/app.hpp"

namespace kovra_ridez::shell::updates {

using kovra_ridez_core::Bytes;
using ridez_desktop::selfupdate::Record;

enum class Code : std::uint8_t {
    Offline,
    Manifest,
    NoPackage,
    Signature,
    Permission,
    Insecure,
    NotAnApp,
    Failed,
};

std::string_view code_name(Code code);
std::optional<Code> code_from(std::string_view name);

struct Failure {
    Code code = Code::Failed;
    std::optional<std::string> detail;  // only "failed" carries one

    // The text in the current UI language.
    std::string message() const;
    static Failure of(const ridez_desktop::selfupdate::Error& error);
    friend bool operator==(const Failure&, const Failure&) = default;
};

enum class Phase : std::uint8_t {
    Idle,
    Checking,
    Available,
    Downloading,
    Installing,
    Ready,
    Installed
};

std::string_view phase_name(Phase phase);

struct Settings {
    bool auto_update = true;
    std::optional<std::uint64_t> last_check_ms;
    std::optional<Failure> last_error;

    // Exactly one object of the fixed keys (others ignored); nothing for
    // anything else, and the caller then takes the defaults.
    static std::optional<Settings> parse(std::string_view text);
    // The file's settings, or the defaults when it cannot be read or parsed.
    static Settings read(const std::filesystem::path& path);
    std::string text() const;
    // Writes "updates.json.tmp", syncs it and renames it over `path`; the
    // first failing step's error, with nothing further done.
    std::expected<void, std::error_code> save(const std::filesystem::path& path) const;

    friend bool operator==(const Settings&, const Settings&) = default;
};

struct Inner {
    Settings settings;
    Phase phase = Phase::Idle;
    std::optional<Record> update;
    std::optional<Bytes> package;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;
};

struct View {
    Phase phase = Phase::Idle;
    bool auto_update = true;
    std::optional<std::uint64_t> last_check_ms;
    std::optional<std::string> error;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::uint64_t done = 0;
    std::optional<std::uint64_t> total;

    nlohmann::ordered_json to_json() const;
};

// The release notes the page shows: "notes_en" in English when the manifest
// has it as a text, else the record's notes; trimmed, empty as nothing.
std::optional<std::string> notes_for_page(const Record& record);

class Updates;

// The busy lock's guard: whoever holds it is the one operation that may
// check, download, install or restart. It moves with the work between
// threads and frees the lock when it goes.
class Busy {
  public:
    Busy() = default;
    Busy(Busy&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
    Busy& operator=(Busy&& other) noexcept {
        if (this != &other) {
            release();
            flag_ = std::exchange(other.flag_, nullptr);
        }
        return *this;
    }
    ~Busy() { release(); }
    void release() {
        if (flag_) std::exchange(flag_, nullptr)->store(false);
    }

  private:
    friend class Updates;
    explicit Busy(std::atomic<bool>* flag) : flag_(flag) {}
    std::atomic<bool>* flag_ = nullptr;
};

// What the service needs from its surroundings; tests give fakes.
struct Platform {
    ridez_desktop::selfupdate::Config updater;
    std::shared_ptr<ridez_desktop::lanes::Clock> clock;
};

class Updates {
  public:
    Updates(std::filesystem::path settings_path, Settings settings, Platform platform);
    ~Updates();
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    template <class F>
    auto with(F&& f) {
        std::lock_guard g(m_);
        return std::forward<F>(f)(inner_);
    }

    // Runs `f` on the state, saves the settings when they changed (a failed
    // save is dropped) and emits the view as "update".
    template <class F>
    void change(AppHandle& app, F&& f) {
        Settings before;
        Settings after;
        {
            std::lock_guard g(m_);
            before = inner_.settings;
            std::forward<F>(f)(inner_);
            after = inner_.settings;
        }
        publish(app, before, after);
    }

    // Records a failure: the phase falls back to "available" or "idle", the
    // failure becomes the last error and, with `stamp`, the check time is now.
    void fail(AppHandle& app, Failure failure, bool stamp);

    View view();
    // `Settings::save` to the service's file, one save at a time.
    std::expected<void, std::error_code> save(const Settings& settings);
    // Nothing when another operation holds the busy lock.
    std::optional<Busy> try_busy();

    std::uint64_t now_ms();
    const std::filesystem::path& settings_path() const { return path_; }
    const Platform& platform() const { return platform_; }

    // Keeps the service's own threads; they are stopped and joined when the
    // service goes.
    void keep_periodic(std::jthread task);
    void keep_download(std::jthread task);

  private:
    void publish(AppHandle& app, const Settings& before, const Settings& after);

    const std::filesystem::path path_;
    const Platform platform_;
    std::atomic<bool> busy_{false};
    std::mutex m_;
    Inner inner_;
    std::mutex save_m_;  // saves share one temporary name
    std::mutex threads_m_;
    std::jthread periodic_;
    std::jthread download_;
};

}  // namespace kovra_ridez::shell::updates
