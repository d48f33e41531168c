// What the page shows for one sync pair: its state, the error of the last
// settle, problems of single items, conflicts and held deletions waiting for
// the user, cloud progress, lack of room and when it last settled.
//
// The engine keeps one status behind a lock (`StatusCell`) and changes it only
// through the cell's setters. The status is a template over the guard's
// record of a held batch, which only needs `to_json()`.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/strict.hpp"
#include "lanes/guarded.hpp"
#include "syncfolder/pass.hpp"

namespace ridez_desktop::syncfolder {

enum class PairState : std::uint8_t { Off, Idle, Syncing, Paused, Error };

// "off", "idle", "syncing", "paused" or "error".
std::string_view state_text(PairState state);

// A problem of one item, in the user's language.
struct Issue {
    std::string path;
    std::string message;

    // {"path", "message"}.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const Issue&, const Issue&) = default;
};

// Cloud-only files brought down so far in this pass, of `total`.
struct Fetching {
    std::uint64_t done = 0;
    std::uint64_t total = 0;

    // {"done", "total"}.
    nlohmann::ordered_json to_json() const;
    friend bool operator==(const Fetching&, const Fetching&) = default;
};

// One issue per entry, in the map's order (path bytes).
std::vector<Issue> issues_of(const Issues& issues);

// Whether an issue's text is the low-space text of the current language.
bool short_of_room(const Issues& issues);

template <class Held>
struct BasicStatus {
    PairState state = PairState::Off;
    std::optional<std::string> message;
    std::uint64_t waiting = 0;
    std::vector<Issue> issues;
    std::vector<Held> held;
    std::vector<Conflict> conflicts;
    std::optional<Fetching> fetching;
    bool short_of_room = false;
    std::optional<std::int64_t> last_ms;

    // The status of a new engine ("paused" or "off"), everything else empty;
    // with paused false also the reset status.
    static BasicStatus first(bool paused) {
        BasicStatus s;
        s.state = paused ? PairState::Paused : PairState::Off;
        return s;
    }

    // The nine keys "state", "message", "waiting", "issues", "held",
    // "conflicts", "fetching", "shortOfRoom", "lastMs", always all present,
    // null for an absent message, fetching or lastMs.
    // The JSON types are named through `Held` (`json::Late`), so only a file
    // that writes a status needs the whole library.
    typename json::Late<Held>::ordered to_json() const {
        using Json = typename json::Late<Held>::ordered;
        using Late = json::Late<Held>;
        Json o;
        o["state"] = std::string(state_text(state));
        o["message"] = message ? Json(*message) : nullptr;
        o["waiting"] = waiting;
        o["issues"] = Json::array();
        for (const Issue& i : issues) o["issues"].push_back(Late::pass(i).to_json());
        o["held"] = Json::array();
        for (const Held& h : held) o["held"].push_back(h.to_json());
        o["conflicts"] = Json::array();
        for (const Conflict& c : conflicts) o["conflicts"].push_back(Late::pass(c).to_json());
        o["fetching"] = fetching ? Late::pass(*fetching).to_json() : nullptr;
        o["shortOfRoom"] = short_of_room;
        o["lastMs"] = last_ms ? Json(*last_ms) : nullptr;
        return o;
    }

    friend bool operator==(const BasicStatus&, const BasicStatus&) = default;
};

// How a settle ended, with what the engine holds at that moment.
template <class Held>
struct SettleEnd {
    // The user's text of the error that ended the last pass; none on success.
    std::optional<std::string> error;
    bool resume = false;  // the run state keeps a resume point
    std::uint64_t waiting = 0;
    std::vector<Held> held;  // empty when the guard could not be read
    std::vector<Conflict> conflicts;
    std::int64_t now_ms = 0;  // the connection's clock
};

// The end-of-settle status: every field from the issues of the settle's
// passes and `end`; success without a resume point is "idle" at now_ms,
// with one "syncing"; an error is "error" with its text. lastMs moves only
// on "idle".
template <class Held>
void settle_into(BasicStatus<Held>& status, const Issues& issues, SettleEnd<Held> end) {
    status.issues = issues_of(issues);
    status.waiting = end.waiting;
    status.held = std::move(end.held);
    status.conflicts = std::move(end.conflicts);
    status.fetching.reset();
    status.short_of_room = short_of_room(issues);
    if (end.error) {
        status.state = PairState::Error;
        status.message = std::move(end.error);
    } else if (end.resume) {
        status.state = PairState::Syncing;
        status.message.reset();
    } else {
        status.state = PairState::Idle;
        status.message.reset();
        status.last_ms = end.now_ms;
    }
}

// A pair's status behind its lock. A holder that failed part-way breaks the
// lock for good: readers then get the "off" status and setters change
// nothing.
template <class Held>
class StatusCell {
  public:
    using Status = BasicStatus<Held>;

    explicit StatusCell(bool paused) : status_(Status::first(paused)) {}

    // A copy; the empty "off" status when the lock is broken.
    Status read() const {
        if (auto held = status_.lock()) return **held;
        return Status::first(false);
    }

    // "off" with everything emptied (no settings, or the pair detached).
    void reset() {
        change([](Status& s) { s = Status::first(false); });
    }
    // A settle of a paused pair.
    void paused() {
        change([](Status& s) { s.state = PairState::Paused; });
    }
    // A settle starts its passes.
    void syncing() {
        change([](Status& s) { s.state = PairState::Syncing; });
    }
    void settled(const Issues& issues, SettleEnd<Held> end) {
        change([&](Status& s) { settle_into(s, issues, std::move(end)); });
    }
    // "paused" when pausing, "idle" when resuming.
    void pause_or_resume(bool pausing) {
        change([&](Status& s) { s.state = pausing ? PairState::Paused : PairState::Idle; });
    }
    // The conflicts still waiting after an answer.
    void conflicts_answered(std::vector<Conflict> conflicts) {
        change([&](Status& s) { s.conflicts = std::move(conflicts); });
    }
    // The guard's batches after an answer.
    void deletions_decided(std::vector<Held> held) {
        change([&](Status& s) { s.held = std::move(held); });
    }
    // Release of local copies switched: no held batches, no conflicts.
    void release_switched() {
        change([](Status& s) {
            s.held.clear();
            s.conflicts.clear();
        });
    }
    void cloud_progress(std::uint64_t done, std::uint64_t total) {
        change([&](Status& s) { s.fetching = Fetching{done, total}; });
    }

  private:
    template <class F>
    void change(F&& f) {
        if (auto held = status_.lock()) f(**held);
    }

    mutable lanes::Guarded<Status> status_;
};

}  // namespace ridez_desktop::syncfolder
