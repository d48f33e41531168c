// The update service on a fake clock behind a recording page, with a
// scripted update host or the real one; packages are signed with a fresh
// test key that the service's platform names in place of the built-in one.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "i18n/i18n.hpp"
#include "lanes/clock.hpp"
#include "shell/app.hpp"
#include "shell/updates/service.hpp"
#include "../testserver/signer.hpp"

namespace updates_test {

namespace fs = std::filesystem;
namespace updates = kovra_ridez::shell::updates;
namespace signer = ridez_testserver::minisign;
using Json = nlohmann::ordered_json;
using kovra_ridez_core::Bytes;

class Page final : public kovra_ridez::shell::AppHandle {
  public:
    bool emit(std::string_view event, const Json& payload) override {
        std::lock_guard g(m_);
        if (event == "update") views_.push_back(payload);
        cv_.notify_all();
        return true;
    }
    void restart() override { restarts_++; }
    int restarts() const { return restarts_.load(); }
    std::vector<Json> views() {
        std::lock_guard g(m_);
        return views_;
    }
    // Waits (bounded, to end a broken test) until a view passes `match`.
    bool wait_for(const std::function<bool(const Json&)>& match) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, std::chrono::seconds(60), [&] {
            for (const auto& v : views_)
                if (match(v)) return true;
            return false;
        });
    }
    bool wait_for_views(std::size_t n) {
        std::unique_lock g(m_);
        return cv_.wait_for(g, std::chrono::seconds(60), [&] { return views_.size() >= n; });
    }
    bool wait_for_phase(std::string_view phase) {
        return wait_for([&](const Json& v) { return v["phase"] == phase; });
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Json> views_;
    std::atomic<int> restarts_{0};
};

// Waits until no operation holds the service's busy lock: a download task
// gives it up only as it ends, after its last event.
inline bool wait_until_free(updates::Updates& u) {
    for (int i = 0; i < 6000; ++i) {
        if (u.try_busy()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

inline Bytes bytes_of(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spill(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A package that reads as a program, `size` bytes long.
inline std::string program(std::size_t size, char fill = 'x') {
    std::string p = "#!/bin/sh\necho new\nexit 0\n";
    if (size > p.size()) p.append(size - p.size(), fill);
    return p;
}

class TempDir {
  public:
    TempDir() {
        std::string templ = (fs::temp_directory_path() / "kovra-updates-XXXXXX").string();
        path = ::mkdtemp(templ.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
    fs::path path;
};

// The running program as the service sees it: a file of ours in a folder of
// ours.
inline fs::path fake_program(const fs::path& dir, std::string_view content = "old program") {
    const auto exe = dir / "kovra_ridez";
    spill(exe, content);
    ::chmod(exe.c_str(), 0755);
    return exe;
}

}  // namespace updates_test
