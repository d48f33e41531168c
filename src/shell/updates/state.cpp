#include "shell/updates/state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "i18n/i18n.hpp"
#include "json/strict.hpp"

namespace kovra_ridez::shell::updates {

namespace {

namespace i18n = ridez_desktop::i18n;
using ridez_desktop::selfupdate::ErrorKind;

constexpr std::array<std::string_view, 8> code_names = {"offline",    "manifest",   "no_package",
                                                        "signature",  "permission", "insecure",
                                                        "not_an_app", "failed"};

constexpr std::array<std::string_view, 7> phase_names = {
    "idle", "checking", "available", "downloading", "installing", "ready", "installed"};

std::optional<Failure> failure_from(const nlohmann::json& v) {
    if (!v.is_object()) return std::nullopt;
    auto code = v.find("code");
    if (code == v.end() || !code->is_string()) return std::nullopt;
    auto c = code_from(code->get_ref<const std::string&>());
    if (!c) return std::nullopt;
    Failure f{*c, std::nullopt};
    if (auto detail = v.find("detail"); detail != v.end()) {
        if (!detail->is_string()) return std::nullopt;
        f.detail = detail->get<std::string>();
    }
    return f;
}

std::string_view trim(std::string_view s) {
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

std::error_code errno_code() {
    return std::error_code(errno, std::generic_category());
}

}  // namespace

std::string_view code_name(Code code) {
    return code_names[static_cast<std::size_t>(code)];
}

std::optional<Code> code_from(std::string_view name) {
    for (std::size_t i = 0; i < code_names.size(); ++i)
        if (code_names[i] == name) return static_cast<Code>(i);
    return std::nullopt;
}

std::string_view phase_name(Phase phase) {
    return phase_names[static_cast<std::size_t>(phase)];
}

std::string Failure::message() const {
    if (code == Code::Failed)
        return i18n::tf("update.failed", {{"detail", detail ? *detail : std::string("?")}});
    return std::string(i18n::t("update." + std::string(code_name(code))));
}

Failure Failure::of(const ridez_desktop::selfupdate::Error& error) {
    switch (error.kind) {
        case ErrorKind::Network:
            return {Code::Offline, std::nullopt};
        case ErrorKind::Manifest:
            return {Code::Manifest, std::nullopt};
        case ErrorKind::NoPackage:
            return {Code::NoPackage, std::nullopt};
        case ErrorKind::Signature:
            return {Code::Signature, std::nullopt};
        case ErrorKind::Permission:
            return {Code::Permission, std::nullopt};
        case ErrorKind::Insecure:
            return {Code::Insecure, std::nullopt};
        case ErrorKind::Other:
            break;
    }
    return {Code::Failed, error.text};
}

std::optional<Settings> Settings::parse(std::string_view text) {
    auto value = ridez_desktop::json::parse(text);
    if (!value || !value->is_object()) return std::nullopt;
    Settings s;
    for (const auto& [key, v] : value->items()) {
        if (key == "auto") {
            if (!v.is_boolean()) return std::nullopt;
            s.auto_update = v.get<bool>();
        } else if (key == "lastCheckMs") {
            if (v.is_null()) continue;
            if (!v.is_number_unsigned()) return std::nullopt;
            s.last_check_ms = v.get<std::uint64_t>();
        } else if (key == "lastError") {
            if (v.is_null()) continue;
            auto f = failure_from(v);
            if (!f) return std::nullopt;
            s.last_error = std::move(*f);
        }
    }
    return s;
}

Settings Settings::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return {};
    return parse(text.str()).value_or(Settings{});
}

std::string Settings::text() const {
    nlohmann::ordered_json o;
    o["auto"] = auto_update;
    o["lastCheckMs"] = last_check_ms ? nlohmann::ordered_json(*last_check_ms) : nullptr;
    if (last_error) {
        nlohmann::ordered_json e;
        e["code"] = code_name(last_error->code);
        if (last_error->detail) e["detail"] = *last_error->detail;
        o["lastError"] = std::move(e);
    } else {
        o["lastError"] = nullptr;
    }
    return o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<void, std::error_code> Settings::save(const std::filesystem::path& path) const {
    std::error_code ec;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return std::unexpected(ec);
    }
    auto temp = path;
    temp.replace_extension("json.tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno_code());
    const std::string body = text();
    for (std::size_t off = 0; off < body.size();) {
        const ssize_t n = ::write(fd, body.data() + off, body.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            const auto err = errno_code();
            ::close(fd);
            return std::unexpected(err);
        }
        off += static_cast<std::size_t>(n);
    }
    // On disk before the rename: a crash must never leave an empty file that
    // reads as the defaults and turns automatic updates back on.
    if (::fsync(fd) != 0) {
        const auto err = errno_code();
        ::close(fd);
        return std::unexpected(err);
    }
    if (::close(fd) != 0) return std::unexpected(errno_code());
    std::filesystem::rename(temp, path, ec);
    if (ec) return std::unexpected(ec);
    return {};
}

nlohmann::ordered_json View::to_json() const {
    nlohmann::ordered_json o;
    auto opt = [](const auto& v) {
        return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
    };
    o["phase"] = phase_name(phase);
    o["auto"] = auto_update;
    o["lastCheckMs"] = opt(last_check_ms);
    o["error"] = opt(error);
    o["version"] = opt(version);
    o["notes"] = opt(notes);
    o["done"] = done;
    o["total"] = opt(total);
    return o;
}

std::optional<std::string> notes_for_page(const Record& record) {
    std::optional<std::string> chosen;
    if (i18n::current() == i18n::Lang::English) chosen = record.notes_en;
    if (!chosen) chosen = record.notes;
    if (!chosen) return std::nullopt;
    const auto trimmed = trim(*chosen);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

Updates::Updates(std::filesystem::path settings_path, Settings settings, Platform platform)
    : path_(std::move(settings_path)), platform_(std::move(platform)) {
    inner_.settings = std::move(settings);
}

Updates::~Updates() {
    std::lock_guard g(threads_m_);
    for (auto* t : {&periodic_, &download_}) {
        if (!t->joinable()) continue;
        t->request_stop();
        // The last owner may let go of the service from one of its threads.
        if (t->get_id() == std::this_thread::get_id())
            t->detach();
        else
            t->join();
    }
}

void Updates::keep_periodic(std::jthread task) {
    std::lock_guard g(threads_m_);
    periodic_ = std::move(task);
}

void Updates::keep_download(std::jthread task) {
    std::lock_guard g(threads_m_);
    // The earlier download has ended or is ending: it gave up the busy lock.
    if (download_.joinable()) download_.join();
    download_ = std::move(task);
}

std::optional<Busy> Updates::try_busy() {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true)) return std::nullopt;
    return Busy(&busy_);
}

std::uint64_t Updates::now_ms() {
    return platform_.clock->now_ms();
}

void Updates::fail(AppHandle& app, Failure failure, bool stamp) {
    const auto now = now_ms();
    change(app, [&](Inner& in) {
        in.phase = in.update ? Phase::Available : Phase::Idle;
        in.settings.last_error = std::move(failure);
        if (stamp) in.settings.last_check_ms = now;
    });
}

View Updates::view() {
    std::lock_guard g(m_);
    View v;
    v.phase = inner_.phase;
    v.auto_update = inner_.settings.auto_update;
    v.last_check_ms = inner_.settings.last_check_ms;
    if (inner_.settings.last_error) v.error = inner_.settings.last_error->message();
    if (inner_.update) {
        v.version = inner_.update->version;
        v.notes = notes_for_page(*inner_.update);
    }
    v.done = inner_.done;
    v.total = inner_.total;
    return v;
}

std::expected<void, std::error_code> Updates::save(const Settings& settings) {
    std::lock_guard g(save_m_);
    return settings.save(path_);
}

void Updates::publish(AppHandle& app, const Settings& before, const Settings& after) {
    if (!(before == after)) (void)save(after);
    (void)app.emit("update", view().to_json());
}

}  // namespace kovra_ridez::shell::updates
