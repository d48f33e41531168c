// A transport that answers from a script and records what was sent.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "net/http.hpp"

namespace ridez_desktop::testing {

using net::Bytes;
using net::NetError;
using net::NetResult;

// A body given as pieces; `fail_after` makes the read fail once they are used up.
class ScriptedBody final : public net::Body {
  public:
    // Copied into a deque because `chunk` takes pieces off the front.
    explicit ScriptedBody(std::vector<Bytes> pieces, bool fail_after = false)
        : pieces_(pieces.begin(), pieces.end()), fail_after_(fail_after) {}
    NetResult<std::optional<Bytes>> chunk() override {
        // The end or the failure comes only after the last piece, and again on each further call.
        // An empty piece is still handed out as a piece; only an empty optional means the end.
        if (pieces_.empty()) {
            if (fail_after_) return std::unexpected(NetError::Failed);
            return std::optional<Bytes>{};
        }
        Bytes piece = std::move(pieces_.front());
        pieces_.pop_front();
        return std::optional<Bytes>(std::move(piece));
    }

  private:
    std::deque<Bytes> pieces_;
    bool fail_after_;
};

// A plain, copyable description of a response; `respond` makes the real one, with a body that can
// be read once.
struct Answer {
    std::uint16_t status = 200;
    net::Headers headers;
    std::vector<Bytes> pieces;
    bool body_fails = false;

    static Answer of(std::uint16_t status, std::string_view body = {}) {
        Answer a;
        a.status = status;
        // Without text there are no pieces, so the first read already gives the end.
        if (!body.empty()) a.pieces.push_back(Bytes(body.begin(), body.end()));
        return a;
    }
    // Works on temporaries, as in Answer::of(200).header("a", "b"). The result refers to that
    // temporary, so store it as an `Answer`, not as a reference.
    Answer&& header(std::string name, std::string value) && {
        headers.emplace_back(std::move(name), std::move(value));
        return std::move(*this);
    }
};

inline net::HttpResponse respond(Answer a) {
    net::HttpResponse r;
    r.status = a.status;
    r.headers = std::move(a.headers);
    r.body = std::make_unique<ScriptedBody>(std::move(a.pieces), a.body_fails);
    return r;
}

// Answers requests in order from the script; a `NetError` step fails the send.
// An exhausted script fails every further send.
class ScriptedTransport final : public net::Transport {
  public:
    using Step = std::variant<Answer, NetError,
                              std::function<NetResult<net::HttpResponse>(const net::HttpRequest&)>>;

    void push(Step step) {
        std::lock_guard lock(mutex_);
        script_.push_back(std::move(step));
    }

    using net::Transport::send;
    NetResult<net::HttpResponse> send(net::HttpRequest request, std::stop_token) override {
        std::unique_lock lock(mutex_);
        // Recorded before the script is looked at, so sends that fail count too. Copied, as a
        // function step still needs the request.
        sent_.push_back(request);
        if (script_.empty()) return std::unexpected(NetError::Failed);
        Step step = std::move(script_.front());
        script_.pop_front();
        // Released before the step runs, so a function step may push more steps or call `sent()`
        // without deadlock.
        lock.unlock();
        if (auto* e = std::get_if<NetError>(&step)) return std::unexpected(*e);
        // Picks the function by its place in `Step`, so the order of the alternatives matters.
        if (auto* f = std::get_if<2>(&step)) return (*f)(request);
        return respond(std::move(std::get<Answer>(step)));
    }

    std::vector<net::HttpRequest> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return sent_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::deque<Step> script_;
    std::vector<net::HttpRequest> sent_;
};

inline std::optional<std::string> header_of(const net::HttpRequest& r, std::string_view name) {
    // Names match whatever their case, and the first match wins when a header is repeated.
    for (const auto& [n, v] : r.headers) {
        if (net::lower_ascii(n) == net::lower_ascii(name)) return v;
    }
    return std::nullopt;
}

inline std::string text(net::ByteView b) {
    return std::string(b.begin(), b.end());
}

}  // namespace ridez_desktop::testing
