// Sealing and opening a 64 MiB content stream, against bare libsodium
// XChaCha20-Poly1305 over the same 4 MiB chunking and the same bytes. Both
// sides read the whole input and write into one reused chunk buffer, as an
// uploader or downloader does. Ends by printing ours / bare throughput.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "ratio.hpp"

#include "manifest/content_mac.hpp"
#include "prim/hash.hpp"
#include "stream.hpp"

using namespace kovra_ridez_core;
using stream::chunk_size;
using stream::sealed_chunk_size;

namespace {

// 16 chunks of 4 MiB. It has to stay a whole multiple of the chunk size: the loops always take a
// full chunk and know the last one by its end being exactly `total`.
constexpr std::size_t total = 64u << 20;

// The one input of all benchmarks. Open_Bare opens the very body that the Sealer made, so both
// sides work on equal bytes.
struct Fixture {
    Key key;
    stream::Header header;
    Bytes plain;
    Bytes sealed;  // the body: chunks only
    manifest::ContentMac mac{};

    Fixture() : plain(total) {
        // A fixed pattern cut to one byte, the same in each run: i = 2 gives 262 - 256 = 6.
        for (std::size_t i = 0; i < plain.size(); ++i)
            plain[i] = static_cast<std::uint8_t>(i * 131);
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
        header.nonce_prefix.fill(0x42);
        const stream::Sealer sealer(key, header);
        // Room for all 16 sealed chunks, as seal_into appends to the buffer it is given.
        sealed.reserve(total / chunk_size * sealed_chunk_size);
        for (std::size_t off = 0, i = 0; off < total; off += chunk_size, ++i)
            (void)sealer.seal_into(i, ByteView(plain).subspan(off, chunk_size),
                                   off + chunk_size == total, sealed);
        // Taken over the digest of the plaintext, not of the sealed body, so opening has to hash
        // what it decrypts before it can check this.
        mac = manifest::content_mac(key, prim::sha256(plain));
    }
};

// Built on the first call. main() makes that call before the benchmarks start, which keeps the
// sealing of the fixture out of their times.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

// Rebuilds the stream's nonce for the bare side: the prefix first, the chunk index big-endian in
// bytes 15 to 22, and the last-chunk mark in byte 23. Open_Bare depends on it matching what the
// Sealer used, or no chunk would authenticate.
std::array<std::uint8_t, 24> bare_nonce(const stream::Header& h, std::uint64_t index, bool last) {
    std::array<std::uint8_t, 24> n{};
    std::copy(h.nonce_prefix.begin(), h.nonce_prefix.end(), n.begin());
    // The highest byte goes first: index 258 puts 1 in byte 21 and 2 in byte 22.
    for (int i = 0; i < 8; ++i) n[15 + i] = static_cast<std::uint8_t>(index >> (56 - 8 * i));
    n[23] = last ? 1 : 0;
    return n;
}

void Seal_Ours(benchmark::State& state) {
    const auto& f = fixture();
    Bytes out;
    out.reserve(sealed_chunk_size);
    for (auto _ : state) {
        // Made anew in each iteration, so its setup is timed, as the header hash is on the bare
        // side.
        const stream::Sealer sealer(f.key, f.header);
        for (std::size_t off = 0, i = 0; off < total; off += chunk_size, ++i) {
            // Needed because seal_into appends; without it the buffer would grow by a chunk each
            // time.
            out.clear();
            if (!sealer.seal_into(i, ByteView(f.plain).subspan(off, chunk_size),
                                  off + chunk_size == total, out))
                state.SkipWithError("seal failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

void Seal_Bare(benchmark::State& state) {
    const auto& f = fixture();
    // Sized, not just reserved: libsodium writes through raw pointers and does not grow the
    // vector.
    Bytes out(sealed_chunk_size);
    for (auto _ : state) {
        // The associated data is the hash of the header, computed once per stream and used for
        // each chunk.
        const auto ad = prim::sha256(f.header.bytes());
        for (std::size_t off = 0, i = 0; off < total; off += chunk_size, ++i) {
            const auto nonce = bare_nonce(f.header, i, off + chunk_size == total);
            // The detached call takes the place for the tag separately; it is put right behind the
            // ciphertext, the layout in which Open_Bare reads a sealed chunk. The two nulls are
            // the tag length, not wanted here, and a parameter this cipher does not use.
            crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
                out.data(), out.data() + chunk_size, nullptr, f.plain.data() + off, chunk_size,
                ad.data(), ad.size(), nullptr, nonce.data(), f.key.data());
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// Opening includes the running digest and the content MAC check at the end,
// which the bare side does not do: it is what a download must do. A download
// opens each chunk on one thread while another takes the chunk before into
// the digest, in stream order (`download::fetch`); this does the same with the
// same calls, over three plain buffers in turn.
void Open_Ours(benchmark::State& state) {
    const auto& f = fixture();
    const std::size_t chunks = f.sealed.size() / sealed_chunk_size;
    // Chunk i lives in buffer i % 3, so the opening can run at most three chunks ahead of the
    // digest.
    std::array<Bytes, 3> plain;
    for (auto& p : plain) p.reserve(chunk_size);
    for (auto _ : state) {
        stream::Decryptor reader(f.key, f.header);
        std::mutex mu;
        std::condition_variable cv;
        // Counts, not indexes: `opened` > i means that chunk i is ready to hash, `hashed` > i that
        // its buffer is free again.
        std::size_t opened = 0, hashed = 0;  // chunks through each stage
        bool failed = false;
        std::thread hasher([&] {
            for (std::size_t i = 0; i < chunks; ++i) {
                {
                    std::unique_lock lock(mu);
                    // Waits for chunk i to be opened. `failed` is part of the condition because a
                    // failed open brings no further chunks, and the thread would otherwise wait
                    // forever and block the join.
                    cv.wait(lock, [&] { return opened > i || failed; });
                    if (failed) return;
                }
                // Runs without the lock, so the next chunk can be opened meanwhile. The buffer
                // cannot be overwritten during this, as `hashed` moves on only afterwards.
                const bool ok = static_cast<bool>(reader.absorb_next(plain[i % plain.size()], i + 1 == chunks));
                std::lock_guard lock(mu);
                failed = failed || !ok;
                ++hashed;
                cv.notify_all();
            }
        });
        for (std::size_t i = 0; i < chunks && !failed; ++i) {
            {
                std::unique_lock lock(mu);
                // Chunk 3 reuses the buffer of chunk 0, so it waits until `hashed` is at least 1:
                // 3 - 0 is not below 3, 3 - 1 is. The subtraction cannot wrap, since only opened
                // chunks are hashed and i of them are open at this point.
                cv.wait(lock, [&] { return i - hashed < plain.size() || failed; });
            }
            Bytes& out = plain[i % plain.size()];
            out.clear();
            // Takes the index explicitly and does not feed the digest; that is left to absorb_next
            // on the other thread.
            const bool ok = static_cast<bool>(reader.open_at_into(
                i, ByteView(f.sealed).subspan(i * sealed_chunk_size, sealed_chunk_size),
                i + 1 == chunks, out));
            benchmark::DoNotOptimize(out.data());
            // Locked only once the buffer is complete, so the hasher never sees the new count
            // before the plaintext it stands for.
            std::lock_guard lock(mu);
            failed = failed || !ok;
            ++opened;
            cv.notify_all();
        }
        // Has to come before the checks below: the hasher may still be taking in the last chunks,
        // and the MAC is only final once it has absorbed them all.
        hasher.join();
        if (failed) state.SkipWithError("open failed");
        // Called on an rvalue: it ends the reader, which is why each iteration makes a new one.
        if (!std::move(reader).finish_checked(f.mac)) state.SkipWithError("mac failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// The same on one thread, chunk after chunk: what the pipeline above saves.
void Open_OneThread(benchmark::State& state) {
    const auto& f = fixture();
    Bytes out;
    out.reserve(chunk_size);
    for (auto _ : state) {
        stream::Decryptor reader(f.key, f.header);
        for (std::size_t off = 0; off < f.sealed.size(); off += sealed_chunk_size) {
            out.clear();
            // Opens the chunk and takes it into the digest in one call. No index is passed, so the
            // chunks have to come in stream order.
            if (!reader.open_next_into(ByteView(f.sealed).subspan(off, sealed_chunk_size),
                                       off + sealed_chunk_size == f.sealed.size(), out))
                state.SkipWithError("open failed");
            benchmark::DoNotOptimize(out.data());
        }
        if (!std::move(reader).finish_checked(f.mac)) state.SkipWithError("mac failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// The floor for opening: decryption and tag check of each chunk, with no digest of the plaintext
// and no content MAC.
void Open_Bare(benchmark::State& state) {
    const auto& f = fixture();
    Bytes out(chunk_size);
    for (auto _ : state) {
        const auto ad = prim::sha256(f.header.bytes());
        for (std::size_t off = 0, i = 0; off < f.sealed.size(); off += sealed_chunk_size, ++i) {
            const auto nonce = bare_nonce(f.header, i, off + sealed_chunk_size == f.sealed.size());
            const std::uint8_t* c = f.sealed.data() + off;
            // The tag is read from right behind the 4 MiB of ciphertext. A result other than 0
            // means that it did not verify, as a wrong nonce or header hash would also cause.
            if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
                    out.data(), nullptr, c, chunk_size, c + chunk_size, ad.data(), ad.size(),
                    nonce.data(), f.key.data()) != 0)
                state.SkipWithError("open failed");
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

// Wall time, median of several runs: the open runs on two threads, whose gain
// is in the time it takes, not in the CPU it spends.
BENCHMARK(Seal_Ours)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(Seal_Bare)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(Open_Ours)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(Open_OneThread)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();
BENCHMARK(Open_Bare)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly()->UseRealTime();

// The reporter gives time over time; for equal bytes the throughput ratio is its inverse. With 125
// ms against 100 ms the ratio is 1.25 and 0.80 is printed, so below 1 means slower than bare.
// Prints nothing when either median is missing.
void print_ratio(const RatioReporter& reporter, const char* what, const char* ours,
                 const char* bare) {
    if (auto r = reporter.ratio(ours, bare))
        std::printf("%s: ours / bare throughput = %.2f\n", what, 1 / *r);
}

}  // namespace

int main(int argc, char** argv) {
    // Comes before any sealing. A result of 1 means that the library was already set up, so only a
    // negative one is a failure.
    if (sodium_init() < 0) return 1;
    benchmark::Initialize(&argc, argv);
    fixture();
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_ratio(reporter, "seal 64 MiB", "Seal_Ours", "Seal_Bare");
    print_ratio(reporter, "open 64 MiB", "Open_Ours", "Open_Bare");
    // Set against the same floor as the line before, so the two figures show directly what the
    // second thread gains.
    print_ratio(reporter, "open 64 MiB on one thread", "Open_OneThread", "Open_Bare");
    benchmark::Shutdown();
    return 0;
}
