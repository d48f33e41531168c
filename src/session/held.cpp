// The change permit and the held changes behind it: a change is sent only when
// nothing older waits, and the held ones go out in the order they were made.
#include "session/session.hpp"

namespace ridez_desktop::session {

namespace core = kovra_ridez_core;
using api::ApiError;
using changes::ChangeError;
using changes::ChangeResult;
using changes::Submitted;

namespace {

// Why a held change is given up, or none when the replay must stop and keep
// it (and every later one) for the next replay.
std::optional<std::string> given_up(const ApiError& error) {
    if (error.is<ApiError::Core>()) return "refused";
    const auto* http = error.as<ApiError::Http>();
    if (!http) return std::nullopt;
    const auto status = http->status;
    // 408 and 429 pass with time, 401 and 403 with a fresh sign-in or step-up.
    if (status >= 500 || status == 401 || status == 403 || status == 408 || status == 429)
        return std::nullopt;
    if (http->code) return *http->code;
    return std::to_string(status);
}

}  // namespace

ApiResult<lanes::TicketLock::Guard> RidezSession::begin() {
    auto permit = change_lock_.lock();
    if (!permit) return std::unexpected(lock_broken());
    if (pending_count() == 0) return std::move(*permit);
    auto replay = replay_held();
    // Its drops reach the page through the session's dropped list.
    if (!replay && replay.error().is<ApiError::SessionGone>())
        return std::unexpected(std::move(replay.error()));
    return std::move(*permit);
}

ChangeResult<Submitted> RidezSession::submit_held(std::optional<std::string> name, Pending change) {
    const auto hold = [&](Pending held) -> ChangeResult<Submitted> {
        if (auto queued = enqueue(std::move(held), std::move(name)); !queued)
            return std::unexpected(std::move(queued.error()));
        return Submitted::queued();
    };
    if (pending_count() > 0) return hold(std::move(change));
    Pending kept = change;
    auto sent = send_tracked(std::move(change), [](const Pending&) {});
    if (!sent) {
        if (sent.error().is<ApiError::Network>()) return hold(std::move(kept));
        return std::unexpected(ChangeError(std::move(sent.error())));
    }
    if (*sent) return Submitted::dropped((*sent)->code);
    return Submitted::done();
}

ApiResult<changes::Replay> RidezSession::replay_held(std::stop_token stop) {
    auto rows = with_index([](index::Index& index) { return index.pending; });
    if (!rows) return std::unexpected(std::move(rows.error()));

    changes::Replay replay;
    for (const auto& row : *rows) {
        std::optional<std::string> reason;
        if (auto change = Pending::from_bytes(row.change); !change) {
            reason = "unreadable";
        } else {
            const auto seq = row.seq;
            // A row that stays held after a rewrite holds the rewritten change.
            auto keep_rewrite = [&](const Pending& rewritten) {
                auto bytes = rewritten.to_bytes();
                if (!bytes) return;
                (void)with_index([&](index::Index& index) {
                    index.replace_pending(seq, std::move(*bytes));
                    (void)index.persist();
                });
            };
            auto sent = send_tracked(std::move(*change), keep_rewrite, stop);
            if (sent) {
                if (*sent) reason = (*sent)->code;
            } else {
                if (sent.error().is<ApiError::SessionGone>())
                    return std::unexpected(std::move(sent.error()));
                reason = given_up(sent.error());
                if (!reason) break;  // this row and the later ones wait, in order
            }
        }

        struct Settled {
            std::string name;
            std::optional<std::string> write_error;
        };
        auto settled = with_index([&](index::Index& index) -> Settled {
            // A new folder is named as it was held, never by a look-up.
            Settled s{row.name.value_or(""), std::nullopt};
            if (row.kind != changes::ChangeKind::CreateFolder)
                if (auto node = index.local(row.node)) s.name = node->metadata.name;
            index.remove_pending(row.seq);
            if (auto persisted = index.persist(); !persisted)
                s.write_error = std::move(persisted.error());
            return s;
        });
        if (!settled) return std::unexpected(std::move(settled.error()));

        if (!reason) {
            ++replay.sent;
        } else {
            // The row is out of the list even when the write failed, so its
            // drop is told all the same.
            changes::DroppedChange dropped{row.kind, std::move(settled->name), std::move(*reason)};
            if (auto list = dropped_changes_.lock()) (*list)->push_back(dropped);
            replay.dropped.push_back(std::move(dropped));
        }
        if (settled->write_error)
            return std::unexpected(ApiError::message(std::move(*settled->write_error)));
    }
    replay.left = pending_count();
    return replay;
}

ApiResult<void> RidezSession::after_queue() {
    auto permit = begin();
    if (!permit) return std::unexpected(std::move(permit.error()));
    const bool waiting = pending_count() > 0;
    { auto released = std::move(*permit); }
    if (waiting) return std::unexpected(ApiError::network());
    return {};
}

}  // namespace ridez_desktop::session
