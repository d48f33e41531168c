/*
 * Serves an update manifest and its package over https, with faults that tests choose. A POST
 * replaces the release description, and both GET routes build their answers from it afresh, so a
 * change shows on the next request. The mutex guards that description, since handlers may run on
 * several threads. `bind` has to come before `run`, and its host and port become part of the
 * package address in the manifest.
 */
#include "update_host.hpp"

#include <sodium.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace ridez_testserver {

namespace {

std::string decode(const std::string& text) {
    // Decoded bytes are fewer than their base64 characters, so the text's size is enough room.
    // With no end pointer given, trailing characters count as an error, and bad text yields an
    // empty string just as empty text does.
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    out.resize(len);
    return out;
}

}  // namespace

UpdateHost::UpdateHost(const std::string& cert_file, const std::string& key_file)
    : https_(cert_file.c_str(), key_file.c_str()), key_(minisign::SigningKey::generate()) {
    if (!https_.is_valid()) throw std::runtime_error("the TLS certificate or key does not load");
    routes();
}

int UpdateHost::bind(const std::string& host) {
    host_ = host;
    port_ = https_.bind_to_any_port(host);
    return port_;
}

bool UpdateHost::run() {
    return https_.listen_after_bind();
}

void UpdateHost::stop() {
    https_.stop();
}

// The manifest of the release set last; its package is signed as the release
// asks ("good", "bad" for other bytes, "unversioned", "other_version",
// "legacy" for the form without prehashing).
std::string UpdateHost::manifest() {
    // Reads the release without locking; the caller holds `mu_`.
    const auto& r = release_;
    if (r.value("manifest", "good") == "broken") return "{\"version\": ";
    const std::string version = r.value("version", "0.1.11");
    const std::string package = decode(r.value("package", ""));
    const std::string how = r.value("sign", "good");
    // A separate copy is signed, so "bad" spoils the signature while the package route still
    // serves the original bytes.
    std::string signed_bytes = package;
    if (how == "bad") {
        // An empty package has no byte to flip, so it gets one first and the signature covers 0x01
        // instead of nothing.
        if (signed_bytes.empty()) signed_bytes.push_back('\0');
        signed_bytes[0] = static_cast<char>(signed_bytes[0] ^ 0x01);
    }
    std::string comment = "timestamp:1765700000\tfile:kovra_ridez";
    if (how == "other_version")
        comment += "\tversion:9.9.9";
    else if (how != "unversioned")
        comment += "\tversion:" + version;
    const auto bytes = kovra_ridez_core::ByteView(
        reinterpret_cast<const std::uint8_t*>(signed_bytes.data()), signed_bytes.size());
    const std::string signature =
        minisign::base64(minisign::sign(key_, bytes, comment, how != "legacy"));
    const std::string url = r.value("packageUrl", "https://" + host_ + ":" + std::to_string(port_) +
                                                      "/updates/package/" + version);
    nlohmann::json m{{"version", version}, {"pub_date", "2026-12-14T00:00:00Z"}};
    if (r.contains("notes")) m["notes"] = r["notes"];
    if (r.contains("notes_en")) m["notes_en"] = r["notes_en"];
    m["platforms"] = nlohmann::json::object();
    m["platforms"][r.value("platform", "linux-x86_64")] = {{"url", url}, {"signature", signature}};
    return m.dump();
}

void UpdateHost::routes() {
    https_.Get("/updates/latest.json", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mu_);
        if (release_.is_null()) {
            res.status = 404;
            return;
        }
        res.set_content(manifest(), "application/json");
    });

    https_.Get(R"(/updates/package/([0-9A-Za-z.+-]+))", [this](const httplib::Request&,
                                                               httplib::Response& res) {
        std::lock_guard lock(mu_);
        if (release_.is_null()) {
            res.status = 404;
            return;
        }
        // The provider below runs after this handler has returned and released the lock. Shared
        // ownership keeps the bytes alive even if a new release is set during the transfer.
        auto package = std::make_shared<std::string>(decode(release_.value("package", "")));
        const bool cut = release_.value("cut", false);
        const auto pause = std::chrono::milliseconds(release_.value("slowMs", 0));
        const std::size_t piece = release_.value("pieceBytes", std::size_t{4096});
        res.status = release_.value("status", 200);
        // The whole size is announced; a cut transfer ends half-way.
        res.set_content_provider(
            package->size(), "application/octet-stream",
            [package, cut, pause, piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // A cut package of 10 bytes is announced as 10 but ends at 5, where returning
                // false aborts the transfer.
                const std::size_t end = cut ? package->size() / 2 : package->size();
                if (offset >= end) return false;
                // The pause comes before each piece: 100000 bytes in pieces of 4096 make 25
                // pauses. The mutex is not held here.
                if (pause.count() > 0) std::this_thread::sleep_for(pause);
                const std::size_t n = std::min(piece, end - offset);
                return sink.write(package->data() + offset, n);
            });
    });

    https_.Post("/test/updates", [this](const httplib::Request& req, httplib::Response& res) {
        // With exceptions off, unreadable JSON gives a discarded value, which is no object and so
        // ends in 400.
        auto body = nlohmann::json::parse(req.body, nullptr, false);
        if (!body.is_object()) {
            res.status = 400;
            return;
        }
        std::lock_guard lock(mu_);
        // Null stands for no release, which both GET routes answer with 404.
        release_ = body.value("clear", false) ? nlohmann::json() : body;
        res.status = 204;
    });

    https_.Get("/test/updates/key", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(
            nlohmann::json{{"publicKey", minisign::base64(key_.public_key_file())}}.dump(),
            "application/json");
    });
}

}  // namespace ridez_testserver
