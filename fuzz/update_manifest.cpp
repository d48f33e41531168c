// The update manifest as the update host answers it: a version the input
// picks is running, and the body is the rest of the input, in pieces the
// input sizes. A record is only ever given for a greater version, with an
// https package address and a signature text.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "net/http.hpp"
#include "net/url.hpp"
#include "selfupdate/updater.hpp"
#include "support.hpp"

namespace net = ridez_desktop::net;
namespace su = ridez_desktop::selfupdate;

namespace {

// The body in pieces of the sizes the input chose.
class Pieces final : public net::Body {
  public:
    Pieces(kovra_fuzz::ByteView bytes, std::size_t piece) : left_(bytes), piece_(piece) {}
    net::NetResult<std::optional<kovra_fuzz::Bytes>> chunk() override {
        if (left_.empty()) return std::optional<kovra_fuzz::Bytes>{};
        const auto take = left_.first(std::min(piece_, left_.size()));
        left_ = left_.subspan(take.size());
        return kovra_fuzz::Bytes(take.begin(), take.end());
    }

  private:
    kovra_fuzz::ByteView left_;
    std::size_t piece_;
};

class Host final : public net::Transport {
  public:
    Host(std::uint16_t status, kovra_fuzz::ByteView body, std::size_t piece)
        : status_(status), body_(body), piece_(piece) {}
    net::NetResult<net::HttpResponse> send(net::HttpRequest, std::stop_token) override {
        net::HttpResponse r;
        r.status = status_;
        r.body = std::make_unique<Pieces>(body_, piece_);
        return r;
    }

  private:
    std::uint16_t status_;
    kovra_fuzz::ByteView body_;
    std::size_t piece_;
};

constexpr const char* running[] = {"1.0.0", "0.9.12", "2.0.0-beta.2", "1.0.0-rc.1+build.5",
                                   "10.20.30"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    const std::uint8_t choice = in.byte();
    const std::uint16_t status = choice & 0x80 ? 200 + in.byte() % 110 : 200;
    const std::size_t piece = 1 + in.u16();
    su::Config config;
    config.endpoint = "https://updates.example/latest.json";
    config.public_key = "";
    config.current_version = running[choice % std::size(running)];
    config.target = choice & 0x40 ? "linux-aarch64" : std::string(su::linux_target);
    config.transport = std::make_shared<Host>(status, in.rest(), piece);
    auto updater = su::Updater::make(config, 1000);
    if (!updater) std::abort();
    auto checked = updater->check();
    if (!checked || !*checked) return 0;
    const su::Record& record = **checked;
    const auto newer = su::compare_versions(record.version, config.current_version);
    if (!newer || *newer <= 0) std::abort();
    const auto origin = net::origin_of(record.url);
    if (!origin || origin->scheme != "https") std::abort();
    return 0;
}
