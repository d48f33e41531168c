// Placeholder hashes (the published ThumbHash format): 5 to 25 bytes that
// hold a picture's average colour, rough layout and aspect ratio, from which
// a blurred stand-in is drawn before the real thumbnail arrives. Hashes are
// checked whole before decoding, and every cosine comes from one fixed
// routine so that the bytes do not depend on the platform's maths library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"

namespace kovra_ridez_core::thumbhash {

inline constexpr std::uint32_t max_input_side = 100;
inline constexpr std::size_t min_hash = 5;
inline constexpr std::size_t max_hash = 25;
inline constexpr std::uint32_t max_decoded_side = 32;

struct Header {
    double l_dc = 0, p_dc = 0, q_dc = 0;
    double l_scale = 0, p_scale = 0, q_scale = 0;
    double a_dc = 1.0, a_scale = 0.0;
    std::size_t ac_start = 5;
    std::uint32_t lx = 0, ly = 0;  // as the header gives them, before the minimum of 3
    bool has_alpha = false;

    // `Format` for a length outside 5 to 25, a zero count field, or a length
    // that is not exactly what the header's coefficient counts need.
    static Result<Header> parse(ByteView hash);
};

struct Channel {
    double dc = 0;
    std::vector<double> ac;  // each in 0 to 1 once normalised
    double scale = 0;        // the largest |AC| before normalising

    // The cosine transform of `values` (width × height, rows top to bottom)
    // over the triangle of coefficients with cx × ny < nx × (ny − cy).
    static Channel encode(const std::vector<double>& values, std::uint32_t width,
                          std::uint32_t height, std::uint32_t nx, std::uint32_t ny);
};

// Reads AC factors four bits at a time from one running position shared by
// all channels of a hash; a nibble beyond the end reads as 0.
class Factors {
  public:
    Factors(ByteView hash, std::size_t ac_start) : hash_(hash), start_(ac_start) {}
    std::vector<double> read(std::uint32_t nx, std::uint32_t ny, double scale);

  private:
    ByteView hash_;
    std::size_t start_;
    std::size_t index_ = 0;
};

struct Decoded {
    Bytes rgba;  // 8-bit RGBA, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;
};

// `Format` for a side outside 1 to 100 or an `rgba` that is not exactly
// width × height × 4 bytes.
Result<Bytes> encode(std::uint32_t width, std::uint32_t height, ByteView rgba);
// A picture of at most 32 × 32 pixels; `Format` for a hash `Header::parse` refuses.
Result<Decoded> decode(ByteView hash);
// Each component in 0 to 1; `Format` for a hash `Header::parse` refuses.
Result<Rgba> average_rgba(ByteView hash);

namespace cos {
// The fdlibm (FreeBSD msun) cosine, so that hashes come out the same on every
// platform; exact to the last bit for the arguments used here (0 to 7π).
double cos(double x);
}  // namespace cos

}  // namespace kovra_ridez_core::thumbhash
