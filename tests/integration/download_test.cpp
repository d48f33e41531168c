// Downloads through the client's own code against the loopback test server:
// uploads come back byte for byte through the decryptor, and every way the
// server can lie about a version (another manifest, another node, an unlisted
// signer, a key for another content, a cut, padded or reordered object, a
// partial status) is refused with nothing left on disk.
#include <sys/stat.h>

#include <fstream>
#include <stop_token>

#include "download/check.hpp"
#include "download/fetch.hpp"
#include "i18n/i18n.hpp"
#include "integration/fixture.hpp"
#include "prim/hash.hpp"
#include "sanitized.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"

namespace integration::download_test_unit {
namespace {

using core::Id;
using session::RidezSession;
using upload::TransferError;

// Plaintext bytes in one encrypted segment. A full segment is stored as chunk + 16 = 4,194,320
// bytes, the unit the truncation and progress tests count in. `part` is two chunks, so sizes just
// below and above it also cross a segment boundary.
constexpr std::uint64_t chunk = 4'194'304;
constexpr std::uint64_t part = 8'388'608;

class Downloads : public InDrive {
  protected:
    // The base set-up runs before any helper uses the session or the root folder. The umask is
    // then pinned, so the 0644 mode checked below does not depend on the shell that started the
    // tests.
    void SetUp() override {
        InDrive::SetUp();
        ::umask(022);
    }

    // Uploads `bytes` as a new file; gives its node and version.
    std::pair<Id, Id> put(const std::string& name, const core::Bytes& bytes,
                          const std::shared_ptr<RidezSession>& by = nullptr) {
        upload::Options options;
        // With no `by` the fixture's own session uploads; the new file goes straight into the root
        // folder.
        auto node =
            upload::upload_new(by ? by : session, file(name, bytes), root, nullptr, options);
        // ASSERT cannot be used in a function that returns a value, so a failure is recorded and a
        // value-initialised pair goes back. Tests that build on the ids stop on HasFailure.
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        if (!node) return {};
        return {*node, session->local(*node).value().current_version.value()};
    }

    // A new version of `node`; gives its id.
    Id put_version(const Id& node, const core::Bytes& bytes) {
        upload::Options options;
        // The upload starts from the session's local record of the node, and the new version's id
        // is read back from that same record afterwards. A second call therefore builds on the
        // version the first one made.
        auto done = upload::upload_version(session, file("v", bytes), session->local(node).value(),
                                           nullptr, options);
        EXPECT_TRUE(done) << (done ? "" : upload::explain(done.error()));
        return session->local(node).value().current_version.value();
    }

    // The result owns the partial file in `into`: once it is destroyed the file is gone, so a test
    // must keep it alive while it reads or stats the path.
    upload::TransferResult<download::Fetched> fetch(const Id& node, const Id& version,
                                                    const download::Progress& progress = nullptr,
                                                    std::stop_token stop = {}) {
        return download::fetch(*session, nullptr, node, version, into.path, progress, stop);
    }

    // Reads the whole file into memory, so it suits small contents. A file that cannot be opened
    // also reads as empty.
    static core::Bytes read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return core::Bytes(std::istreambuf_iterator<char>(in), {});
    }

    // Nothing of a download is left: no file in the target, no marker.
    void nothing_left() {
        EXPECT_TRUE(std::filesystem::is_empty(into.path));
        // The markers lie under the computer's data folder, not in the target. The folder may not
        // exist at all, which counts as empty too.
        const auto parts = here.data->path / "parts";
        EXPECT_TRUE(!std::filesystem::exists(parts) || std::filesystem::is_empty(parts));
    }

    // Takes `how` by value and adds the version to that copy, so the rows of a table need not name
    // the version they tamper with.
    void tamper(const Id& version, json how) {
        how["version"] = core::prim::base64url(version);
        test_switch("/test/versions", how);
    }

    // The framework builds a new fixture object for each test, so downloads of one test cannot
    // make the emptiness check of another fail.
    TempDir into;
};

TEST_F(Downloads, UploadsComeBackByteForByte) {
    // Zero, one byte, and one byte on either side of a segment and of a part. The last size ends
    // in a 17-byte segment after four full ones.
    const std::uint64_t sizes[] = {0,        1,    chunk - 1, chunk,        chunk + 1,
                                   part - 1, part, part + 1,  2 * part + 17};
    std::uint64_t seed = 1;
    for (const std::uint64_t size : sizes) {
        SCOPED_TRACE(size);
        const auto bytes = content(size, seed);
        // The seed moves on only after the content was made with it, so file f1 holds the bytes of
        // seed 1, f2 those of seed 2, and no two files share a seed.
        const auto [node, version] = put("f" + std::to_string(seed++), bytes);
        {
            std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
            auto got = fetch(node, version,
                             [&](std::uint64_t d, std::uint64_t t) { seen.emplace_back(d, t); });
            ASSERT_TRUE(got) << upload::explain(got.error());
            EXPECT_EQ(read(got->part.path()), bytes);
            EXPECT_EQ(got->sha256, core::prim::sha256(bytes));
            struct stat st {};
            // For size 0 a missing file would also read back as equal to the expected bytes; this
            // stat is what proves that an empty file was really made.
            ASSERT_EQ(::stat(got->part.path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0644u);
            // Rounds up, with at least one segment, since an empty file still has one. Size 0
            // gives 1 segment and a total of 16; chunk + 1 gives 2 segments and 4,194,337.
            const std::uint64_t segments = std::max<std::uint64_t>(1, (size + chunk - 1) / chunk);
            const std::uint64_t total = size + 16 * segments;
            // Progress counts encrypted bytes and must report both ends, 0 and the total, even for
            // the empty file, where that means (0, 16) and (16, 16).
            ASSERT_GE(seen.size(), 2u);
            EXPECT_EQ(seen.front(), std::make_pair(std::uint64_t{0}, total));
            EXPECT_EQ(seen.back(), std::make_pair(total, total));
            for (const auto& [d, t] : seen) EXPECT_LE(d, t);
        }  // dropping the part removes the file and its marker
        nothing_left();
    }
}

TEST_F(Downloads, AFewHundredMiBComeBackWithFlatMemory) {
    SKIP_WHEN_SANITIZED();
    // Large enough that holding the file in memory would go far past the 64 MiB limit below, and
    // not a multiple of a segment.
    const std::uint64_t size = 300 * 1024 * 1024 + 12345;
    Id node{}, version{};
    core::prim::Digest expected{};
    {
        // The block frees the 300 MiB source before memory is measured. Only the digest and the
        // ids outlive it; kept alive, the buffer would raise the baseline and could hide growth.
        const auto bytes = content(size, 77);
        expected = core::prim::sha256(bytes);
        std::tie(node, version) = put("big", bytes);
        ASSERT_FALSE(HasFailure());
    }
    std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
    // The temporary stream above is closed at the end of its statement, so the reset has reached
    // the kernel before this baseline is read.
    const std::uint64_t before = peak_kib();
    auto got = fetch(node, version);
    ASSERT_TRUE(got) << upload::explain(got.error());
    // The peak cannot fall without another reset, so the unsigned difference does not wrap. It is
    // in KiB, hence the division.
    const std::uint64_t grew_mib = (peak_kib() - before) / 1024;
    EXPECT_LT(grew_mib, 64u);
    EXPECT_EQ(got->sha256, expected);
    core::prim::Sha256 on_disk;
    std::ifstream in(got->part.path(), std::ios::binary);
    std::vector<char> buf(1 << 20);
    // The last read falls short and sets the fail bit, but gcount still tells how much arrived.
    // Here that is 12,345 bytes after 300 full buffers; the next read gets 0 and ends the loop.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        on_disk.update(core::ByteView(reinterpret_cast<const std::uint8_t*>(buf.data()),
                                      static_cast<std::size_t>(in.gcount())));
    // Hashing the file again checks what was written, while the line before the loop checks only
    // the digest that the download reported.
    EXPECT_EQ(on_disk.finish(), expected);
}

TEST_F(Downloads, EveryLieOfTheServerIsRefusedAndNothingIsLeft) {
    // Both versions span three segments: two full ones, which can be swapped without changing any
    // length, and a short tail. Their contents and sizes differ, so one version's manifest cannot
    // fit the other.
    const auto [node, first] = put("a", content(2 * chunk + 5, 1));
    const Id second = put_version(node, content(2 * chunk + 9, 2));
    const auto [other, other_version] = put("b", content(100, 3));
    ASSERT_FALSE(HasFailure());

    // The same version signed by the identity and a device not on the list.
    const json stored = post("/test/stored", json{{"version", core::prim::base64url(second)}});
    const auto record = core::prim::from_base64url(stored.at("manifest").get<std::string>());
    auto m = core::manifest::Manifest::from_body(*record, false).value();
    // The device id and the device key change while the identity's signature is genuine, so the
    // refusal has to come from the device check.
    m.device_id = core::tree::new_id().value();
    const auto stranger =
        core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
    const auto resigned = m.sign(session->identity().value()->signing, stranger).value();

    // Integrity is an error kind of the transfer itself. The other two arrive wrapped as API
    // errors, told apart by whether they hold a Core or an Http kind.
    enum class Want { Integrity, Core, Status };
    struct Row {
        const char* name;
        json how;
        Want want;
    };
    const Row rows[] = {
        {"the manifest of an older version",
         {{"manifestOf", core::prim::base64url(first)}},
         Want::Integrity},
        {"the record of another node's version",
         {{"recordOf", core::prim::base64url(other_version)}},
         Want::Integrity},
        {"a device not on the list", {{"manifest", core::prim::base64url(resigned)}}, Want::Core},
        {"a content key for another content id",
         {{"contentKeyOf", core::prim::base64url(first)}},
         Want::Core},
        {"one byte short", {{"truncate", 1}}, Want::Integrity},
        {"one segment short", {{"truncate", chunk + 16}}, Want::Integrity},
        {"one byte more", {{"extend", 1}}, Want::Integrity},
        {"two segments swapped", {{"swapChunks", {0, 1}}}, Want::Integrity},
        {"a partial answer", {{"status", 206}}, Want::Status},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The same version is tampered with in each row, so the rows differ only in the lie told
        // about it.
        tamper(second, row.how);
        auto got = fetch(node, second);
        ASSERT_FALSE(got);
        const TransferError& e = got.error();
        switch (row.want) {
            case Want::Integrity:
                EXPECT_TRUE(e.is<TransferError::Integrity>()) << upload::explain(e);
                break;
            case Want::Core:
                // `api()` is tested first, because a transfer error of another kind has no API
                // error to look into.
                EXPECT_TRUE(e.api() && std::holds_alternative<api::ApiError::Core>(e.api()->kind()))
                    << upload::explain(e);
                break;
            case Want::Status:
                // 206 is a success code in HTTP, yet an answer that covers part of the object must
                // not pass for the whole.
                EXPECT_TRUE(e.api() && std::holds_alternative<api::ApiError::Http>(e.api()->kind()))
                    << upload::explain(e);
                break;
        }
        nothing_left();
    }
    test_switch("/test/versions", json{{"clear", true}});
    // With the switches cleared the same version downloads, so the refusals came from the
    // tampering and left nothing behind that blocks a later attempt.
    auto genuine = fetch(node, second);
    ASSERT_TRUE(genuine) << upload::explain(genuine.error());
    EXPECT_EQ(read(genuine->part.path()), content(2 * chunk + 9, 2));
}

TEST_F(Downloads, AnOlderVersionTakesItsManifestTimeAndTheCurrentOneTheNodes) {
    const auto [node, first] = put("t", content(10, 4));
    const Id second = put_version(node, content(20, 5));
    const auto local = session->local(node).value();
    auto current = fetch(node, second);
    ASSERT_TRUE(current);
    // Both results stay in scope until the end, since the files are compared by their times after
    // both downloads are done.
    auto older = fetch(node, first);
    ASSERT_TRUE(older);
    auto mtime_ms = [](const std::filesystem::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        // Cuts nanoseconds down to whole milliseconds, the unit of both expected times: 5 s and
        // 123,456,789 ns become 5123.
        return std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    };
    EXPECT_EQ(mtime_ms(current->part.path()), local.metadata.modified_ms);
    const json stored = post("/test/stored", json{{"version", core::prim::base64url(first)}});
    const auto m = core::manifest::Manifest::from_body(
                       *core::prim::from_base64url(stored.at("manifest").get<std::string>()), false)
                       .value();
    EXPECT_EQ(mtime_ms(older->part.path()), static_cast<std::int64_t>(m.created_ms));
}

TEST_F(Downloads, AStopMidStreamLeavesNothing) {
    const auto [node, version] = put("s", content(2 * part, 6));
    std::stop_source stop;
    auto got = fetch(
        node, version,
        [&](std::uint64_t done, std::uint64_t) {
            // The first report has done at 0 and lets the stream begin; the stop comes with the
            // first bytes. Later calls may request it again without effect.
            if (done > 0) stop.request_stop();
        },
        stop.get_token());
    ASSERT_FALSE(got);
    nothing_left();
}

// Whatever progress reports as done, every whole segment of it is in the
// partial file already, however far the network runs ahead of the writer.
TEST_F(Downloads, ProgressNeverRunsAheadOfTheFile) {
    const std::uint64_t size = 6 * chunk + 100;
    // Stored size of a full segment. The file has seven: six full ones and a tail of 100 bytes.
    const std::uint64_t segment = chunk + 16;
    const auto [node, version] = put("p", content(size, 8));
    ASSERT_FALSE(HasFailure());
    std::filesystem::path partial;
    std::uint64_t last = 0, calls = 0;
    auto got = fetch(node, version, [&](std::uint64_t done, std::uint64_t total) {
        ++calls;
        EXPECT_GE(done, last);
        EXPECT_LE(done, total);
        last = done;
        // The partial file is looked up at the first report, so it has to exist by then, even if
        // nothing has been received yet.
        if (partial.empty())
            for (const auto& e : std::filesystem::directory_iterator(into.path))
                if (e.path().extension() == ".qel-part") partial = e.path();
        // A fatal failure here leaves only the callback; the download itself goes on.
        ASSERT_FALSE(partial.empty());
        struct stat st {};
        ASSERT_EQ(::stat(partial.c_str(), &st), 0);
        // Counts finished segments and turns them into plaintext bytes. A done of 4,195,320 is one
        // segment and 1,000 bytes, so 4,194,304 bytes must be on disk. The short tail never counts
        // as a full segment, so its 100 bytes are not demanded here.
        const std::uint64_t whole = std::min(done / segment * chunk, size);
        EXPECT_GE(static_cast<std::uint64_t>(st.st_size), whole) << done << " of " << total;
    });
    ASSERT_TRUE(got) << upload::explain(got.error());
    // At least eight calls, more than one for each of the seven segments.
    EXPECT_GT(calls, 7u);
    EXPECT_EQ(last, size + 16 * 7);
}

TEST_F(Downloads, AVersionOfADeviceAddedSinceTheListWasReadVerifiesAfterOneRefresh) {
    const auto [node, first] = put("o", content(30, 7));
    Computer there;
    auto other = open_session(second_computer(there));
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->sync());
    upload::Options options;
    ASSERT_TRUE(upload::upload_version(other, file("o2", content(40, 8)),
                                       other->local(node).value(), nullptr, options));
    // The id comes from the other session's record, because the first session has not synced since
    // that upload.
    const Id theirs = other->local(node).value().current_version.value();
    auto got = fetch(node, theirs);
    ASSERT_TRUE(got) << upload::explain(got.error());
    EXPECT_EQ(read(got->part.path()), content(40, 8));
}

TEST_F(Downloads, ManifestsThatCannotBeCheckedAreRefusedByKind) {
    const auto [node, version] = put("m", content(5, 10));
    const json stored = post("/test/stored", json{{"version", core::prim::base64url(version)}});
    const auto genuine = *core::prim::from_base64url(stored.at("manifest").get<std::string>());
    // One byte is missing from the end, so the record is refused for its form and not for who
    // signed it.
    const core::Bytes short_record(genuine.begin(), genuine.end() - 1);
    const std::string share = core::prim::base64url(core::tree::new_id().value());
    auto unexpected = [](const api::ApiError& e) {
        return std::holds_alternative<api::ApiError::Unexpected>(e.kind());
    };
    auto core_kind = [](const api::ApiError& e) {
        return std::holds_alternative<api::ApiError::Core>(e.kind());
    };
    // One memo serves the calls below, so its refresh flag would show a refresh made by either of
    // the first two.
    download::CheckMemo memo;
    auto checked = download::check_version(*session, genuine, memo, std::nullopt);
    ASSERT_TRUE(checked);
    EXPECT_FALSE(checked->origin);
    auto r = download::check_version(*session, short_record, memo, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_TRUE(core_kind(r.error()));
    EXPECT_FALSE(memo.refreshed);  // not an unlisted signer
    // The record is the same broken one, but the error kind changes: the malformed text is refused
    // before the record is looked at.
    r = download::check_version(*session, short_record, memo, std::string_view("short"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(unexpected(r.error()));
    // A well-formed id gets past that step, and the record's own error shows again.
    r = download::check_version(*session, short_record, memo, std::string_view(share));
    ASSERT_FALSE(r);
    EXPECT_TRUE(core_kind(r.error()));
    // The asterisk is outside the base64url alphabet. This entry point returns a transfer error,
    // so the API error has to be taken out of it first.
    auto text = download::verified_manifest(*session, node, version, "not*base64", std::nullopt);
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().api() && unexpected(*text.error().api()));
}

TEST_F(Downloads, AVersionTheServerDoesNotHaveIsNotFound) {
    const auto [node, version] = put("n", content(3, 9));
    // The node is real and only the version is unknown.
    auto got = fetch(node, core::tree::new_id().value());
    ASSERT_FALSE(got);
    ASSERT_TRUE(got.error().api());
    EXPECT_EQ(api::explain(*got.error().api()), i18n::t("api.not_found"));
    nothing_left();
}

}  // namespace
}  // namespace integration
