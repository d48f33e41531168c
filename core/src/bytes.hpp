// Byte strings, identifiers and big-endian helpers shared by every format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kovra_ridez_core {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// 16-byte identifier of accounts, nodes, versions, shares and uploads.
using Id = std::array<std::uint8_t, 16>;
inline constexpr Id zero_id{};

// For hash maps keyed by identifier. Ids are random, so their two halves
// folded together hash as well as any mix of all 16 bytes, at a fraction of
// the cost. The second half is scrambled first (an odd multiply, then its
// high half folded down; both undo-able), so that made-up ids differing in
// one byte of either half never meet.
struct IdHash {
    std::size_t operator()(const Id& id) const noexcept {
        std::uint64_t first = 0;
        std::uint64_t second = 0;
        std::memcpy(&first, id.data(), sizeof first);
        std::memcpy(&second, id.data() + sizeof first, sizeof second);
        second *= 0x9E3779B97F4A7C15ull;
        second ^= second >> 32;
        return static_cast<std::size_t>(first ^ second);
    }
};

inline bool is_zero(ByteView b) {
    std::uint8_t acc = 0;
    for (auto x : b) acc |= x;
    return acc == 0;
}

inline ByteView view(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline Bytes to_bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Grows by resize and copy: g++ 12 at -O3 takes vector::insert's growth for
// an overflow of the old buffer.
inline void append(Bytes& out, ByteView b) {
    if (b.empty()) return;
    const std::size_t at = out.size();
    out.resize(at + b.size());
    std::memcpy(out.data() + at, b.data(), b.size());
}
inline void append(Bytes& out, std::string_view s) {
    append(out, view(s));
}

// The parts one after another, in one allocation.
inline Bytes concat(std::initializer_list<ByteView> parts) {
    std::size_t size = 0;
    for (auto p : parts) size += p.size();
    Bytes out;
    out.reserve(size);
    for (auto p : parts) append(out, p);
    return out;
}

inline void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_u32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
inline void put_u64(Bytes& out, std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}
inline std::uint16_t get_u16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline std::uint32_t get_u32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
inline std::uint64_t get_u64(const std::uint8_t* p) {
    return (std::uint64_t{get_u32(p)} << 32) | get_u32(p + 4);
}

// Lower-case hex, for tests, the harness and diagnostics that hold no secret.
std::string to_hex(ByteView b);
std::optional<Bytes> from_hex(std::string_view s);

// Copies exactly N bytes; the caller has checked the length.
template <std::size_t N>
std::array<std::uint8_t, N> take(ByteView b) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = b[i];
    return out;
}

// Constant-time equality of two byte strings (lengths are not secret).
bool equal_ct(ByteView a, ByteView b);

}  // namespace kovra_ridez_core
