#include "backup/step.hpp"

#include <system_error>

namespace ridez_desktop::backup::step {

// A failed write is dropped: the journal in memory holds the change and the
// next write stores the whole of it.
void Journaled::save(const upload::Resumable& state) {
    std::lock_guard lock(lock_);
    journal_.open.insert_or_assign(key_, state);
    (void)store_.save_journal(journal_);
}

void Journaled::progress(const kovra_ridez_core::Id& version, kovra_ridez_core::ByteView progress) {
    std::lock_guard lock(lock_);
    auto it = journal_.open.find(key_);
    if (it == journal_.open.end() || it->second.version != version) return;
    it->second.progress = kovra_ridez_core::Bytes(progress.begin(), progress.end());
    (void)store_.save_journal(journal_);
}

void Journaled::closed(const kovra_ridez_core::Id& version) {
    std::lock_guard lock(lock_);
    auto it = journal_.open.find(key_);
    if (it == journal_.open.end() || it->second.version != version) return;
    journal_.open.erase(it);
    (void)store_.save_journal(journal_);
}

Staged::Staged(Staged&& other) noexcept
    : path_(std::move(other.path_)), promise_(std::move(other.promise_)) {
    other.path_.clear();
    other.promise_.reset();
}

Staged::~Staged() {
    if (!path_.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    promise_.reset();
}

}  // namespace ridez_desktop::backup::step
