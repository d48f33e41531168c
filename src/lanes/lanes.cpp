/*
 * Hands out claims on keys and shares of disk space, both as movable handles whose destructors
 * give back what they hold. Each handle shares ownership of the state it came from, so it can
 * still give back after the `Claims` or `Room` object is gone. Both waits follow one loop: read
 * the notifier's epoch, look at the state under the mutex, then sleep until that epoch changes.
 * Giving back therefore changes the state first and notifies afterwards.
 */
#include "lanes/lanes.hpp"

#include <algorithm>

namespace ridez_desktop::lanes {

// ---- Claims ------------------------------------------------------------------

struct Claim::Shared {
    std::mutex m;
    std::set<ClaimKey> held;
    Notifier given_back;
};

Claim::Claim(std::shared_ptr<Shared> shared, const ClaimKey& key)
    : shared_(std::move(shared)), key_(key) {}

Claim::Claim(Claim&& other) noexcept : shared_(std::move(other.shared_)), key_(other.key_) {}

Claim& Claim::operator=(Claim&& other) noexcept {
    if (this != &other) {
        // The old key goes back first; overwriting `shared_` and `key_` before that would leave it
        // in `held` with no claim to erase it.
        release();
        shared_ = std::move(other.shared_);
        key_ = other.key_;
    }
    return *this;
}

Claim::~Claim() {
    release();
}

void Claim::release() {
    // Null after a move or an earlier release, so a handle gives its key back only once.
    if (!shared_) return;
    {
        std::lock_guard g(shared_->m);
        shared_->held.erase(key_);
    }
    shared_->given_back.notify_all();
    shared_.reset();
}

Claims::Claims() : shared_(std::make_shared<Claim::Shared>()) {}

std::optional<Claim> Claims::claim(const ClaimKey& key, std::stop_token stop) {
    for (;;) {
        // Taken before looking, so a give-back in between still wakes us.
        auto seen = shared_->given_back.epoch();
        {
            std::lock_guard g(shared_->m);
            // The insert both tests and takes the key, so two claimers cannot both find it free.
            if (shared_->held.insert(key).second) return Claim(shared_, key);
        }
        if (!shared_->given_back.wait(seen, stop)) return std::nullopt;
    }
}

std::size_t Claims::waiting() {
    return shared_->given_back.waiting();
}

// ---- Room ----------------------------------------------------------------------

struct Promise::Shared {
    mutable std::mutex m;
    std::uint64_t promised = 0;
    Notifier given_back;
};

Promise::Promise(std::shared_ptr<Shared> shared, std::uint64_t amount)
    : shared_(std::move(shared)), amount_(amount) {}

Promise::Promise(Promise&& other) noexcept
    : shared_(std::move(other.shared_)), amount_(other.amount_) {}

Promise& Promise::operator=(Promise&& other) noexcept {
    if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
        amount_ = other.amount_;
    }
    return *this;
}

Promise::~Promise() {
    release();
}

void Promise::release() {
    if (!shared_) return;
    {
        std::lock_guard g(shared_->m);
        shared_->promised -= std::min(shared_->promised, amount_);
    }
    shared_->given_back.notify_all();
    shared_.reset();
}

Room::Room() : shared_(std::make_shared<Promise::Shared>()) {}

std::optional<Promise> Room::promise(std::uint64_t amount, std::uint64_t floor,
                                     const Measure& free_space, std::stop_token stop) {
    for (;;) {
        auto seen = shared_->given_back.epoch();
        // Measured outside the lock: it asks the file system.
        std::optional<std::uint64_t> free = free_space();
        {
            std::lock_guard g(shared_->m);
            std::uint64_t out = shared_->promised;
            bool fits = true;
            if (free) {
                // With 100 free, 30 promised and a floor of 20, 70 are left: an amount of 50 fits
                // exactly, 51 does not.
                std::uint64_t left = *free > out ? *free - out : 0;
                // Compared without wrapping: with a floor of 0 an amount larger
                // than the space left must not fit either.
                fits = left >= amount && left - amount >= floor;
            }
            if (fits) {
                // Capped, since a wrapped sum would make a huge total look small.
                shared_->promised = out > UINT64_MAX - amount ? UINT64_MAX : out + amount;
                return Promise(shared_, amount);
            }
            // With nothing promised, no give-back is due that could end the wait.
            if (out == 0) return std::nullopt;
        }
        if (!shared_->given_back.wait(seen, stop)) return std::nullopt;
    }
}

std::uint64_t Room::promised() const {
    std::lock_guard g(shared_->m);
    return shared_->promised;
}

std::size_t Room::waiting() {
    return shared_->given_back.waiting();
}

}  // namespace ridez_desktop::lanes
