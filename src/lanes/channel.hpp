// A bounded blocking queue with close, and its two ends. The sending end may
// be copied; the channel closes when the receiving end or the last sending
// end goes away, so either side notices that the other is gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace ridez_desktop::lanes {

template <class T>
class Channel {
  public:
    explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Waits while the channel is full. False, and the value is dropped, when
    // the channel is closed or a stop is requested.
    bool send(T value, std::stop_token stop = {}) {
        std::unique_lock lock(m_);
        ++waiting_senders_;
        const bool woke =
            cv_.wait(lock, stop, [&] { return closed_ || items_.size() < capacity_; });
        --waiting_senders_;
        if (!woke || closed_) return false;
        items_.push_back(std::move(value));
        cv_.notify_all();
        return true;
    }

    // Waits while the channel is empty. Nothing once it is closed and every
    // value sent before the close has been taken, or when a stop is requested.
    std::optional<T> receive(std::stop_token stop = {}) {
        std::unique_lock lock(m_);
        if (!cv_.wait(lock, stop, [&] { return closed_ || !items_.empty(); })) return std::nullopt;
        return take(lock);
    }

    std::optional<T> try_receive() {
        std::unique_lock lock(m_);
        return take(lock);
    }

    // Refuses further sends and wakes every waiter; values already queued can
    // still be received.
    void close() {
        {
            std::lock_guard g(m_);
            closed_ = true;
        }
        cv_.notify_all();
    }

    bool closed() {
        std::lock_guard g(m_);
        return closed_;
    }

    std::size_t size() {
        std::lock_guard g(m_);
        return items_.size();
    }

    // How many senders wait for room.
    std::size_t waiting_senders() {
        std::lock_guard g(m_);
        return waiting_senders_;
    }

    // Counted sending ends; the last one to go closes the channel.
    void add_sender() {
        std::lock_guard g(m_);
        ++senders_;
    }
    void drop_sender() {
        bool last;
        {
            std::lock_guard g(m_);
            last = --senders_ == 0;
        }
        if (last) close();
    }

  private:
    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (items_.empty()) return std::nullopt;
        std::optional<T> v(std::move(items_.front()));
        items_.pop_front();
        cv_.notify_all();
        return v;
    }

    std::mutex m_;
    std::condition_variable_any cv_;
    std::deque<T> items_;
    std::size_t capacity_;
    std::size_t senders_ = 0;
    std::size_t waiting_senders_ = 0;
    bool closed_ = false;
};

template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {
        if (channel_) channel_->add_sender();
    }
    Sender(const Sender& other) : Sender(other.channel_) {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(channel_, other.channel_);
        return *this;
    }
    ~Sender() {
        if (channel_) channel_->drop_sender();
    }

    bool send(T value, std::stop_token stop = {}) {
        return channel_ && channel_->send(std::move(value), stop);
    }
    // True once the receiving end is gone (or the channel was closed).
    bool closed() const { return !channel_ || channel_->closed(); }

  private:
    std::shared_ptr<Channel<T>> channel_;
};

template <class T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            if (channel_) channel_->close();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    ~Receiver() {
        if (channel_) channel_->close();
    }

    std::optional<T> receive(std::stop_token stop = {}) {
        return channel_ ? channel_->receive(stop) : std::nullopt;
    }
    std::optional<T> try_receive() { return channel_ ? channel_->try_receive() : std::nullopt; }

  private:
    std::shared_ptr<Channel<T>> channel_;
};

// A channel with room for `capacity` values, as its two ends.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
    auto ch = std::make_shared<Channel<T>>(capacity);
    return {Sender<T>(ch), Receiver<T>(ch)};
}

}  // namespace ridez_desktop::lanes
