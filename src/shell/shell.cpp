/*
 * Runs the background tasks of the signed-in account and ends them, beside the token tables for
 * media, thumbnails and dropped files. A kept task raises a flag when it is done; later calls
 * collect it by that flag, and `stop_background` stops the rest and empties the account's state.
 * Engine tasks let go there stay listed until `engines_ended` has waited for them, which has to
 * come before their files are opened again. Objects taken out of a member are moved to a local
 * under its mutex and released after it, so their destructors do not run under the lock.
 */
#include "shell/shell.hpp"

#include <sodium.h>

#include <array>

#include "b64/b64.hpp"
#include "backup/engine.hpp"
#include "icloud/mover.hpp"
#include "pairing/pair.hpp"
#include "share/tree.hpp"
#include "shell/folder/registry.hpp"

namespace kovra_ridez::shell {

void PhotoState::add_media(std::string token, std::filesystem::path path) {
    std::lock_guard g(m_);
    media_.insert_or_assign(std::move(token), std::move(path));
}

std::optional<std::filesystem::path> PhotoState::media_path(std::string_view token) const {
    std::lock_guard g(m_);
    auto it = media_.find(token);
    if (it == media_.end()) return std::nullopt;
    return it->second;
}

// Search and insertion share one lock, so two simultaneous asks for a photo get the same token.
// Both maps are filled together, one per direction. The family flag is part of the key: the same
// id inside and outside the album has two tokens.
std::string PhotoState::thumb_token(const ThumbItem& item) {
    std::lock_guard g(m_);
    if (auto it = thumb_tokens_.find(item); it != thumb_tokens_.end()) return it->second;
    std::array<std::uint8_t, 32> fresh{};
    randombytes_buf(fresh.data(), fresh.size());
    std::string token = "t-" + ridez_desktop::b64::hex(fresh);
    thumb_tokens_.emplace(item, token);
    thumbs_.emplace(token, item);
    return token;
}

std::optional<PhotoState::ThumbItem> PhotoState::thumb_item(std::string_view token) const {
    std::lock_guard g(m_);
    auto it = thumbs_.find(token);
    if (it == thumbs_.end()) return std::nullopt;
    return it->second;
}

std::shared_ptr<ridez_desktop::share::MemberTree> PhotoState::family_tree() const {
    std::lock_guard g(family_m_);
    return family_;
}

void PhotoState::set_family_tree(std::shared_ptr<ridez_desktop::share::MemberTree> tree) {
    std::shared_ptr<ridez_desktop::share::MemberTree> old;
    {
        std::lock_guard g(family_m_);
        old = std::exchange(family_, std::move(tree));
    }
    // The old tree goes outside the lock.
}

// The two mutexes are taken one after the other, never nested. The media counter is not reset, so
// its numbers go on rising after a clear.
void PhotoState::clear() {
    set_family_tree(nullptr);
    {
        std::lock_guard g(m_);
        media_.clear();
        thumb_tokens_.clear();
        thumbs_.clear();
    }
    previews.clear();
}

Shell::Shell(std::shared_ptr<const ridez_desktop::setup::Env> env)
    : env(std::move(env)), folders(std::make_shared<folder::Slot>()) {}

void Shell::change_phase(Phase next) {
    phase = std::move(next);
    drop_approval();
}

void Shell::drop_approval() {
    std::shared_ptr<ridez_desktop::pairing::Incoming> dropped;
    {
        std::lock_guard g(approval_m);
        dropped.swap(approval);
    }
    // The request's session goes outside the lock.
}

namespace {

// Destroying a joinable jthread joins it; detaching first spares the caller that.
void let_go_ended(std::vector<std::jthread>& ended) {
    // Each has left its task and only ends its thread: nothing to wait for.
    for (auto& t : ended)
        if (t.joinable()) t.detach();
}

std::jthread start_kept(Shell::Task task, const std::shared_ptr<std::atomic<bool>>& ended) {
    return std::jthread([task = std::move(task), ended](std::stop_token stop) mutable {
        {
            // What the task holds goes before it counts as ended.
            auto run = std::move(task);
            run(stop);
        }
        // The release store pairs with the acquire reads in `take_ended` and `engines_ended`:
        // whoever sees true also sees all that the task wrote. The flag is shared, so it outlives
        // the Kept entry of a detached thread.
        ended->store(true, std::memory_order_release);
        ended->notify_all();
    });
}

}  // namespace

std::vector<std::jthread> Shell::take_ended() {
    std::vector<std::jthread> out;
    std::erase_if(tasks_, [&](Kept& k) {
        // An entry without a flag is never collected here; it stays until `stop_background`.
        if (!k.ended || !k.ended->load(std::memory_order_acquire)) return false;
        out.push_back(std::move(k.thread));
        return true;
    });
    return out;
}

void Shell::keep(Task task, Kind kind) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::jthread> gone;
    {
        std::lock_guard g(tasks_m_);
        gone = take_ended();
        // The thread starts under the lock, so `stop_background` cannot run between its start and
        // its entry in the list.
        tasks_.push_back(Kept{start_kept(std::move(task), ended), ended, kind});
    }
    let_go_ended(gone);
}

void Shell::keep(Task task, std::stop_token owner, Kind kind) {
    std::vector<std::jthread> gone;
    {
        std::lock_guard g(tasks_m_);
        gone = take_ended();
        // `stop_background` requests stops under this same lock, so the owner's state cannot
        // change between this check and the insertion. A task that is not started is simply
        // destroyed when the call returns.
        if (!owner.stop_requested()) {
            auto ended = std::make_shared<std::atomic<bool>>(false);
            tasks_.push_back(Kept{start_kept(std::move(task), ended), ended, kind});
        }
    }
    let_go_ended(gone);
}

void Shell::keep(std::jthread task) {
    std::vector<std::jthread> gone;
    {
        std::lock_guard g(tasks_m_);
        gone = take_ended();
        tasks_.push_back(Kept{std::move(task), nullptr});
    }
    let_go_ended(gone);
}

void Shell::stop_background(std::vector<std::jthread>* stopped) {
    std::vector<Kept> tasks;
    {
        // Stopped under the lock, so a task that a stopping one starts
        // meanwhile lands either in this list or with its owner stopped.
        std::lock_guard g(tasks_m_);
        tasks.swap(tasks_);
        for (auto& t : tasks) t.thread.request_stop();
        if (!stopped) {
            // An engine task may still write its files: the next ready step
            // waits for its end.
            std::erase_if(stopping_, [](const Stopping& s) {
                return s.ended->load(std::memory_order_acquire);
            });
            // The thread ids are noted before the loop below detaches the threads; afterwards
            // get_id would no longer name them.
            for (const auto& t : tasks)
                if (t.kind == Kind::engine && t.ended)
                    stopping_.push_back({t.thread.get_id(), t.ended});
        }
    }
    for (auto& t : tasks) {
        if (stopped) {
            stopped->push_back(std::move(t.thread));
            continue;
        }
        // Never waits: the task owns what it needs and ends on its own.
        if (t.thread.joinable()) t.thread.detach();
    }
    // Every watch loop stops with the sign-in it belongs to.
    folder::clear(*this, stopped);
    sending = false;
    replaying = false;
    waiting = false;
    {
        std::lock_guard g(upload_queue_m);
        upload_queue.reset();
    }
    photos.clear();
    std::shared_ptr<ridez_desktop::backup::Backup> backup_out;
    {
        std::lock_guard g(backup_m);
        // Swapped out under the lock but saved after it, so others who need the mutex do not wait
        // for the write.
        backup_out.swap(backup);
    }
    // Items settled since the last twentieth are written now.
    if (backup_out) backup_out->persist();
    std::shared_ptr<ridez_desktop::icloud::Mover> mover_out;
    {
        std::lock_guard g(mover_m);
        mover_out.swap(mover);
    }
    // Its loop may have copied files since the plan was last written.
    if (mover_out) mover_out->persist();
}

void Shell::engines_ended() {
    std::vector<Stopping> waiting;
    {
        std::lock_guard g(tasks_m_);
        // The list is taken out so that the wait happens without the lock. An engine task that
        // calls `keep` on its way out needs that lock and could otherwise never end.
        waiting.swap(stopping_);
    }
    // A task's flag rises only after it returns, so waiting for the own thread would never finish.
    // A flag already true lets the wait return at once.
    for (const auto& s : waiting)
        if (s.thread != std::this_thread::get_id()) s.ended->wait(false, std::memory_order_acquire);
}

void Shell::put_dropped(std::uint64_t token, std::vector<std::filesystem::path> paths) {
    std::lock_guard g(dropped_m_);
    dropped_.insert_or_assign(token, std::move(paths));
}

std::vector<std::filesystem::path> Shell::take_dropped(std::uint64_t token) {
    std::lock_guard g(dropped_m_);
    auto node = dropped_.extract(token);
    return node ? std::move(node.mapped()) : std::vector<std::filesystem::path>{};
}

std::size_t Shell::kept() {
    std::vector<std::jthread> gone;
    std::size_t n = 0;
    {
        std::lock_guard g(tasks_m_);
        gone = take_ended();
        // Counted after the ended ones are removed: five entries with two ended give 3.
        n = tasks_.size();
    }
    let_go_ended(gone);
    return n;
}

void Shell::follow_up(std::move_only_function<void()> task) {
    auto following = following_;
    {
        std::lock_guard g(following->m);
        // Counted before the thread exists, so `follow_ups_done` called right afterwards cannot
        // miss it. The thread holds its own reference to the counter and does not touch the Shell.
        ++following->running;
    }
    std::thread([following, task = std::move(task)]() mutable {
        task();
        // What the task held goes before the count does.
        task = nullptr;
        std::lock_guard g(following->m);
        --following->running;
        following->cv.notify_all();
    }).detach();
}

bool Shell::follow_ups_done(std::uint64_t deadline_ms, ridez_desktop::lanes::Clock& clock) {
    auto& following = *following_;
    std::unique_lock lock(following.m);
    return clock.wait_until(lock, following.cv, deadline_ms, {},
                            [&] { return following.running == 0; });
}

}  // namespace kovra_ridez::shell
