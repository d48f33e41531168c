// Owning buffers for secret bytes: every byte they ever held is wiped when
// they let go of it (on destruction and on every reallocation).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bytes.hpp"

namespace kovra_ridez_core {

void wipe(void* p, std::size_t n);

template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        wipe(p, n * sizeof(T));  // n is the whole capacity
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const noexcept {
        return true;
    }
};

// A growable secret buffer (plain text of sealed records, passwords, seeds).
using SecretBytes = std::vector<std::uint8_t, WipingAllocator<std::uint8_t>>;

inline SecretBytes secret_copy(ByteView b) {
    return SecretBytes(b.begin(), b.end());
}

// A fixed-size secret: keys (N = 32), seeds, shared secrets.
template <std::size_t N>
class SecretArray {
  public:
    static constexpr std::size_t size_bytes = N;

    SecretArray() noexcept = default;
    explicit SecretArray(ByteView b) noexcept {
        for (std::size_t i = 0; i < N && i < b.size(); ++i) bytes_[i] = b[i];
    }
    SecretArray(const SecretArray&) = default;
    SecretArray& operator=(const SecretArray&) = default;
    ~SecretArray() { wipe(bytes_.data(), N); }

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    static constexpr std::size_t size() noexcept { return N; }
    std::span<std::uint8_t, N> span() noexcept { return std::span<std::uint8_t, N>(bytes_); }
    std::span<const std::uint8_t, N> span() const noexcept {
        return std::span<const std::uint8_t, N>(bytes_);
    }
    ByteView view() const noexcept { return ByteView(bytes_.data(), N); }
    std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }

    // Constant time.
    friend bool operator==(const SecretArray& a, const SecretArray& b) noexcept {
        return equal_ct(a.view(), b.view());
    }

  private:
    std::array<std::uint8_t, N> bytes_{};
};

// A 32-byte secret key.
using Key = SecretArray<32>;

}  // namespace kovra_ridez_core
