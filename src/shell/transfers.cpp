#include "shell/transfers.hpp"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "notify/targets.hpp"
#include "package/transfer_error.hpp"
#include "session/session.hpp"
#include "shell/shell.hpp"
#include "stream.hpp"

namespace kovra_ridez::shell::transfers {

namespace rd = ridez_desktop;
using rd::queue::Outcome;
using rd::queue::Queued;

namespace {

// At most about ten progress records a second per entry; the last one
// (done equal to total) always goes out.
constexpr std::uint64_t progress_gap_ms = 100;

// The watch of the queue's sender: one line per queue entry.
class Panel final : public rd::queue::Watch {
  public:
    Panel(std::shared_ptr<AppHandle> app, rd::lanes::Clock& clock,
          std::shared_ptr<rd::session::RidezSession> session)
        : app_(std::move(app)), clock_(clock), session_(std::move(session)) {}

    void started(const Queued& entry) override { emit(*app_, Transfer::of(entry, "running")); }

    void progress(const Queued& entry, std::uint64_t done, std::uint64_t total) override {
        const std::uint64_t now = clock_.now_ms();
        {
            std::lock_guard g(m_);
            auto [it, fresh] = last_.try_emplace(entry.id, 0);
            if (!fresh && now - it->second < progress_gap_ms && done < total) return;
            it->second = now;
        }
        auto line = Transfer::of(entry, "running");
        line.done = plain_bytes(done);
        line.total = plain_bytes(total);
        emit(*app_, line);
    }

    void ended(const Queued& entry, const Outcome& result) override {
        {
            std::lock_guard g(m_);
            last_.erase(entry.id);
        }
        if (result) {
            auto line = Transfer::of(entry, "done");
            line.already = result->already;
            // The copy found is the one under the wanted name, not the
            // numbered name this entry would have taken.
            if (result->already && entry.wanted) line.name = *entry.wanted;
            emit(*app_, line);
            // A copy that was there already is no news to anyone.
            if (!result->already && session_)
                rd::notify::own_added(*session_, result->node, entry.folder, entry.name,
                                      rd::notify::targets::file_kind(entry.name),
                                      rd::notify::sender::Change::Added);
        } else {
            auto line =
                Transfer::of(entry, rd::queue::for_a_while(result.error()) ? "waiting" : "failed");
            line.message = rd::upload::explain(result.error());
            emit(*app_, line);
        }
        (void)app_->emit("tree", nullptr);
    }

  private:
    std::shared_ptr<AppHandle> app_;
    rd::lanes::Clock& clock_;
    std::shared_ptr<rd::session::RidezSession> session_;
    std::mutex m_;
    std::map<std::uint64_t, std::uint64_t> last_;
};

}  // namespace

nlohmann::ordered_json Transfer::to_json() const {
    nlohmann::ordered_json j;
    j["id"] = id;
    j["kind"] = kind;
    j["name"] = name;
    j["done"] = done;
    j["total"] = total;
    j["state"] = state;
    j["message"] = message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json(nullptr);
    j["saved"] = saved ? nlohmann::ordered_json(*saved) : nlohmann::ordered_json(nullptr);
    j["already"] = already;
    return j;
}

Transfer Transfer::of(const Queued& entry, std::string state) {
    Transfer t;
    t.id = "u" + std::to_string(entry.id);
    t.kind = "upload";
    t.name = entry.name;
    t.state = std::move(state);
    return t;
}

void emit(AppHandle& app, const Transfer& transfer) {
    (void)app.emit("transfer", transfer.to_json());
}

std::uint64_t plain_bytes(std::uint64_t sealed) {
    constexpr std::uint64_t whole = kovra_ridez_core::stream::sealed_chunk_size;
    // Every chunk but the last is whole, so each started chunk holds one tag.
    return sealed - kovra_ridez_core::stream::tag_size * ((sealed + whole - 1) / whole);
}

std::atomic<std::uint64_t> NEXT{1};

std::string next_id() { return "d" + std::to_string(NEXT.fetch_add(1)); }

Progress reporter(std::shared_ptr<AppHandle> app, Transfer running) {
    const auto shell = app->shell();
    if (!shell) return [](std::uint64_t, std::uint64_t) {};
    struct State {
        std::shared_ptr<AppHandle> app;
        std::shared_ptr<rd::lanes::Clock> clock;
        Transfer line;
        std::mutex m;
        std::optional<std::uint64_t> last_ms;  // none: nothing emitted yet
    };
    auto state = std::make_shared<State>();
    state->app = std::move(app);
    state->clock = shell->env->clock;
    state->line = std::move(running);
    return [state](std::uint64_t done, std::uint64_t total) {
        Transfer line;
        {
            std::lock_guard g(state->m);
            const std::uint64_t now = state->clock->now_ms();
            if (state->last_ms && now - *state->last_ms < progress_gap_ms && done < total) return;
            state->last_ms = now;
            line = state->line;
        }
        // Both ways count the sealed stream; the panel shows the file's own bytes.
        line.done = plain_bytes(done);
        line.total = plain_bytes(total);
        emit(*state->app, line);
    };
}

std::shared_ptr<rd::queue::UploadQueue> queue(
    const std::shared_ptr<AppHandle>& app,
    const std::shared_ptr<rd::session::RidezSession>& session) {
    const auto shell = app->shell();
    if (!shell) return nullptr;
    std::lock_guard g(shell->upload_queue_m);
    if (!shell->upload_queue) shell->upload_queue = rd::queue::UploadQueue::open(session);
    return shell->upload_queue;
}

namespace {

// Starts the sender unless one runs. `owner` is the kept task that starts
// it, if any: once the owner was stopped, the new sender stops at once.
void start_sender(const std::shared_ptr<AppHandle>& app,
                  std::shared_ptr<rd::queue::UploadQueue> queue, std::stop_token owner) {
    const auto shell = app->shell();
    if (!shell || !queue) return;
    if (shell->sending.exchange(true)) return;
    shell->keep([app, queue = std::move(queue)](std::stop_token stop) {
        const auto shell = app->shell();
        auto& clock = *shell->env->clock;
        Panel panel(app, clock, queue->session());
        const bool again = queue->run(panel, stop);
        if (stop.stop_requested()) return;
        shell->sending = false;
        if (!again) {
            // An entry queued while this run was ending found the flag still
            // set and started no sender of its own: it goes now.
            if (queue->next_waiting()) start_sender(app, queue, stop);
            return;
        }
        shell->keep([app, queue](std::stop_token s) {
            auto& clock = *app->shell()->env->clock;
            if (clock.sleep(retry_ms, s)) start_sender(app, queue, s);
        }, stop, Shell::Kind::engine);
    }, owner, Shell::Kind::engine);
}

}  // namespace

void send(const std::shared_ptr<AppHandle>& app, std::shared_ptr<rd::queue::UploadQueue> queue) {
    start_sender(app, std::move(queue), {});
}

}  // namespace kovra_ridez::shell::transfers
