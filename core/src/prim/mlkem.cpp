/*
 * Implements ML-KEM-768 as two layers. The inner one encrypts a 32-byte message with polynomial
 * arithmetic mod q: products are taken in the NTT domain, while noise, message and compression
 * belong to the normal domain. The outer one derives the shared secret and the encryption
 * randomness from the message and the hash of the public key, and on decapsulation encrypts again
 * to check the ciphertext. Key generation, encryption and decryption must agree on the matrix
 * order, the byte layouts and which values are stored already transformed.
 */
#include "prim/mlkem.hpp"

#include <algorithm>

#include "prim/sha3.hpp"

namespace kovra_ridez_core::prim {

namespace {

constexpr int n = 256;
constexpr int k = 3;
constexpr std::uint32_t q = 3329;
// Bits kept for each coefficient of the two ciphertext parts, u (du) and v (dv).
constexpr int du = 10;
constexpr int dv = 4;
constexpr std::size_t poly_bytes = 384;            // one polynomial, 12 bits a coefficient
constexpr std::size_t vec_bytes = poly_bytes * k;  // 1152
constexpr std::size_t c1_bytes = 32 * du * k;      // 960
constexpr std::size_t c2_bytes = 32 * dv;          // 128
// 960 + 128 = 1088 bytes of ciphertext, 1152 + 32 = 1184 of public key and 1152 + 1184 + 64 = 2400
// of private key; the unchecked pointer offsets below rely on these sums.
static_assert(c1_bytes + c2_bytes == mlkem768_ct_size);
static_assert(vec_bytes + 32 == mlkem768_ek_size);
static_assert(vec_bytes + mlkem768_ek_size + 64 == mlkem768_dk_size);

// ---- arithmetic mod q, without secret-dependent branches or divisions -------

// x < 2q → x mod q
constexpr std::uint16_t csub(std::uint32_t x) {
    // The sign bit, spread by the shift, decides whether q is added back: 4000 gives 671 and
    // stays, 100 gives -3229 and returns to 100.
    std::int32_t t = static_cast<std::int32_t>(x) - static_cast<std::int32_t>(q);
    t += (t >> 31) & static_cast<std::int32_t>(q);
    return static_cast<std::uint16_t>(t);
}

// Barrett reduction of any 32-bit value; the quotient estimate is low by at
// most one, so one conditional subtraction finishes it.
constexpr std::uint16_t reduce(std::uint32_t x) {
    constexpr std::uint64_t m = (std::uint64_t{1} << 32) / q;
    std::uint32_t t = static_cast<std::uint32_t>((x * m) >> 32);
    return csub(x - t * q);
}

constexpr std::uint16_t add(std::uint16_t a, std::uint16_t b) {
    return csub(std::uint32_t{a} + b);
}
constexpr std::uint16_t sub(std::uint16_t a, std::uint16_t b) {
    // Adding q first keeps the unsigned difference from going below zero; with both inputs under q
    // the sum stays under 2q, as csub needs.
    return csub(std::uint32_t{a} + q - b);
}
constexpr std::uint16_t mul(std::uint16_t a, std::uint16_t b) {
    return reduce(std::uint32_t{a} * b);
}

// floor(a / q) for a < 2^40 / q, by multiplication.
constexpr std::uint32_t div_q(std::uint32_t a) {
    constexpr std::uint64_t m = ((std::uint64_t{1} << 40) + q - 1) / q;
    return static_cast<std::uint32_t>((a * m) >> 40);
}

constexpr std::uint16_t compress(std::uint16_t x, int d) {
    // Adding q / 2 rounds to the nearest step, and the mask wraps the top step round to 0: for d =
    // 10, x = 3328 gives 3409536 / 3329 = 1024, which becomes 0.
    std::uint32_t a = (std::uint32_t{x} << d) + q / 2;
    return static_cast<std::uint16_t>(div_q(a) & ((1u << d) - 1));
}
constexpr std::uint16_t decompress(std::uint16_t y, int d) {
    // Rounds y * q / 2^d to the nearest integer. For d = 1 a set bit becomes (3329 + 1) >> 1 =
    // 1665, about half of q. Results stay below q for y < 2^d.
    return static_cast<std::uint16_t>((std::uint32_t{y} * q + (1u << (d - 1))) >> d);
}

// Reverses the low seven bits: 1 becomes 64 and 3 becomes 96.
constexpr std::uint8_t bitrev7(std::uint8_t i) {
    std::uint8_t r = 0;
    for (int b = 0; b < 7; ++b) r |= static_cast<std::uint8_t>(((i >> b) & 1) << (6 - b));
    return r;
}

// The remainder operator is acceptable here because only the compile-time tables use this
// function, with public exponents up to 255.
constexpr std::uint16_t pow17(unsigned e) {
    std::uint32_t r = 1;
    for (unsigned i = 0; i < e; ++i) r = (r * 17) % q;
    return static_cast<std::uint16_t>(r);
}

struct Tables {
    std::array<std::uint16_t, 128> zeta{};   // 17^BitRev7(i)
    std::array<std::uint16_t, 128> gamma{};  // 17^(2 BitRev7(i) + 1)
};

constexpr Tables make_tables() {
    Tables t;
    for (unsigned i = 0; i < 128; ++i) {
        t.zeta[i] = pow17(bitrev7(static_cast<std::uint8_t>(i)));
        t.gamma[i] = pow17(2u * bitrev7(static_cast<std::uint8_t>(i)) + 1);
    }
    return t;
}

constexpr Tables tables = make_tables();

// ---- polynomials ---------------------------------------------------------------

// Coefficients are always kept fully reduced, in [0, q).
struct Poly {
    // Starts at zero, which the sums built up by mul_acc rely on.
    std::array<std::uint16_t, n> c{};
    Poly() = default;
    Poly(const Poly&) = default;
    Poly& operator=(const Poly&) = default;
    // Wipes every polynomial, temporaries and copies included, since many hold key, noise or
    // message values.
    ~Poly() { wipe(c.data(), sizeof c); }
};
using Vec = std::array<Poly, k>;
using Matrix = std::array<Vec, k>;

// In-place forward transform, using zetas 1 to 127 in order. It stops at len = 2 because q has
// 256th but no 512th roots of unity, so the result is 128 pairs, each a polynomial of degree one,
// and not 256 separate values.
void ntt(Poly& f) {
    int i = 1;
    for (int len = 128; len >= 2; len /= 2) {
        for (int start = 0; start < n; start += 2 * len) {
            std::uint16_t z = tables.zeta[i++];
            for (int j = start; j < start + len; ++j) {
                std::uint16_t t = mul(z, f.c[j + len]);
                f.c[j + len] = sub(f.c[j], t);
                f.c[j] = add(f.c[j], t);
            }
        }
    }
}

// Undoes ntt layer by layer with the zetas in reverse order. The mirrored zeta is the negated
// inverse of the one needed, which is why the subtraction is the other way round than in ntt.
void inv_ntt(Poly& f) {
    int i = 127;
    for (int len = 2; len <= 128; len *= 2) {
        for (int start = 0; start < n; start += 2 * len) {
            std::uint16_t z = tables.zeta[i--];
            for (int j = start; j < start + len; ++j) {
                std::uint16_t t = f.c[j];
                f.c[j] = add(t, f.c[j + len]);
                f.c[j + len] = mul(z, sub(f.c[j + len], t));
            }
        }
    }
    // Each of the seven layers leaves a factor of 2, together 128; 128 * 3303 = 422784 = 127 *
    // 3329 + 1.
    for (auto& x : f.c) x = mul(x, 3303);  // 128^-1 mod q
}

// r += a ∘ b in the NTT domain
void mul_acc(Poly& r, const Poly& a, const Poly& b) {
    // Multiplies pair by pair, (a0 + a1 X)(b0 + b1 X) modulo X^2 - gamma[i], so the X^2 term a1 *
    // b1 folds back into the constant with factor gamma[i]. A plain product of matching
    // coefficients would be wrong.
    for (int i = 0; i < 128; ++i) {
        std::uint16_t a0 = a.c[2 * i], a1 = a.c[2 * i + 1], b0 = b.c[2 * i], b1 = b.c[2 * i + 1];
        std::uint16_t c0 = add(mul(a0, b0), mul(mul(a1, b1), tables.gamma[i]));
        std::uint16_t c1 = add(mul(a0, b1), mul(a1, b0));
        r.c[2 * i] = add(r.c[2 * i], c0);
        r.c[2 * i + 1] = add(r.c[2 * i + 1], c1);
    }
}

void add_to(Poly& r, const Poly& a) {
    for (int i = 0; i < n; ++i) r.c[i] = add(r.c[i], a.c[i]);
}

// ---- sampling ------------------------------------------------------------------

// Rejection sampling from SHAKE128(rho || j || i). libcrypto 3.0 cannot squeeze
// twice, so on the (very rare) shortfall the stream is drawn again, longer: its
// first bytes are the same.
Poly sample_ntt(ByteView rho, std::uint8_t j, std::uint8_t i) {
    const std::uint8_t idx[2] = {j, i};
    Poly a;
    // 672 bytes hold 448 candidates of 12 bits, of which about 81% (3329 of 4096) are below q, so
    // some 364 are expected where 256 are needed.
    for (std::size_t len = 168 * 4;; len *= 2) {
        Bytes buf(len);
        shake128({rho, ByteView(idx, 2)}, buf);
        int got = 0;
        for (std::size_t p = 0; p + 3 <= len && got < n; p += 3) {
            std::uint16_t d1 = static_cast<std::uint16_t>(buf[p] | ((buf[p + 1] & 0x0f) << 8));
            std::uint16_t d2 = static_cast<std::uint16_t>((buf[p + 1] >> 4) | (buf[p + 2] << 4));
            // Values of q and above are dropped, not reduced, to keep the coefficients uniform.
            // The branch may depend on the data because the matrix is public.
            if (d1 < q) a.c[got++] = d1;
            if (d2 < q && got < n) a.c[got++] = d2;
        }
        if (got == n) return a;
    }
}

Matrix expand_a(ByteView rho) {
    Matrix a;
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j)
            a[i][j] = sample_ntt(rho, static_cast<std::uint8_t>(j), static_cast<std::uint8_t>(i));
    return a;
}

// SamplePolyCBD_2(PRF_2(seed, nonce)); eta1 = eta2 = 2 for this parameter set.
Poly sample_cbd(ByteView seed, std::uint8_t nonce) {
    SecretArray<128> buf;
    shake256({seed, ByteView(&nonce, 1)}, buf.span());
    Poly f;
    // Each half byte gives one coefficient: its two low bits summed, minus its two high bits
    // summed, so -2 to 2 mod q. The half byte 0b0111 gives 2 - 1 = 1, and 0b1100 gives 0 - 2,
    // stored as 3327.
    for (int i = 0; i < 128; ++i) {
        std::uint8_t b = buf[i];
        for (int h = 0; h < 2; ++h, b >>= 4) {
            std::uint16_t x = static_cast<std::uint16_t>((b & 1) + ((b >> 1) & 1));
            std::uint16_t y = static_cast<std::uint16_t>(((b >> 2) & 1) + ((b >> 3) & 1));
            f.c[2 * i + h] = sub(x, y);
        }
    }
    return f;
}

// ---- byte encodings ------------------------------------------------------------

void encode(const Poly& f, int d, std::uint8_t* out) {
    std::uint32_t acc = 0;
    int bits = 0;
    // Packs the lowest bits first and writes exactly 32 * d bytes. Coefficients must already be
    // below 2^d, since higher bits would spill into the next one.
    for (int i = 0; i < n; ++i) {
        acc |= std::uint32_t{f.c[i]} << bits;
        bits += d;
        while (bits >= 8) {
            *out++ = static_cast<std::uint8_t>(acc);
            acc >>= 8;
            bits -= 8;
        }
    }
    acc = 0;
}

// Values of 12 bits are taken mod q, as ByteDecode_12 does.
Poly decode(const std::uint8_t* in, int d) {
    Poly f;
    std::uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < n; ++i) {
        while (bits < d) {
            acc |= std::uint32_t{*in++} << bits;
            bits += 8;
        }
        std::uint16_t v = static_cast<std::uint16_t>(acc & ((1u << d) - 1));
        // One subtraction is enough, as 4095 < 2q; narrower values are at most 1023 and so already
        // below q.
        f.c[i] = d == 12 ? csub(v) : v;
        acc >>= d;
        bits -= d;
    }
    acc = 0;
    return f;
}

Vec decode_vec12(const std::uint8_t* in) {
    Vec v;
    for (int i = 0; i < k; ++i) v[i] = decode(in + poly_bytes * i, 12);
    return v;
}

// ---- K-PKE -----------------------------------------------------------------------

void pke_encrypt(ByteView ek, ByteView m, ByteView r, std::uint8_t* ct) {
    // No sizes are checked here: the callers pass a whole public key, 32 bytes each of `m` and
    // `r`, and room for the whole ciphertext. The result depends on nothing else, which the second
    // encryption in decapsulation requires.
    Vec t = decode_vec12(ek.data());
    Matrix a = expand_a(ek.subspan(vec_bytes, 32));
    std::uint8_t nonce = 0;
    Vec y, e1;
    // The counter runs on through y (0 to 2), e1 (3 to 5) and e2 (6); a repeated value would give
    // two polynomials the same noise.
    for (auto& p : y) p = sample_cbd(r, nonce++);
    for (auto& p : e1) p = sample_cbd(r, nonce++);
    Poly e2 = sample_cbd(r, nonce++);
    for (auto& p : y) ntt(p);

    for (int i = 0; i < k; ++i) {
        Poly u;
        // The indices are swapped against key generation, which uses a[i][j]: encryption needs the
        // transposed matrix, or decryption would not cancel the terms.
        for (int j = 0; j < k; ++j) mul_acc(u, a[j][i], y[j]);
        inv_ntt(u);
        // Noise was sampled in the normal domain and never transformed, so it can only be added
        // after inv_ntt.
        add_to(u, e1[i]);
        for (auto& x : u.c) x = compress(x, du);
        encode(u, du, ct + 32 * du * i);
    }

    Poly v;
    for (int i = 0; i < k; ++i) mul_acc(v, t[i], y[i]);
    inv_ntt(v);
    add_to(v, e2);
    // Each message bit becomes a coefficient of 0 or 1665, far enough apart to survive the noise.
    Poly mu = decode(m.data(), 1);
    for (auto& x : mu.c) x = decompress(x, 1);
    add_to(v, mu);
    for (auto& x : v.c) x = compress(x, dv);
    encode(v, dv, ct + c1_bytes);
}

void pke_decrypt(ByteView dk_pke, ByteView ct, std::span<std::uint8_t, 32> m) {
    // The secret vector is stored in the NTT domain, so only u has to be transformed before
    // multiplying.
    Vec s = decode_vec12(dk_pke.data());
    Poly w;
    for (int i = 0; i < k; ++i) {
        Poly u = decode(ct.data() + 32 * du * i, du);
        for (auto& x : u.c) x = decompress(x, du);
        ntt(u);
        mul_acc(w, s[i], u);
    }
    inv_ntt(w);
    Poly v = decode(ct.data() + c1_bytes, dv);
    for (auto& x : v.c) x = decompress(x, dv);
    // v minus s * u leaves the message plus small noise. Compressing to one bit rounds it away:
    // 833 to 2496 become 1, everything else 0.
    for (int i = 0; i < n; ++i) w.c[i] = compress(sub(v.c[i], w.c[i]), 1);
    encode(w, 1, m.data());
}

}  // namespace

MlKemKeyPair mlkem768_keygen(const Key& d, const Key& z) {
    MlKemKeyPair kp;
    const std::uint8_t kk = k;
    SecretArray<64> g;
    sha3_512({d.view(), ByteView(&kk, 1)}, g.span());
    // The first half, rho, is published in the public key and expands to the matrix; the second,
    // sigma, seeds the secret and the noise and must stay private.
    ByteView rho = g.view().first(32), sigma = g.view().subspan(32);

    Matrix a = expand_a(rho);
    std::uint8_t nonce = 0;
    Vec s, e;
    for (auto& p : s) p = sample_cbd(sigma, nonce++);
    for (auto& p : e) p = sample_cbd(sigma, nonce++);
    for (auto& p : s) ntt(p);
    for (auto& p : e) ntt(p);

    for (int i = 0; i < k; ++i) {
        // Both e and the products are in the NTT domain, so t = A s + e is summed and stored there
        // without an inverse transform.
        Poly t = e[i];
        for (int j = 0; j < k; ++j) mul_acc(t, a[i][j], s[j]);
        encode(t, 12, kp.ek.data() + poly_bytes * i);
    }
    std::copy(rho.begin(), rho.end(), kp.ek.begin() + vec_bytes);

    // Layout: s (1152 bytes), the public key (1184), its SHA3-256 hash (32), then z (32).
    // Decapsulation cuts the key at the same offsets.
    std::uint8_t* dk = kp.dk.data();
    for (int i = 0; i < k; ++i) encode(s[i], 12, dk + poly_bytes * i);
    std::copy(kp.ek.begin(), kp.ek.end(), dk + vec_bytes);
    sha3_256({kp.ek}, std::span<std::uint8_t, 32>(dk + vec_bytes + mlkem768_ek_size, 32));
    std::copy_n(z.data(), 32, dk + vec_bytes + mlkem768_ek_size + 32);
    return kp;
}

bool mlkem768_check_ek(ByteView ek) {
    if (ek.size() != mlkem768_ek_size) return false;
    for (std::size_t p = 0; p < vec_bytes; p += 3) {
        // Three bytes hold two coefficients. Values of q or more are refused, because decode would
        // silently reduce them and two different byte strings would stand for one key.
        std::uint16_t d1 = static_cast<std::uint16_t>(ek[p] | ((ek[p + 1] & 0x0f) << 8));
        std::uint16_t d2 = static_cast<std::uint16_t>((ek[p + 1] >> 4) | (ek[p + 2] << 4));
        if (d1 >= q || d2 >= q) return false;
    }
    return true;
}

Result<MlKemEncapsulation> mlkem768_encaps(ByteView ek, const Key& m) {
    if (!mlkem768_check_ek(ek)) return fail(Error::Format);
    std::array<std::uint8_t, 32> h;
    sha3_256({ek}, h);
    SecretArray<64> g;
    sha3_512({m.view(), h}, g.span());
    MlKemEncapsulation out;
    // The first half of the hash is the shared secret, the second the encryption randomness.
    // Hashing in the public key's digest ties both to this key.
    out.ss = Key(g.view().first(32));
    pke_encrypt(ek, m.view(), g.view().subspan(32), out.ct.data());
    return out;
}

// Fails only for wrong sizes or a private key whose stored hash does not fit. A ciphertext that
// was altered still returns a key, a pseudorandom one from z, so callers notice it only when that
// key fails to work.
Result<Key> mlkem768_decaps(ByteView dk, ByteView ct) {
    if (ct.size() != mlkem768_ct_size || dk.size() != mlkem768_dk_size) return fail(Error::Format);
    ByteView dk_pke = dk.first(vec_bytes);
    ByteView ek = dk.subspan(vec_bytes, mlkem768_ek_size);
    ByteView h = dk.subspan(vec_bytes + mlkem768_ek_size, 32);
    ByteView z = dk.subspan(vec_bytes + mlkem768_ek_size + 32, 32);
    std::array<std::uint8_t, 32> h_ek;
    sha3_256({ek}, h_ek);
    if (!equal_ct(h_ek, h)) return fail(Error::Format);

    SecretArray<32> m;
    pke_decrypt(dk_pke, ct, m.span());
    SecretArray<64> g;
    sha3_512({m.view(), h}, g.span());
    // Computed whether needed or not, so that both outcomes take the same work.
    Key rejected;
    shake256({z, ct}, rejected.span());
    MlKemCiphertext again;
    pke_encrypt(ek, m.view(), g.view().subspan(32), again.data());

    // Constant-time compare and select: the outcome must not leak through timing.
    std::uint8_t diff = 0;
    // Collects every differing bit without stopping early. With diff = 0, the subtraction below
    // wraps to 0xffffffff and the low byte after the shift is 0xff; with 1 to 255 it gives 0 to
    // 254, and the shift leaves 0.
    for (std::size_t i = 0; i < mlkem768_ct_size; ++i)
        diff |= static_cast<std::uint8_t>(ct[i] ^ again[i]);
    // mask = 0xff when the ciphertexts match, else 0
    std::uint8_t mask = static_cast<std::uint8_t>((static_cast<std::uint32_t>(diff) - 1) >> 8);
    Key ss;
    for (std::size_t i = 0; i < 32; ++i)
        ss[i] = static_cast<std::uint8_t>((g[i] & mask) | (rejected[i] & ~mask));
    wipe(again.data(), again.size());
    return ss;
}

}  // namespace kovra_ridez_core::prim
