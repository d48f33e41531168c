/*
 * Tests the file side of an upload against real files in a temporary folder, then the errors it
 * reports. A path becomes a source with a name, size and stamp; planning hashes the file and
 * splits it into parts; parts are then read back for sealing. Since the file may change between
 * these steps, each one is also run against a file that grew, shrank or vanished. The remaining
 * tests cover which server refusals mean that an upload is gone, the path prefix for shares, and
 * the error texts in two languages.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "api/explain.hpp"
#include "desktop/support/language.hpp"
#include "fingerprint.hpp"
#include "i18n/i18n.hpp"
#include "prim/hash.hpp"
#include "upload/records.hpp"

namespace files_test_unit {

using namespace ridez_desktop::upload;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;
using ridez_desktop::api::ApiError;
using ridez_desktop::i18n::Lang;
using ridez_desktop::testing::in_language;
using ridez_desktop::testing::ScopedLanguage;
namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder of its own. The process id and test name in the path keep test
// processes that run side by side apart.
class UploadFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("upload-files-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run may have left a folder of the same name, and old files in it would upset
        // the tests.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Replaces a file of the same name. The stream closes when the function returns, so the bytes
    // are written out before the caller opens the path.
    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path p = dir_ / name;
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return p;
    }

    fs::path dir_;
};

// The product alone repeats every 256 bytes. The shifted term moves the pattern on every 4096, so
// index 0 holds 0 and index 4096 holds 1, and blocks swapped or read at a wrong offset change the
// hash.
Bytes content(std::size_t size) {
    Bytes b(size);
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + (i >> 12));
    return b;
}

Key key_of(std::uint8_t n) {
    Key k;
    k[0] = n;
    return k;
}

Id id_of(std::uint8_t n) {
    Id id;
    id.fill(n);
    return id;
}

// Builds the expected text in the language set at the time of the call, so a test fixes the
// language before it calls this.
std::string read_text(const std::string& error) {
    return ridez_desktop::i18n::tf("upload.read", {{"error", error}});
}

TEST_F(UploadFiles, SourceReadsRegularFilesThroughLinks) {
    const fs::path file = write("a.txt", content(10));
    fs::create_symlink(file, dir_ / "link");
    auto source = Source::read(dir_ / "link", std::nullopt);
    ASSERT_TRUE(source);
    // The name comes from the path as given, here the link, while the size is that of the file
    // behind it.
    EXPECT_EQ(source->name, "link");
    EXPECT_EQ(source->size, 10u);
    EXPECT_EQ(source->stamp.size, 10u);
    EXPECT_TRUE(source->stamp.modified);
    EXPECT_TRUE(source->unchanged());
    EXPECT_EQ(Source::read(file, "given.txt")->name, "given.txt");

    // A new modification time is a change even at the same size.
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 5}};
    // The time is set on the target, though the source was read through the link: the stamp
    // follows links as well. UTIME_OMIT leaves the access time alone.
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_EQ(source->unchanged().error(), TransferError::changed());
    auto again = Source::read(file, std::nullopt);
    // 1'000'000'000 seconds and 5 nanoseconds make 1'000'000'000'000 ms; the part below a
    // millisecond is dropped.
    EXPECT_EQ(again->modified_ms, 1'000'000'000'000);
    fs::remove(file);
    // A file that vanished after it was examined counts as changed and is not reported as a read
    // error.
    EXPECT_EQ(again->unchanged().error(), TransferError::changed());
}

TEST_F(UploadFiles, SourceRefusals) {
    // Set before the table is built, because the messages in it are worded at that moment.
    ScopedLanguage english(Lang::English);
    const fs::path file = write("ok.bin", content(1));
    const std::string missing = (dir_ / "gone").string();
    // Without a name the last component of the path is used. The error is compared as a whole, so
    // for messages the text has to match too.
    struct Case {
        const char* what;
        fs::path path;
        std::optional<std::string> name;
        TransferError error;
    };
    const Case cases[] = {
        {"a folder", dir_, std::nullopt, TransferError::message("Only files can be uploaded.")},
        {"a name of 256 bytes, before the file is examined", missing, std::string(256, 'a'),
         TransferError::bad_name()},
        {"the name ..", file, std::string(".."), TransferError::bad_name()},
        {"a name with a slash", file, std::string("a/b"), TransferError::bad_name()},
        {"a name with a control character", file, std::string("a\x01"), TransferError::bad_name()},
        {"a last component that is not UTF-8", dir_ / "bad\xff", std::nullopt,
         TransferError::bad_name()},
        {"a missing file", missing, std::nullopt,
         TransferError::message(read_text("No such file or directory"))},
    };
    for (const auto& c : cases) {
        auto r = Source::read(c.path, c.name);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // 255 bytes is the longest name accepted; the table above has the first length refused.
    EXPECT_TRUE(Source::read(file, std::string(255, 'a')));
}

TEST_F(UploadFiles, TimesBefore1970AreZero) {
    const fs::path file = write("old.bin", content(1));
    // One day before 1970. The time in milliseconds is held at 0, while the stamp keeps the real
    // -86'400, so comparing stamps still works for such files.
    const timespec times[2] = {{0, UTIME_OMIT}, {-86'400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto source = Source::read(file, std::nullopt);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->modified_ms, 0);
    EXPECT_EQ(source->stamp.modified->seconds, -86'400);
}

TEST_F(UploadFiles, PlanReadsTheFileOnce) {
    // More read blocks than the planner keeps in memory, the last one short.
    const Bytes bytes = content(5 * ridez_desktop::upload::plan_block + 17);
    const fs::path file = write("f.bin", bytes);
    auto plan = ridez_desktop::upload::plan(file, bytes.size(), key_of(1), id_of(2));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->content_hash(), kovra_ridez_core::prim::sha256(bytes));
    EXPECT_EQ(plan->content_id(), id_of(2));
    // Stops the test on another count, since the loop below asks for parts 1 to 3; part numbers
    // start at 1.
    ASSERT_EQ(plan->part_count(), 3u);
    // Every part hash is right: sealing refuses bytes that do not match it.
    for (std::uint32_t n = 1; n <= 3; ++n) {
        // Offset and length come from the plan itself, so a wrong span shows here just as a wrong
        // hash does.
        const auto span = plan->part(n).value();
        const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(span.offset);
        EXPECT_TRUE(plan->seal_part(n, Bytes(at, at + static_cast<std::ptrdiff_t>(span.length))))
            << n;
    }

    // The file holds more bytes than announced (it grew, at its end or long
    // before) or fewer (it shrank).
    for (const std::uint64_t announced :
         {std::uint64_t{bytes.size() - 1}, std::uint64_t{1}, std::uint64_t{bytes.size() + 1}}) {
        // The planner has to find the end of the file exactly at the announced size. With one byte
        // less announced, a file that reads without error must still be found to hold one byte
        // more.
        EXPECT_EQ(ridez_desktop::upload::plan(file, announced, key_of(1), id_of(2)).error(),
                  TransferError::changed())
            << announced;
    }
    // Too large before any byte is read: the path need not exist.
    EXPECT_EQ(ridez_desktop::upload::plan(dir_ / "none", kovra_ridez_core::upload::max_size + 1,
                                          key_of(1), id_of(2))
                  .error(),
              TransferError::too_large());
    ScopedLanguage english(Lang::English);
    EXPECT_EQ(ridez_desktop::upload::plan(dir_ / "none", 1, key_of(1), id_of(2)).error(),
              TransferError::message(read_text("No such file or directory")));
    std::stop_source stop;
    // Requested before the call, so the planner meets the stop while it works and returns an error
    // instead of a plan.
    stop.request_stop();
    EXPECT_EQ(ridez_desktop::upload::plan(file, bytes.size(), key_of(1), id_of(2), stop.get_token())
                  .error(),
              TransferError::message("Reading stopped."));
}

// These sizes end within the first block, where a short read is normal and must not be taken for a
// file that shrank.
TEST_F(UploadFiles, PlanOfAFileSmallerThanABlock) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1024}, ridez_desktop::upload::plan_block - 1}) {
        const Bytes bytes = content(size);
        const fs::path file = write("small.bin", bytes);
        auto plan = ridez_desktop::upload::plan(file, size, key_of(1), id_of(2));
        ASSERT_TRUE(plan) << size;
        EXPECT_EQ(plan->content_hash(), kovra_ridez_core::prim::sha256(bytes)) << size;
        EXPECT_EQ(plan->size(), size);
        // Holds for size 0 as well: an empty file still has a part 1, with no bytes in it.
        EXPECT_TRUE(plan->seal_part(1, bytes)) << size;
        // It grew or shrank since its size was taken.
        EXPECT_EQ(ridez_desktop::upload::plan(file, size + 1, key_of(1), id_of(2)).error(),
                  TransferError::changed())
            << size;
        // For size 0 the subtraction would wrap to the largest std::size_t, which is a different
        // case.
        if (size > 0) {
            EXPECT_EQ(ridez_desktop::upload::plan(file, size - 1, key_of(1), id_of(2)).error(),
                      TransferError::changed())
                << size;
        }
    }
    std::stop_source stop;
    stop.request_stop();
    const fs::path file = write("small.bin", content(10));
    ScopedLanguage english(Lang::English);
    // A file that fits in one read honours the stop too.
    EXPECT_EQ(ridez_desktop::upload::plan(file, 10, key_of(1), id_of(2), stop.get_token()).error(),
              TransferError::message("Reading stopped."));
}

TEST_F(UploadFiles, PartsAndHashes) {
    const Bytes bytes = content(3000);
    const fs::path file = write("f.bin", bytes);
    auto part = read_part(file, 1000, 1500);
    ASSERT_TRUE(part);
    // Offset 1000 and length 1500 give bytes 1000 to 2499.
    EXPECT_EQ(*part, Bytes(bytes.begin() + 1000, bytes.begin() + 2500));
    // Reading nothing right at the end of the file succeeds, which an empty part needs.
    EXPECT_TRUE(read_part(file, 3000, 0));
    // 2000 + 1001 is one byte past the 3000 in the file. A short read is an error, so no caller
    // gets a part with fewer bytes than it asked for.
    EXPECT_EQ(read_part(file, 2000, 1001).error(), TransferError::changed());
    EXPECT_EQ(read_part(file, 5000, 1).error(), TransferError::changed());
    // A file that cannot be opened gives a message with the system's reason, unlike one that is
    // too short.
    EXPECT_TRUE(read_part(dir_ / "none", 0, 1).error().is<TransferError::Message>());

    // Into a part laid out for sealing in place: the second chunk starts
    // after the first one's tag room, which is left as it was.
    namespace stream = kovra_ridez_core::stream;
    // From offset 1000 this leaves one full chunk and 2000 bytes of a second. With 16 bytes of tag
    // room after each chunk, the sealed length is 32 more than the plain one.
    const Bytes big = content(stream::chunk_size + 3000);
    const fs::path big_file = write("big.bin", big);
    kovra_ridez_core::upload::PartSpan span;
    span.number = 1;
    span.chunks = 2;
    span.offset = 1000;
    span.length = big.size() - 1000;
    span.sealed_length = span.length + 32;
    // The filler makes visible any write into the tag room.
    Bytes laid(span.sealed_length, 0x77);
    ASSERT_TRUE(read_part_into(big_file, span, laid));
    const std::size_t first = stream::chunk_size;
    EXPECT_TRUE(std::equal(laid.begin(), laid.begin() + first, big.begin() + 1000));
    EXPECT_EQ(Bytes(laid.begin() + first, laid.begin() + first + 16), Bytes(16, 0x77));
    // The second chunk lies 16 bytes later in the buffer than in the file, and the last 16 bytes
    // are the tag room that closes it.
    EXPECT_TRUE(std::equal(laid.begin() + first + 16, laid.end() - 16, big.begin() + 1000 + first));
    EXPECT_EQ(Bytes(laid.end() - 16, laid.end()), Bytes(16, 0x77));
    // The buffer has to match the sealed length exactly; here the file is unchanged and the size
    // alone causes the refusal.
    Bytes one_short(span.sealed_length - 1);
    EXPECT_EQ(read_part_into(big_file, span, one_short).error(), TransferError::changed());
    span.length += 1;  // the file ends a byte before the part
    // Raised along with the length, so the buffer passes the size check and the error comes from
    // reading the file.
    span.sealed_length += 1;
    Bytes past(span.sealed_length);
    EXPECT_EQ(read_part_into(big_file, span, past).error(), TransferError::changed());
    EXPECT_TRUE(read_part_into(dir_ / "none", span, past).error().is<TransferError::Message>());

    EXPECT_EQ(sha256_of(file), kovra_ridez_core::prim::sha256(bytes));
    EXPECT_FALSE(sha256_of(dir_ / "none"));
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The reader hashes from the descriptor's current position and does not rewind, so a caller
    // that wants the whole file has to be at its start.
    ASSERT_EQ(::lseek(fd, 100, SEEK_SET), 100);
    EXPECT_EQ(*sha256_reader(fd),
              kovra_ridez_core::prim::sha256(kovra_ridez_core::ByteView(bytes).subspan(100)));
    ::close(fd);
    // A failed read is an error and not the hash of empty input.
    EXPECT_FALSE(sha256_reader(-1));
}

// Planning ahead keeps the stamp, hash, key and serialized plan together, so that a later upload
// can use them if the file is still the same.
TEST_F(UploadFiles, PlannedAhead) {
    const Bytes bytes = content(5000);
    const fs::path file = write("f.bin", bytes);
    auto planned = Planned::read(file);
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->stamp, *stamp(file));
    EXPECT_EQ(planned->sha256, kovra_ridez_core::prim::sha256(bytes));
    // The stored bytes are read back with the content key kept beside them. The restored plan
    // carries the same version id, so both have to be kept as a pair.
    auto plan = UploadPlan::from_bytes(planned->content_key, planned->plan);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->content_id(), planned->version);
    EXPECT_TRUE(planned->still(file));

    const Key account = key_of(9);
    const Key fp_key = kovra_ridez_core::fingerprint::fingerprint_key(account);
    // The fingerprint is made from the stored hash and the account key, so no second read of the
    // file is needed.
    EXPECT_EQ(planned->fingerprint(account),
              kovra_ridez_core::fingerprint::fingerprint(fp_key, planned->sha256));

    // One byte longer, so the change shows even when the file system's clock gives both writes the
    // same time.
    write("f.bin", content(5001));
    EXPECT_FALSE(planned->still(file));
    fs::remove(file);
    EXPECT_FALSE(planned->still(file));
    EXPECT_TRUE(Planned::read(file).error().is<TransferError::Message>());
}

// Status and code count together. A 409 needs one of four codes and a 404 needs not_found or no
// code, so 410 with expired does not match, and neither does 404 with gone.
TEST(UploadGone, OnlyTheCodesOfAForgottenUpload) {
    struct Case {
        TransferError error;
        bool gone;
    };
    // An empty code stands for a refusal that came without one, which matters: it means gone with
    // 404 but not with 409.
    auto http = [](std::uint16_t status, std::optional<std::string> code) {
        return TransferError(ApiError::http(status, std::move(code)));
    };
    const Case cases[] = {
        {http(409, "expired"), true},
        {http(409, "not_open"), true},
        {http(409, "cancelled"), true},
        {http(409, "version_exists"), true},
        {http(404, std::nullopt), true},
        {http(404, "not_found"), true},
        {http(404, "gone"), false},
        {http(409, "changed"), false},
        {http(409, "parts_mismatch"), false},
        {http(409, std::nullopt), false},
        {http(410, "expired"), false},
        {TransferError(ApiError::network()), false},
        {TransferError::message("404"), false},
        {TransferError::changed(), false},
    };
    // Prints the worded error when a case fails, as the cases have no names.
    for (const auto& c : cases) EXPECT_EQ(upload_gone(c.error), c.gone) << explain(c.error);
}

TEST(UploadOptions, PathPrefix) {
    // The smallest tree that can be created. The test looks at its share id alone; the other
    // methods return fixed answers.
    struct Tree : ridez_desktop::share::SharedTree {
        Id id{};
        const Id& share_id() const override { return id; }
        ridez_desktop::api::ApiResult<std::optional<kovra_ridez_core::feed::LocalNode>> local(
            const Id&) override {
            return std::nullopt;
        }
        ridez_desktop::api::ApiResult<kovra_ridez_core::feed::NodeKey> node_key(
            const Id&) override {
            return std::unexpected(ApiError::unexpected());
        }
        void note_authors(const std::optional<ridez_desktop::wire::AuthorPair>&) override {}
        ridez_desktop::api::ApiResult<std::optional<kovra_ridez_core::feed::LocalNode>> open(
            const kovra_ridez_core::feed::RemoteNode&) override {
            return std::nullopt;
        }
        ridez_desktop::api::ApiResult<void> place(
            const kovra_ridez_core::feed::RemoteNode&) override {
            return {};
        }
    };
    Options options;
    EXPECT_EQ(options.base(), "/v1");
    options.tree = std::make_shared<Tree>();
    // The id is 16 zero bytes, or 128 bits. In base64 at 6 bits a character that makes 22
    // characters, all A, with no padding.
    EXPECT_EQ(options.base(), "/v1/shares/AAAAAAAAAAAAAAAAAAAAAA");
}

TEST(TransferErrors, Texts) {
    struct Case {
        TransferError error;
        const char* english;
        const char* turkish;
    };
    const Case cases[] = {
        {TransferError::changed(), "The file changed while it was being sent. Try again.",
         "Dosya gönderilirken değişti. Yeniden dene."},
        {TransferError::bad_name(), "This file name cannot be used.",
         "Bu dosya adı kullanılamıyor."},
        {TransferError::too_large(), "The file is too large (about 78 GB at most).",
         "Dosya çok büyük (en çok yaklaşık 78 GB)."},
        {TransferError::integrity(),
         "The downloaded file is not the one its uploader signed; it was not saved.",
         "İnen dosya yükleyenin imzaladığıyla aynı değil; kaydedilmedi."},
    };
    for (const auto& c : cases) {
        // The same error object is worded in both languages, so these errors hold a kind and get
        // their text when explained.
        EXPECT_EQ(in_language(Lang::English, [&] { return explain(c.error); }), c.english);
        EXPECT_EQ(in_language(Lang::Turkish, [&] { return explain(c.error); }), c.turkish);
    }
    // A message keeps the language it was made in.
    const TransferError made =
        in_language(Lang::Turkish, [] { return TransferError::text("upload.read_stopped"); });
    // Text made by TransferError::text is fixed at once, so it stays Turkish even when explained
    // in English.
    EXPECT_EQ(in_language(Lang::English, [&] { return explain(made); }), "Okuma durdu.");
    // A server refusal, also one the engine made up, is worded by the server area.
    for (auto error : {ApiError::http(409, "over_quota"), ApiError::http(409, "expired")}) {
        EXPECT_EQ(in_language(Lang::English, [&] { return explain(TransferError(error)); }),
                  in_language(Lang::English, [&] { return ridez_desktop::api::explain(error); }));
    }
    // The loop above would also pass if both sides gave one general text. This ties the code
    // over_quota to its own entry.
    EXPECT_EQ(in_language(Lang::English,
                          [] { return explain(TransferError(ApiError::http(409, "over_quota"))); }),
              in_language(Lang::English,
                          [] { return std::string(ridez_desktop::i18n::t("api.over_quota")); }));
}

}  // namespace

}  // namespace files_test_unit
