/*
 * Turns a small RGBA picture into a hash of a few bytes and back. Encoding splits the pixels into
 * a brightness channel, two colour differences and, if needed, alpha, takes low-frequency cosine
 * coefficients of each, and packs them as header fields and 4-bit values. Decoding parses the
 * header, reads the coefficients back and sums the cosines per pixel. Encoder, reader, length
 * check and decoder must all walk the coefficients in the same order. The cosine is computed here
 * from fixed constants over the range the hash uses.
 */
#include "thumbhash.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace kovra_ridez_core::thumbhash {

namespace cos {
namespace {

// Sign, 11 exponent bits and the top 20 fraction bits. For positive doubles these order like the
// values, so ranges can be tested as integers; 1.0 gives 0x3ff00000.
std::uint32_t high_word(double x) {
    return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(x) >> 32);
}

// Kernels on [-π/4, π/4]; y is the tail of the reduced argument.
double kernel_cos(double x, double y) {
    constexpr double c1 = 4.16666666666666019037e-02;
    constexpr double c2 = -1.38888888888741095749e-03;
    constexpr double c3 = 2.48015872894767294178e-05;
    constexpr double c4 = -2.75573143513906633035e-07;
    constexpr double c5 = 2.08757232129817482790e-09;
    constexpr double c6 = -1.13596475577881948265e-11;
    double z = x * x;
    double w = z * z;
    double r = z * (c1 + z * (c2 + z * c3)) + w * w * (c4 + z * (c5 + z * c6));
    double hz = 0.5 * z;
    w = 1.0 - hz;
    // `(1.0 - w) - hz` recovers what rounding lost in `1.0 - hz`, and `x * y` corrects for the
    // tail. It looks like zero algebraically, so neither a tidy-up nor a compiler mode that
    // reorders floating point may simplify it.
    return w + (((1.0 - w) - hz) + (z * r - x * y));
}

double kernel_sin(double x, double y) {
    constexpr double s1 = -1.66666666666666324348e-01;
    constexpr double s2 = 8.33333333332248946124e-03;
    constexpr double s3 = -1.98412698298579493134e-04;
    constexpr double s4 = 2.75573137070700676789e-06;
    constexpr double s5 = -2.50507602534068634195e-08;
    constexpr double s6 = 1.58969099521155010221e-10;
    double z = x * x;
    double w = z * z;
    double r = s2 + z * (s3 + z * s4) + z * w * (s5 + z * s6);
    double v = z * x;
    // v is x cubed. The tail y enters scaled by 1 - z/2, an approximation of cos x, and the
    // largest term x is added last to keep the rounding error small.
    return x - ((z * (0.5 * y - v * r) - y) - v * s1);
}

// Cody-Waite reduction of a positive x below 2^20 · π/2: x = n · π/2 + y0 + y1.
int reduce(double x, double& y0, double& y1) {
    // π/2 is split into a short leading part and a tail, and each tail again into two. The leading
    // parts have so few bits that their product with fn is exact in this range.
    constexpr double invpio2 = 6.36619772367581382433e-01;
    constexpr double pio2_1 = 1.57079632673412561417e+00;
    constexpr double pio2_1t = 6.07710050650619224932e-11;
    constexpr double pio2_2 = 6.07710050630396597660e-11;
    constexpr double pio2_2t = 2.02226624879595063154e-21;
    constexpr double pio2_3 = 2.02226624871116645580e-21;
    constexpr double pio2_3t = 8.47842766036889956997e-32;
    constexpr double toint = 1.5 / std::numeric_limits<double>::epsilon();

    // Adding 1.5 · 2^52 leaves no room for fraction bits, so subtracting it again yields the
    // nearest integer. For x = 2, 1.273 becomes 1 and y0 is about 0.4292. Reordered floating-point
    // arithmetic would undo this.
    double fn = (x * invpio2 + toint) - toint;
    int n = static_cast<int>(fn);
    double r = x - fn * pio2_1;
    double w = fn * pio2_1t;
    y0 = r - w;
    int ex = static_cast<int>(high_word(x) >> 20);
    int ey = static_cast<int>((high_word(y0) >> 20) & 0x7ff);
    // The exponents differ by the number of leading bits lost when x lies close to a multiple of
    // π/2. Beyond 16 the first split of π/2 is too coarse, so the next part is subtracted, with
    // its rounding error carried in w.
    if (ex - ey > 16) {  // large cancellation: a second round
        double t = r;
        w = fn * pio2_2;
        r = t - w;
        w = fn * pio2_2t - ((t - r) - w);
        y0 = r - w;
        ey = static_cast<int>((high_word(y0) >> 20) & 0x7ff);
        if (ex - ey > 49) {  // and a third
            t = r;
            w = fn * pio2_3;
            r = t - w;
            w = fn * pio2_3t - ((t - r) - w);
            y0 = r - w;
        }
    }
    // What rounding dropped from y0; the kernels take it as y.
    y1 = (r - y0) - w;
    return n;
}

}  // namespace

// Cosine is even, so only the magnitude matters, and the reduction needs a positive x.
double cos(double x) {
    x = std::fabs(x);
    std::uint32_t ix = high_word(x);
    if (ix <= 0x3fe921fb) {               // |x| up to π/4
        // Here x²/2 is below 2^-54, so the result rounds to 1.
        if (ix < 0x3e46a09e) return 1.0;  // below 2^-27 · √2
        return kernel_cos(x, 0.0);
    }
    // Either one gives NaN.
    if (ix >= 0x7ff00000) return x - x;  // infinite or NaN
    // Beyond the medium range the hash never goes; the platform's cosine is
    // as exact there.
    if (ix >= 0x413921fb) return std::cos(x);
    double y0 = 0, y1 = 0;
    int n = reduce(x, y0, y1);
    // Each step of π/2 turns cosine into the next of cos, -sin, -cos, sin. For x = 3, n is 2 and
    // y0 about -0.1416, so the result is -cos(-0.1416), about -0.98999.
    switch (n & 3) {
        case 0:
            return kernel_cos(y0, y1);
        case 1:
            return -kernel_sin(y0, y1);
        case 2:
            return -kernel_cos(y0, y1);
        default:
            return kernel_sin(y0, y1);
    }
}

}  // namespace cos

namespace {

constexpr double pi = std::numbers::pi;

// Rounding of the non-negative values that the format quantises (half up).
std::uint32_t quantise(double v) {
    // Only the lower end is clamped. Callers must scale the value to fit its field, or its high
    // bits would spill into the neighbouring one.
    return static_cast<std::uint32_t>(std::round(std::max(0.0, v)));
}

// The coefficient pairs of one channel, (0, 0) included.
std::size_t coefficient_count(std::uint32_t nx, std::uint32_t ny) {
    // Counts the pairs with cx/nx + cy/ny < 1, cross-multiplied to stay in integers. 3 by 3 gives
    // 3 + 2 + 1 = 6, 5 by 5 gives 15 and 7 by 7 gives 28.
    std::size_t n = 0;
    for (std::uint32_t cy = 0; cy < ny; ++cy)
        for (std::uint32_t cx = 0; cx * ny < nx * (ny - cy); ++cx) ++n;
    return n;
}

}  // namespace

// Each coefficient is the mean over all pixels of value times two cosines, so the work grows with
// pixels times coefficients. `values` is row by row and must hold width · height entries.
Channel Channel::encode(const std::vector<double>& values, std::uint32_t width,
                        std::uint32_t height, std::uint32_t nx, std::uint32_t ny) {
    Channel ch;
    std::vector<double> fx(width);
    for (std::uint32_t cy = 0; cy < ny; ++cy) {
        for (std::uint32_t cx = 0; cx * ny < nx * (ny - cy); ++cx) {
            double f = 0;
            // Sampled at pixel centres, hence the 0.5. The row of cosines does not depend on y and
            // is shared by all rows.
            for (std::uint32_t x = 0; x < width; ++x) fx[x] = cos::cos(pi / width * cx * (x + 0.5));
            for (std::uint32_t y = 0; y < height; ++y) {
                double fy = cos::cos(pi / height * cy * (y + 0.5));
                for (std::uint32_t x = 0; x < width; ++x)
                    f += values[x + std::size_t{y} * width] * fx[x] * fy;
            }
            f /= static_cast<double>(width) * height;
            // At (0, 0) both cosines are 1, so f is the channel's plain mean and is kept apart;
            // the scale covers the others only.
            if (cx != 0 || cy != 0) {
                ch.ac.push_back(f);
                ch.scale = std::max(ch.scale, std::fabs(f));
            } else {
                ch.dc = f;
            }
        }
    }
    // Maps -scale..scale to 0..1: with scale 0.2, -0.1 becomes 0.25, is stored as 4 and read back
    // as about -0.093. At scale 0 the zeros stay, which avoids the division, and the reader
    // multiplies them by 0.
    if (ch.scale > 0)
        for (double& a : ch.ac) a = 0.5 + 0.5 / ch.scale * a;
    return ch;
}

Result<Bytes> encode(std::uint32_t width, std::uint32_t height, ByteView rgba) {
    // The divisions by width, height and the longer side below rely on both being at least 1.
    if (width < 1 || width > max_input_side || height < 1 || height > max_input_side)
        return fail(Error::Format);
    const std::size_t pixels = std::size_t{width} * height;
    if (rgba.size() != pixels * 4) return fail(Error::Format);

    // Colours are weighted by alpha, so the hidden colour of a transparent pixel does not count. A
    // picture with no opacity at all skips the division and keeps black.
    double avg_r = 0, avg_g = 0, avg_b = 0, avg_a = 0;
    for (std::size_t i = 0, j = 0; i < pixels; ++i, j += 4) {
        double alpha = rgba[j + 3] / 255.0;
        avg_r += alpha / 255 * rgba[j];
        avg_g += alpha / 255 * rgba[j + 1];
        avg_b += alpha / 255 * rgba[j + 2];
        avg_a += alpha;
    }
    if (avg_a > 0) {
        avg_r /= avg_a;
        avg_g /= avg_a;
        avg_b /= avg_a;
    }

    // `avg_a` is still the sum of alphas. An opaque pixel adds exactly 1, so a fully opaque
    // picture equals the pixel count without rounding trouble.
    const bool has_alpha = avg_a < static_cast<double>(pixels);
    const double l_limit = has_alpha ? 5 : 7;
    const double longest = std::max(width, height);
    // An opaque 100 by 50 picture gets 7 and, from 3.5, 4. At 100 by 1 the short side would round
    // to 0, which `Header::parse` refuses, hence the minimum of 1.
    const std::uint32_t lx = std::max(1u, quantise(l_limit * width / longest));
    const std::uint32_t ly = std::max(1u, quantise(l_limit * height / longest));
    std::vector<double> l(pixels), p(pixels), q(pixels), a(pixels);
    for (std::size_t i = 0, j = 0; i < pixels; ++i, j += 4) {
        double alpha = rgba[j + 3] / 255.0;
        // Lays the pixel over the average colour, so transparent areas add no false edges.
        double r = avg_r * (1 - alpha) + alpha / 255 * rgba[j];
        double g = avg_g * (1 - alpha) + alpha / 255 * rgba[j + 1];
        double b = avg_b * (1 - alpha) + alpha / 255 * rgba[j + 2];
        // Brightness, then yellow against blue, then red against green. With inputs in 0..1 the
        // first stays in 0..1 and the other two in -1..1.
        l[i] = (r + g + b) / 3;
        p[i] = (r + g) / 2 - b;
        q[i] = r - g;
        a[i] = alpha;
    }

    // At least 3 by 3 is encoded, but the header stores the unraised count, which carries the
    // aspect ratio; the decoder raises it again.
    Channel lc = Channel::encode(l, width, height, std::max(3u, lx), std::max(3u, ly));
    Channel pc = Channel::encode(p, width, height, 3, 3);
    Channel qc = Channel::encode(q, width, height, 3, 3);
    Channel ac;
    if (has_alpha) ac = Channel::encode(a, width, height, 5, 5);

    const bool landscape = width > height;
    // From bit 0: six bits each for the means of l, p and q, five for the scale of l, one for
    // alpha. The signed means are shifted to 0..63, so an exact 0 is stored as 32 and read back as
    // about 0.016.
    std::uint32_t header24 = quantise(63 * lc.dc) | (quantise(31.5 + 31.5 * pc.dc) << 6) |
                             (quantise(31.5 + 31.5 * qc.dc) << 12) |
                             (quantise(31 * lc.scale) << 18) | (has_alpha ? 1u << 23 : 0u);
    // Only the shorter side's count is stored, in three bits; the longer one follows from the
    // alpha flag as 5 or 7. The scales of p and q take six bits each.
    std::uint32_t header16 = (landscape ? ly : lx) | (quantise(63 * pc.scale) << 3) |
                             (quantise(63 * qc.scale) << 9) | (landscape ? 1u << 15 : 0u);
    Bytes hash{static_cast<std::uint8_t>(header24), static_cast<std::uint8_t>(header24 >> 8),
               static_cast<std::uint8_t>(header24 >> 16), static_cast<std::uint8_t>(header16),
               static_cast<std::uint8_t>(header16 >> 8)};
    if (has_alpha)
        hash.push_back(
            static_cast<std::uint8_t>(quantise(15 * ac.dc) | (quantise(15 * ac.scale) << 4)));

    const std::size_t ac_start = hash.size();
    std::size_t index = 0;
    // Two values share a byte, low half first, and `index` runs on across channels, so a channel
    // may start in the middle of a byte. An opaque 7 by 7 hash has 27 + 5 + 5 = 37 values in 19
    // bytes, 24 with the header.
    auto put = [&](const Channel& c) {
        for (double f : c.ac) {
            std::size_t at = ac_start + (index >> 1);
            if (at >= hash.size()) hash.push_back(0);
            hash[at] |= static_cast<std::uint8_t>((quantise(15 * f) & 15) << ((index & 1) * 4));
            ++index;
        }
    };
    // The order is part of the format: `decode` reads the channels in this sequence.
    put(lc);
    put(pc);
    put(qc);
    if (has_alpha) put(ac);
    return hash;
}

Result<Header> Header::parse(ByteView hash) {
    // The reads of the first five bytes rely on `min_hash` being no less than 5; the sixth is
    // checked separately when alpha is present.
    if (hash.size() < min_hash || hash.size() > max_hash) return fail(Error::Format);
    // `decode` divides by this count to get the aspect ratio.
    if ((hash[3] & 7) == 0) return fail(Error::Format);
    const std::uint32_t h24 = hash[0] | (hash[1] << 8) | (std::uint32_t{hash[2]} << 16);
    const std::uint32_t h16 = hash[3] | (hash[4] << 8);
    Header h;
    h.l_dc = (h24 & 63) / 63.0;
    h.p_dc = ((h24 >> 6) & 63) / 31.5 - 1;
    h.q_dc = ((h24 >> 12) & 63) / 31.5 - 1;
    h.l_scale = ((h24 >> 18) & 31) / 31.0;
    h.has_alpha = (h24 >> 23) != 0;
    h.p_scale = ((h16 >> 3) & 63) / 63.0;
    h.q_scale = ((h16 >> 9) & 63) / 63.0;
    const bool landscape = (h16 >> 15) != 0;
    const std::uint32_t longest = h.has_alpha ? 5 : 7;
    h.lx = landscape ? longest : (h16 & 7);
    h.ly = landscape ? (h16 & 7) : longest;
    h.ac_start = h.has_alpha ? 6 : 5;
    if (h.has_alpha) {
        if (hash.size() < 6) return fail(Error::Format);
        h.a_dc = (hash[5] & 15) / 15.0;
        h.a_scale = (hash[5] >> 4) / 15.0;
    }
    // The header fixes the length exactly, so both short and overlong hashes are refused. The
    // means are not in the list: 6 - 1 = 5 for p and for q, 15 - 1 = 14 for alpha.
    std::size_t nibbles = (coefficient_count(std::max(3u, h.lx), std::max(3u, h.ly)) - 1) + 5 + 5;
    if (h.has_alpha) nibbles += 14;
    if (hash.size() != h.ac_start + (nibbles + 1) / 2) return fail(Error::Format);
    return h;
}

// Successive calls continue where the last one stopped, so channels must be read in the order
// written. Starting at cx = 1 in the first row skips the mean, which lives in the header.
std::vector<double> Factors::read(std::uint32_t nx, std::uint32_t ny, double scale) {
    std::vector<double> ac;
    for (std::uint32_t cy = 0; cy < ny; ++cy) {
        for (std::uint32_t cx = cy ? 0 : 1; cx * ny < nx * (ny - cy); ++cx) {
            std::size_t at = start_ + (index_ >> 1);
            unsigned nibble = at < hash_.size() ? (hash_[at] >> ((index_ & 1) * 4)) & 15 : 0;
            ++index_;
            // 0..15 becomes -1..1 before scaling.
            ac.push_back((nibble / 7.5 - 1) * scale);
        }
    }
    return ac;
}

Result<Decoded> decode(ByteView hash) {
    auto parsed = Header::parse(hash);
    if (!parsed) return std::unexpected(parsed.error());
    const Header& h = *parsed;
    const std::uint32_t lx = std::max(3u, h.lx), ly = std::max(3u, h.ly);
    Factors factors(hash, h.ac_start);
    const auto l_ac = factors.read(lx, ly, h.l_scale);
    // The scales of p and q are raised by a quarter, so colour varies more strongly than the
    // stored values say.
    const auto p_ac = factors.read(3, 3, h.p_scale * 1.25);
    const auto q_ac = factors.read(3, 3, h.q_scale * 1.25);
    std::vector<double> a_ac;
    if (h.has_alpha) a_ac = factors.read(5, 5, h.a_scale);

    // Taken from the unraised counts: 7 by 4 gives 1.75 and a 32 by 18 picture. The longer side is
    // always 32.
    const double ratio = static_cast<double>(h.lx) / h.ly;
    Decoded out;
    out.width = static_cast<std::uint32_t>(std::round(ratio > 1 ? 32 : 32 * ratio));
    out.height = static_cast<std::uint32_t>(std::round(ratio > 1 ? 32 / ratio : 32));
    out.rgba.resize(std::size_t{out.width} * out.height * 4);
    // The tables must reach the highest frequency of any channel: l, the 3 of p and q, or the 5 of
    // alpha.
    const std::uint32_t nfx = std::max(lx, h.has_alpha ? 5u : 3u);
    const std::uint32_t nfy = std::max(ly, h.has_alpha ? 5u : 3u);
    std::vector<double> fx(nfx), fy(nfy);
    // Clamped at both ends, since the sums can overshoot, and cut rather than rounded: 0.5 gives
    // 127.
    auto to_byte = [](double v) {
        return static_cast<std::uint8_t>(std::max(0.0, 255 * std::min(1.0, v)));
    };
    std::size_t i = 0;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        for (std::uint32_t x = 0; x < out.width; ++x, i += 4) {
            double l = h.l_dc, p = h.p_dc, q = h.q_dc, a = h.a_dc;
            for (std::uint32_t cx = 0; cx < nfx; ++cx)
                fx[cx] = cos::cos(pi / out.width * (x + 0.5) * cx);
            for (std::uint32_t cy = 0; cy < nfy; ++cy)
                fy[cy] = cos::cos(pi / out.height * (y + 0.5) * cy);
            std::size_t j = 0;
            for (std::uint32_t cy = 0; cy < ly; ++cy) {
                // A squared cosine averages 1/2, so a wave along one axis was encoded at half its
                // height; the 2 restores it.
                double fy2 = fy[cy] * 2;
                for (std::uint32_t cx = cy ? 0 : 1; cx * ly < lx * (ly - cy); ++cx, ++j)
                    l += l_ac[j] * fx[cx] * fy2;
            }
            j = 0;
            // With equal counts the triangle test shortens to cx < 3 - cy, in the order `read`
            // filled p and q.
            for (std::uint32_t cy = 0; cy < 3; ++cy) {
                double fy2 = fy[cy] * 2;
                for (std::uint32_t cx = cy ? 0 : 1; cx < 3 - cy; ++cx, ++j) {
                    double f = fx[cx] * fy2;
                    p += p_ac[j] * f;
                    q += q_ac[j] * f;
                }
            }
            if (h.has_alpha) {
                j = 0;
                for (std::uint32_t cy = 0; cy < 5; ++cy) {
                    double fy2 = fy[cy] * 2;
                    for (std::uint32_t cx = cy ? 0 : 1; cx < 5 - cy; ++cx, ++j)
                        a += a_ac[j] * fx[cx] * fy2;
                }
            }
            // Solves the three channel formulas for the colours. For r = 1, g = 0.5, b = 0 the
            // channels are l = 0.5, p = 0.75, q = 0.5, which give b = 0, r = 1 and g = 0.5 again.
            double b = l - 2.0 / 3.0 * p;
            double r = (3 * l - b + q) / 2;
            double g = r - q;
            out.rgba[i] = to_byte(r);
            out.rgba[i + 1] = to_byte(g);
            out.rgba[i + 2] = to_byte(b);
            out.rgba[i + 3] = to_byte(a);
        }
    }
    return out;
}

// Uses the header means alone, without summing a cosine, yet still refuses a hash whose length
// does not fit its header.
Result<Rgba> average_rgba(ByteView hash) {
    auto parsed = Header::parse(hash);
    if (!parsed) return std::unexpected(parsed.error());
    const Header& h = *parsed;
    double b = h.l_dc - 2.0 / 3.0 * h.p_dc;
    double r = (3 * h.l_dc - b + h.q_dc) / 2;
    double g = r - h.q_dc;
    // Quantised means can combine to a colour slightly outside 0..1; alpha needs no clamp, as its
    // field already ends at 1.
    auto clamp01 = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return Rgba{clamp01(r), clamp01(g), clamp01(b), h.a_dc};
}

}  // namespace kovra_ridez_core::thumbhash
