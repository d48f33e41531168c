/*
 * Seals data with a key, an account id and a label, then checks both the bytes produced and how
 * they are kept on disk. The format is checked by decrypting with libsodium directly, so a mistake
 * made alike in sealing and opening would still show. The file tests share a fixture that gives
 * each test its own folder and one sealer, and they follow a file through writing, replacing,
 * reading and being set aside as unreadable. The folder is not created beforehand, which lets the
 * failure tests prove that nothing at all was written. The last tests fix the label texts and the
 * account path, on which existing files depend.
 */
#include "sealed/sealed.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "core/random_sources.hpp"

namespace sealed_test_unit {

namespace sealed = ridez_desktop::sealed;
namespace fs = std::filesystem;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::ByteView;
using kovra_ridez_core::Id;
using kovra_ridez_core::Key;

namespace {

// Parentheses matter here: 32 is the length and `b` the value, where braces would make a list of
// two bytes.
Key key_of(std::uint8_t b) {
    Bytes raw(32, b);
    return Key(raw);
}

Id id_of(std::uint8_t b) {
    Id id{};
    id.fill(b);
    return id;
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Copies the secret into plain Bytes so that it can be compared and printed by the test macros.
Bytes plain_of(const kovra_ridez_core::SecretBytes& s) {
    return Bytes(s.begin(), s.end());
}

class SealedFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        dir_ = fs::temp_directory_path() /
               ("sealed-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left. The folder stays
        // absent: a test that needs it before the first write must create it.
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // A file that cannot be opened gives empty Bytes rather than a failure, so compare the result
    // with content that is not empty.
    static Bytes slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    // Replaces the whole content without sealing it, to plant damaged files. The parent folder
    // must exist, since a stream that fails to open is not reported here.
    static void spill(const fs::path& p, ByteView b) {
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }

    fs::path dir_;
    // The layout tests rebuild the key and the associated data from the same 7 and 9, so these
    // values must change together.
    sealed::Sealer sealer_{key_of(7), id_of(9)};
};

// The file is 5 bytes of magic and version, a 24-byte nonce, then the ciphertext with its 16-byte
// tag. The 18 bytes of plaintext here give 18 + 45 = 63 bytes, of which the 34 from offset 29 go
// to the decryption.
TEST_F(SealedFiles, LayoutOpensWithAnIndependentAead) {
    const Bytes plain = text("hello sealed world");
    auto s = sealer_.seal(sealed::label::family, plain);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->size(), sealed::overhead + plain.size());
    EXPECT_EQ(Bytes(s->begin(), s->begin() + 5), (Bytes{'Q', 'E', 'L', 'L', 1}));

    const Id id = id_of(9);
    // The associated data is the label followed directly by the id, with no separator or length
    // between them.
    Bytes ad(sealed::label::family.size() + id.size());
    std::copy(sealed::label::family.begin(), sealed::label::family.end(), ad.begin());
    std::copy(id.begin(), id.end(), ad.end() - static_cast<std::ptrdiff_t>(id.size()));
    const Key key = key_of(7);
    Bytes out(plain.size());
    unsigned long long out_len = 0;
    ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &out_len, nullptr,
                                                         s->data() + 29, s->size() - 29, ad.data(),
                                                         ad.size(), s->data() + 5, key.data()),
              0);
    EXPECT_EQ(out, plain);
}

TEST_F(SealedFiles, FreshNonceEachTimeAndBoundToLabelIdAndKey) {
    const Bytes plain = text("state");
    auto a = sealer_.seal(sealed::label::notify, plain);
    auto b = sealer_.seal(sealed::label::notify, plain);
    ASSERT_TRUE(a && b);
    // The same plaintext under the same label differs because each call draws its own nonce; both
    // results must still open.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(plain_of(*sealer_.open(sealed::label::notify, *a)), plain);
    EXPECT_EQ(plain_of(*sealer_.open(sealed::label::notify, *b)), plain);

    // Each of these three changes one thing only, first the label, then the id, then the key, so
    // each is shown to be bound by itself.
    EXPECT_FALSE(sealer_.open(sealed::label::family, *a));
    EXPECT_FALSE(sealed::Sealer(key_of(7), id_of(8)).open(sealed::label::notify, *a));
    EXPECT_FALSE(sealed::Sealer(key_of(6), id_of(9)).open(sealed::label::notify, *a));

    Bytes other_magic = *a;
    other_magic[0] = 'X';
    Bytes version_two = *a;
    version_two[4] = 2;
    Bytes flipped = *a;
    flipped.back() ^= 1;
    // The first is 28 bytes, one short of the 29 before the ciphertext, so it must be refused by
    // length. The others change the magic, the version byte and the last byte of the tag.
    for (const Bytes& bad :
         {Bytes(a->begin(), a->begin() + 28), other_magic, version_two, flipped}) {
        EXPECT_FALSE(sealer_.open(sealed::label::notify, bad));
    }

    // Empty plaintext is valid and still carries a tag: 5 + 24 + 16 = 45 bytes. Opening it gives
    // an empty value, which differs from a failure.
    auto empty = sealer_.seal(sealed::label::notify, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 45u);
    auto opened = sealer_.open(sealed::label::notify, *empty);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->empty());
}

TEST_F(SealedFiles, FailingRandomSourceSealsNothingAndWritesNothing) {
    kovra_ridez_core::test_support::FailingSource failing;
    // Replaces the random source until the end of the test. Without random bytes there is no
    // nonce, and sealing must fail rather than go on with a fixed one.
    kovra_ridez_core::random::ScopedSource guard(failing);
    EXPECT_FALSE(sealer_.seal(sealed::label::family, text("x")));
    const fs::path path = dir_ / "family" / "state.qel";
    auto written = sealer_.write(path, sealed::label::family, text("x"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "seal");
    // Sealing comes before any work on disk, so not even the parent folders may have been made.
    EXPECT_FALSE(fs::exists(dir_));
}

// Room for the header, the plaintext, room for the tag.
Bytes framed(ByteView plain) {
    // The filler values differ from zero, so bytes that sealing failed to overwrite would show.
    // The room at the end is overhead less header, 45 - 29 = 16 bytes.
    Bytes file(sealed::header_size, 0xAA);
    file.insert(file.end(), plain.begin(), plain.end());
    file.resize(file.size() + sealed::overhead - sealed::header_size, 0xBB);
    return file;
}

TEST_F(SealedFiles, SealedInPlaceTheBufferHoldsTheFileAndNoPlaintext) {
    const fs::path path = dir_ / "backup" / "ledger.qel";
    // Covers no plaintext, a short one and one of many cipher blocks. All go to the same path, so
    // the later rounds also replace an existing file.
    for (const Bytes& plain : {Bytes{}, text("the ledger"), Bytes(100'000, 0x5C)}) {
        Bytes file = framed(plain);
        ASSERT_TRUE(sealer_.write_in_place(path, sealed::label::family, file));
        EXPECT_EQ(file, slurp(path));
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 5), (Bytes{'Q', 'E', 'L', 'L', 1}));
        // Eight bytes are enough to recognise the plaintext, and a chance match in the ciphertext
        // is negligible. The empty case is skipped because `begin() + 8` would run past its end.
        if (!plain.empty()) {
            EXPECT_EQ(std::search(file.begin(), file.end(), plain.begin(), plain.begin() + 8), file.end());
        }
        // The layout of `seal`, opened by an independent AEAD.
        const Id id = id_of(9);
        Bytes ad(sealed::label::family.begin(), sealed::label::family.end());
        ad.insert(ad.end(), id.begin(), id.end());
        const Key key = key_of(7);
        Bytes out(plain.size());
        unsigned long long out_len = 0;
        ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &out_len, nullptr,
                                                             file.data() + 29, file.size() - 29,
                                                             ad.data(), ad.size(), file.data() + 5,
                                                             key.data()),
                  0);
        EXPECT_EQ(out, plain);
        // The ordinary `read` must accept the file too, so both ways of writing share one format.
        EXPECT_EQ(plain_of(*sealer_.read(path, sealed::label::family, sealed::limit::family)), plain);
    }
}

TEST_F(SealedFiles, SealingInPlaceThatFailsLeavesZerosAndWritesNothing) {
    const fs::path path = dir_ / "ledger.qel";
    {
        // The block ends the failing source before the next case, which must fail because of its
        // length and nothing else.
        kovra_ridez_core::test_support::FailingSource failing;
        kovra_ridez_core::random::ScopedSource guard(failing);
        Bytes file = framed(text("secret ledger"));
        ASSERT_FALSE(sealer_.write_in_place(path, sealed::label::family, file));
        // The caller's buffer held the plaintext, so on failure all of it is wiped, the room for
        // header and tag included.
        EXPECT_EQ(file, Bytes(file.size(), 0));
    }
    // At 44 bytes there is no room for header and tag even around an empty plaintext. The buffer
    // is wiped all the same.
    Bytes short_one(sealed::overhead - 1, 0x33);
    EXPECT_FALSE(sealer_.write_in_place(path, sealed::label::family, short_one));
    EXPECT_EQ(short_one, Bytes(short_one.size(), 0));
    EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(SealedFiles, WriteMakesPrivateFoldersAndLeavesNoTemporary) {
    const fs::path path = dir_ / "accounts" / "a" / "sharing" / "state.qel";
    ASSERT_TRUE(sealer_.write(path, sealed::label::sharing, text("one")));
    // The second write goes over an existing file and must both replace it and clean up the `.new`
    // file beside it.
    ASSERT_TRUE(sealer_.write(path, sealed::label::sharing, text("two")));
    EXPECT_FALSE(fs::exists(dir_ / "accounts" / "a" / "sharing" / "state.qel.new"));
    EXPECT_EQ(plain_of(*sealer_.read(path, sealed::label::sharing, sealed::limit::sharing)),
              text("two"));

    // Each folder that the write had to create is checked, not just the innermost. The mask 07777
    // also rules out setuid, setgid and sticky bits.
    for (const fs::path& d :
         {dir_, dir_ / "accounts", dir_ / "accounts" / "a", path.parent_path()}) {
        struct stat st {};
        ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << d;
    }
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Looks only at the bits for group and others; the owner's bits are left open.
    EXPECT_EQ(st.st_mode & 0077, 0u);
}

// A file written many times keeps its previous bytes as the spare that the
// next write fills: the same two files take turns, none is made anew.
TEST_F(SealedFiles, AWriteKeepingASpareTakesTurnsWithTheFileItReplaced) {
    const fs::path path = dir_ / "backup" / "journal.qel";
    const fs::path spare = dir_ / "backup" / "journal.qel.new";
    // Inode numbers tell a reused file from a new one with the same name. Zero stands for a file
    // that could not be looked up.
    const auto inode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    const auto read = [&](const fs::path& p) {
        return plain_of(*sealer_.read(p, sealed::label::sharing, sealed::limit::sharing));
    };
    const auto spare_write = [&](std::string_view plain) {
        return sealer_.write(path, sealed::label::sharing, text(plain), sealed::Previous::Spare).has_value();
    };
    // The first write has nothing to swap with.
    ASSERT_TRUE(spare_write("one"));
    EXPECT_FALSE(fs::exists(spare));
    const ino_t first = inode(path);

    ASSERT_TRUE(spare_write("two"));
    EXPECT_EQ(read(path), text("two"));
    EXPECT_EQ(read(spare), text("one"));
    // The file first written has moved to the spare name with its inode, so it was renamed and not
    // copied.
    EXPECT_EQ(inode(spare), first);
    const ino_t second = inode(path);

    // This write fills the first file, until now the spare holding "one", and the two names change
    // places again.
    ASSERT_TRUE(spare_write("three"));
    EXPECT_EQ(read(path), text("three"));
    EXPECT_EQ(read(spare), text("two"));
    EXPECT_EQ(inode(path), first);
    EXPECT_EQ(inode(spare), second);
    struct stat st {};
    ASSERT_EQ(::stat(spare.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);

    // The spare is written over, not emptied first: a shorter file leaves
    // nothing of the longer one behind it.
    ASSERT_TRUE(spare_write(std::string(4096, 'l')));
    // The long text made a file of 4096 + 45 = 4141 bytes. This write fills the other file, which
    // held "three", and leaves the long one as the spare.
    ASSERT_TRUE(spare_write("s"));
    EXPECT_EQ(read(path), text("s"));
    const auto size = [](const fs::path& p) {
        struct stat s {};
        return ::stat(p.c_str(), &s) == 0 ? static_cast<std::size_t>(s.st_size) : 0;
    };
    EXPECT_EQ(size(path), sealed::overhead + 1);
    // Now the 4141-byte file is filled with 46 bytes. Had its old end stayed, the tag would no
    // longer be the last 16 bytes and the read would fail.
    ASSERT_TRUE(spare_write("t"));
    EXPECT_EQ(read(path), text("t"));
    EXPECT_EQ(read(spare), text("s"));
}

TEST_F(SealedFiles, ReadHonoursTheLimitAndSetsUnreadableFilesAside) {
    const fs::path path = dir_ / "move.qel";
    const Bytes plain(55, 'p');
    ASSERT_TRUE(sealer_.write(path, sealed::label::icloud_move, plain));
    // The limit counts the sealed file, not the plaintext: 45 + 55 = 100 bytes. A file of exactly
    // that size is still read.
    const std::uint64_t size = sealed::overhead + plain.size();
    EXPECT_EQ(plain_of(*sealer_.read(path, sealed::label::icloud_move, size)), plain);

    // One byte over the limit: not read, and kept aside rather than lost.
    EXPECT_FALSE(sealer_.read(path, sealed::label::icloud_move, size - 1));
    EXPECT_FALSE(fs::exists(path));
    ASSERT_TRUE(fs::exists(dir_ / "move.qel.unreadable"));
    // Put back so that the next case has a file to damage and the name without a number is free
    // again.
    fs::rename(dir_ / "move.qel.unreadable", path);

    Bytes damaged = slurp(path);
    // Offset 40 lies in the ciphertext, which starts at 29, so the header still looks right and
    // only the tag check can catch the change.
    damaged[40] ^= 0x80;
    spill(path, damaged);
    EXPECT_FALSE(sealer_.read(path, sealed::label::icloud_move, sealed::limit::icloud_move));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(slurp(dir_ / "move.qel.unreadable"), damaged);

    // Later unreadable files are numbered; no earlier copy is replaced.
    Bytes second = damaged, third = damaged;
    second[41] ^= 0x01;
    third[42] ^= 0x01;
    spill(path, second);
    EXPECT_FALSE(sealer_.read(path, sealed::label::icloud_move, sealed::limit::icloud_move));
    spill(path, third);
    // Called directly, `set_aside` returns the name it chose. The unnumbered name and `.2` are
    // taken by then, so this is `.3`.
    EXPECT_EQ(sealed::set_aside(path), dir_ / "move.qel.unreadable.3");
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(slurp(dir_ / "move.qel.unreadable"), damaged);
    EXPECT_EQ(slurp(dir_ / "move.qel.unreadable.2"), second);
    EXPECT_EQ(slurp(dir_ / "move.qel.unreadable.3"), third);
    EXPECT_FALSE(sealed::set_aside(path));  // nothing left to move

    // A missing file is just nothing.
    EXPECT_FALSE(
        sealer_.read(dir_ / "absent.qel", sealed::label::icloud_move, sealed::limit::icloud_move));
    EXPECT_FALSE(fs::exists(dir_ / "absent.qel.unreadable"));
}

// A file that cannot be read is not a missing one: `read_checked` gives the
// error and leaves the file, while `read` still answers nothing. A folder in
// the file's place gives a real read error even to root.
TEST_F(SealedFiles, ReadCheckedTellsAnUnreadableFileFromAMissingOne) {
    const fs::path path = dir_ / "sync-pairs.qel";
    fs::create_directories(path);
    // The result has two levels: an error when reading failed, otherwise an optional that is empty
    // when there is nothing usable.
    auto checked = sealer_.read_checked(path, sealed::label::sync_pairs, sealed::limit::sync_pairs);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), std::make_error_code(std::errc::is_a_directory));
    EXPECT_FALSE(sealer_.read(path, sealed::label::sync_pairs, sealed::limit::sync_pairs));
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_FALSE(fs::exists(dir_ / "sync-pairs.qel.unreadable"));

    // Below a file, the path cannot be looked up at all.
    fs::remove(path);
    spill(dir_ / "plain", text("x"));
    auto below = sealer_.read_checked(dir_ / "plain" / "a.qel", sealed::label::sync_pairs,
                                      sealed::limit::sync_pairs);
    ASSERT_FALSE(below);
    EXPECT_EQ(below.error(), std::make_error_code(std::errc::not_a_directory));

    auto missing = sealer_.read_checked(path, sealed::label::sync_pairs, sealed::limit::sync_pairs);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // Bad bytes are no error: set aside as before.
    spill(path, text("not sealed"));
    auto bad = sealer_.read_checked(path, sealed::label::sync_pairs, sealed::limit::sync_pairs);
    ASSERT_TRUE(bad);
    EXPECT_FALSE(*bad);
    EXPECT_TRUE(fs::exists(dir_ / "sync-pairs.qel.unreadable"));

    ASSERT_TRUE(sealer_.write(path, sealed::label::sync_pairs, text("pairs")));
    auto good = sealer_.read_checked(path, sealed::label::sync_pairs, sealed::limit::sync_pairs);
    ASSERT_TRUE(good && *good);
    EXPECT_EQ(plain_of(**good), text("pairs"));
}

TEST_F(SealedFiles, ReadFileSaysWhatItFound) {
    fs::create_directories(dir_);
    const fs::path path = dir_ / "f.qel";
    auto missing = sealed::read_file(path, 10);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->found, sealed::FileBytes::Found::missing);
    spill(path, text("0123456789"));
    auto whole = sealed::read_file(path, 10);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->found, sealed::FileBytes::Found::bytes);
    EXPECT_EQ(whole->bytes, text("0123456789"));
    // The limit is inclusive: 10 bytes pass with a limit of 10, and with 9 the file is reported as
    // too large, which is a finding and not an error.
    auto large = sealed::read_file(path, 9);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->found, sealed::FileBytes::Found::too_large);
    EXPECT_EQ(sealed::read_file(dir_, 10).error(), std::make_error_code(std::errc::is_a_directory));
}

// A label is part of the associated data, so changing its text would make files already sealed
// under it impossible to open. Were two labels equal, a file of one kind would open as the other.
TEST(SealedLabels, SyncStoreLabelsAreTheirOwn) {
    EXPECT_EQ(sealed::label::sync, "kovra-ridez sync v1");
    EXPECT_EQ(sealed::label::sync.size(), 19u);
    EXPECT_EQ(sealed::label::sync_journal, "kovra-ridez sync-journal v1");
    EXPECT_EQ(sealed::label::sync_journal.size(), 27u);
    const std::string_view others[] = {sealed::label::uploads,     sealed::label::thumbs,
                                       sealed::label::sync_pairs,  sealed::label::sharing,
                                       sealed::label::family,      sealed::label::notify,
                                       sealed::label::icloud_move, "kovra-ridez index v1"};
    for (auto other : others) {
        EXPECT_NE(other, sealed::label::sync);
        EXPECT_NE(other, sealed::label::sync_journal);
    }
}

TEST(SealedPaths, AccountFolderUsesLowerCaseUuid) {
    Id id{};
    // Bytes from A0 to AF give a letter in each pair of digits, so upper-case output would show,
    // and being all different they also show the byte order.
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
    EXPECT_EQ(sealed::account_dir("/data", id),
              fs::path("/data/accounts/a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf"));
}

}  // namespace

}  // namespace sealed_test_unit
