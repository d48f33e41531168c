// The live loop of a signed-in account: it catches up the change feed,
// publishes what the account must have on the server, then follows the
// server's event stream and reacts to each event in order. Its reactions
// also serve the held-change replay and the device commands.
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "events/events.hpp"
#include "lanes/channel.hpp"
#include "shell/app.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace kovra_ridez::shell::live {

using Session = std::shared_ptr<ridez_desktop::session::RidezSession>;
using ridez_desktop::events::RidezEvent;

inline constexpr std::size_t channel_capacity = 32;

// Spawns `run` and keeps it in the `Shell`.
void start(const std::shared_ptr<AppHandle>& app, Session session);

// The whole loop: start steps, the event stream task (kept in the `Shell`),
// then `follow`. Ends when the stream ends, the sign-in is gone or a stop is
// requested. `caught_up` is given its value once the first catch-up ended.
void run(std::shared_ptr<AppHandle> app, Session session, std::stop_token stop,
         std::promise<void>* caught_up = nullptr);

// Handles the events in the order received until the channel is closed and
// empty, the sign-in is gone or a stop is requested.
void follow(const std::shared_ptr<AppHandle>& app, const Session& session,
            ridez_desktop::lanes::Receiver<RidezEvent>& events, std::stop_token stop);

// One event's reaction; false when the loop must end (the sign-in is gone or
// a stop was requested).
bool react(const std::shared_ptr<AppHandle>& app, const Session& session, const RidezEvent& event,
           std::stop_token stop = {});

// Catches up the change feed and says how it went ("sync", "tree"). A stop
// request ends its requests; once stopped it shows and writes nothing.
void sync(const std::shared_ptr<AppHandle>& app, const Session& session, std::stop_token stop = {});

// Checks this computer's place on the device list; turns to "removed" when
// it is gone. Listed: true; removed: false; the check failed (a "sync" error
// is shown) or was stopped: none.
std::optional<bool> check_devices(const std::shared_ptr<AppHandle>& app, const Session& session,
                                  std::stop_token stop = {});

// Sets the removed phase, shows it, stops the background work and, once the
// stopped tasks have ended, forgets what this computer kept for the account.
// Does not wait: the stop and the forgetting run on a thread of their own,
// so that a kept task (the live loop) may call it. The future is ready once
// everything is forgotten. One removal runs at a time: a call while the same
// session's removal runs shares its end, and one for another session starts
// after it.
std::shared_future<void> removed(const std::shared_ptr<AppHandle>& app, const Session& session);

// Deletes the stored sign-in, sets the signed-out phase, shows it with
// `message` and stops the background work. Once it returns, the live loop
// of the session it ended writes the index no more.
void signed_out(const std::shared_ptr<AppHandle>& app, std::string message);

// Catches up the share list (from its start with `reset`) and the shared
// folders, rebuilds the notify directory and tells the page: "shares", then
// one "share-tree" per folder that changed. A failed list refresh shows
// nothing. A stop keeps the old directory.
void shares(const std::shared_ptr<AppHandle>& app, const Session& session, bool reset,
            std::stop_token stop = {});

// Refreshes the family and, when that worked, rebuilds the notify directory
// and tells the page: "family" with the notices gathered meanwhile. A failed
// refresh shows nothing. A stop keeps the old directory.
void family(const std::shared_ptr<AppHandle>& app, const Session& session,
            std::stop_token stop = {});

// The recovery copy waiting in the keychain goes to the server; the index
// notes it once the server holds it.
void send_recovery_wrap(ridez_desktop::session::RidezSession& session, std::stop_token stop = {});

}  // namespace kovra_ridez::shell::live
