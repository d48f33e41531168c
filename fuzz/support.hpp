// What the structured fuzz targets share: a reader that takes choices from the
// input (zero once it runs out) and a random source that counts, so sealed
// values are the same on every run of one input.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <thread>

#include "bytes.hpp"
#include "random.hpp"
#include "secret.hpp"

namespace kovra_fuzz {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;

struct Input {
    const std::uint8_t* p;
    std::size_t n;

    Input(const std::uint8_t* data, std::size_t size) : p(data), n(size) {}

    bool empty() const { return n == 0; }
    std::uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() << 8 | byte()); }
    std::uint32_t u32() { return std::uint32_t{u16()} << 16 | u16(); }
    // At most `want` bytes: fewer when the input ends first.
    ByteView bytes(std::size_t want) {
        want = std::min(want, n);
        ByteView out(p, want);
        p += want;
        n -= want;
        return out;
    }
    // A length byte, then that many bytes (at most `max`).
    ByteView sized(std::size_t max) { return bytes(std::min<std::size_t>(byte(), max)); }
    // Exactly N bytes, zero-filled past the end of the input.
    template <std::size_t N>
    std::array<std::uint8_t, N> fixed() {
        std::array<std::uint8_t, N> out{};
        const ByteView b = bytes(N);
        std::copy(b.begin(), b.end(), out.begin());
        return out;
    }
    ByteView rest() { return bytes(n); }
    std::string_view text(ByteView b) const {
        return {reinterpret_cast<const char*>(b.data()), b.size()};
    }
};

// Byte edits chosen by the input: flips, cuts, insertions. Each edit costs a
// few input bytes; at most `max_edits` are made.
inline void edit(Input& in, Bytes& value, std::size_t max_edits = 4) {
    const std::size_t count = in.byte() % (max_edits + 1);
    for (std::size_t i = 0; i < count && !in.empty(); ++i) {
        const std::uint8_t what = in.byte();
        const std::size_t at = value.empty() ? 0 : in.u16() % value.size();
        switch (what % 4) {
            case 0:
            case 1:
                if (!value.empty()) value[at] ^= static_cast<std::uint8_t>(in.byte() | 1);
                break;
            case 2:
                value.resize(at);
                break;
            default: {
                const ByteView extra = in.sized(64);
                value.insert(value.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(),
                             extra.end());
            }
        }
    }
}

// Fixed values for the targets' own keys and ids.
inline kovra_ridez_core::Id id_of(std::uint8_t n) {
    kovra_ridez_core::Id out{};
    out.fill(n);
    return out;
}
inline kovra_ridez_core::Key key_of(std::uint8_t n) {
    kovra_ridez_core::Key k;
    k.span()[0] = n;
    return k;
}

// Seals and keys need random bytes; a counter keeps every run reproducible.
struct CountingSource : kovra_ridez_core::random::Source {
    std::uint64_t next = 0;
    bool fill(std::span<std::uint8_t> out) override {
        for (auto& b : out) b = static_cast<std::uint8_t>(++next * 131);
        return true;
    }
};

// The threads of this process, counted in /proc.
inline std::size_t thread_count() {
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) return 0;
    std::size_t n = 0;
    while (const dirent* e = ::readdir(dir))
        if (e->d_name[0] != '.') ++n;
    ::closedir(dir);
    return n;
}

// Waits (at most a few seconds) until no more threads run than `before`: a
// reader that detaches its threads still holds memory when it returns, which
// a leak check at the end of the run would take for a leak.
inline void wait_for_threads(std::size_t before) {
    for (int i = 0; i < 5000 && thread_count() > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace kovra_fuzz
