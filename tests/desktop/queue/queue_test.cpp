// The upload queue's journal and bookkeeping over a session whose index is
// filled by hand: records read and written, the sealed file replayed after a
// restart or moved aside when it cannot be used, what the file holds, and the
// names the queue hands out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#include "cbor.hpp"
#include "desktop/support/session_world.hpp"
#include "queue/queue.hpp"
#include "sealed/sealed.hpp"
#include "secrets/secrets.hpp"

namespace ridez_desktop::queue::queue_test_unit {
namespace {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
using core::Bytes;
using core::cbor::Value;
using testing::TreeWorld;

// Shorthand for the id of tree item n, so the same number names the same item in a hand-made
// record, in the tree built by SetUp and in an expected result.
Id fid(std::uint32_t n) {
    return TreeWorld::id(n);
}

// A state whose keys and plan are easy to find in a file's bytes.
Resumable state(std::uint8_t n) {
    // The version is filled with n + 1 and the node with n, so state(1) has a node of 1s and a
    // version of 2s, and mixing up the two shows. The progress is left unset, which lets a test
    // tell whether one was recorded later.
    Resumable r;
    r.upload = "upload-" + std::to_string(n);
    r.node.fill(n);
    r.version.fill(static_cast<std::uint8_t>(n + 1));
    r.parent = fid(1);
    r.name = "state name";
    r.size = 1234;
    // One index runs over both keys, so the content key must be at least as long as the node key.
    // Both vary with i and with n but never agree at the same index: for n = 7 they begin with
    // 0xA7 and 0xC7.
    for (std::size_t i = 0; i < r.node_key.size(); ++i) {
        r.node_key[i] = static_cast<std::uint8_t>(0xA0 ^ i ^ n);
        r.content_key[i] = static_cast<std::uint8_t>(0xC0 ^ i ^ n);
    }
    r.plan = Bytes(64, static_cast<std::uint8_t>(0x70 + n));
    r.started_ms = 99;
    return r;
}

// A file that is missing or cannot be opened comes back as no bytes and not as an error, so a
// caller that goes on to look for absent content has to check for emptiness first.
Bytes file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Truncating matters when the new bytes are fewer than the old ones: without it the torn tail case
// would keep its last 7 bytes.
void write_bytes(const fs::path& path, core::ByteView bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// An empty needle counts as found in any non-empty hay, so a check that something is absent only
// means something with a needle that has bytes.
bool holds(const Bytes& hay, core::ByteView needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// ---- records ---------------------------------------------------------------------

Value queued_map(std::function<void(Value::Map&)> edit) {
    // The order of these four keys is relied on: the edits reach them by position, with m[1] the
    // path, m[2] the folder and m[3] the name. A key added or moved here shifts what those cases
    // change. An edit may be null, which leaves the plain entry.
    Value::Map m;
    m.push_back({Value::text("id"), Value::uint(7)});
    m.push_back({Value::text("path"), Value::text("/home/a/x.txt")});
    m.push_back({Value::text("folder"), Value::byte_array(fid(3))});
    m.push_back({Value::text("name"), Value::text("x.txt")});
    if (edit) edit(m);
    return Value::map(std::move(m));
}

// Puts the record together by hand and not through Journal::to_bytes, so that a test can produce
// records the writer would not, such as a repeated key or another format number. The next id is 8,
// one past the single entry's 7.
Bytes journal_bytes(Value entry, std::uint64_t format = 1) {
    Value::Map m;
    m.push_back({Value::text("entries"), Value::array(Value::Array{std::move(entry)})});
    m.push_back({Value::text("next"), Value::uint(8)});
    m.push_back({Value::text("format"), Value::uint(format)});
    core::SecretBytes out;
    core::cbor::SecretWriter(out).value(Value::map(std::move(m)));
    return Bytes(out.begin(), out.end());
}

// The first entry has its upload state and wanted name set and the second has neither, so both
// forms of the optional fields make the round trip. The ids 1 and 4 leave a gap that must stay,
// and the names carry a space and a letter outside ASCII.
TEST(QueueRecords, AJournalReadsBackAsItWasWritten) {
    Journal j;
    j.next = 5;
    j.entries.push_back({1, "/home/a/ä b.txt", fid(3), "ä b.txt", state(1), "ä b.txt"});
    j.entries.push_back({4, "/home/a/c", fid(4), "c (2)", std::nullopt, std::nullopt});
    auto bytes = j.to_bytes().value();
    EXPECT_EQ(Journal::from_bytes(bytes).value(), j);
}

TEST(QueueRecords, ReadersTakeWhatTheFormatAllowsAndRefuseTheRest) {
    struct Case {
        const char* name;
        std::function<void(Value::Map&)> edit;
        bool reads;
    };
    const Case cases[] = {
        {"without wanted and upload", nullptr, true},
        {"nulls for wanted and upload",
         [](Value::Map& m) {
             // A null must read the same as a key that is left out; the checks after reading
             // expect both fields to be empty in either case.
             m.push_back({Value::text("upload"), Value::null()});
             m.push_back({Value::text("wanted"), Value::null()});
         },
         true},
        {"an unknown key",
         [](Value::Map& m) {
             // Unknown keys are passed over, so an additional key in an entry does not make the
             // journal unreadable.
             m.push_back({Value::text("extra"), Value::uint(1)});
         },
         true},
        {"keys in another order", [](Value::Map& m) { std::reverse(m.begin(), m.end()); }, true},
        {"the folder as a byte string", [](Value::Map& m) { m[2].value = Value::bytes(fid(3)); },
         true},
        {"no folder", [](Value::Map& m) { m.erase(m.begin() + 2); }, false},
        {"no id", [](Value::Map& m) { m.erase(m.begin()); }, false},
        {"a key given twice",
         [](Value::Map& m) {
             // The entry already has the name x.txt. Two values for one key leave no single right
             // answer, so the record is refused and neither is picked.
             m.push_back({Value::text("name"), Value::text("y")});
         },
         false},
        {"a folder of 15 bytes",
         [](Value::Map& m) { m[2].value = Value::byte_array(core::Bytes(15, 1)); }, false},
        {"a path that is not UTF-8",
         [](Value::Map& m) { m[1].value = Value::text(std::string("/a/\xff")); }, false},
        {"a name that is a number", [](Value::Map& m) { m[3].value = Value::uint(3); }, false},
        {"a damaged upload state",
         [](Value::Map& m) {
             // One bad upload state refuses the whole journal; the entry is not kept with its
             // upload dropped.
             m.push_back({Value::text("upload"), Value::uint(3)});
         },
         false},
    };
    for (const auto& c : cases) {
        auto read = Journal::from_bytes(journal_bytes(queued_map(c.edit)));
        EXPECT_EQ(read.has_value(), c.reads) << c.name;
        // Looking at the entry only when the case is meant to read keeps a wrongly accepted record
        // to one failure. The folder check also shows that an array of integers and a byte string
        // decode to the same id.
        if (read && c.reads) {
            ASSERT_EQ(read->entries.size(), 1u) << c.name;
            EXPECT_EQ(read->entries[0].folder, fid(3)) << c.name;
            EXPECT_FALSE(read->entries[0].upload) << c.name;
            EXPECT_FALSE(read->entries[0].wanted) << c.name;
        }
    }
}

// Builds the record three times, each time with two of the three keys, so none of them may be
// filled in with a default.
TEST(QueueRecords, AJournalWithoutOneOfItsThreeKeysDoesNotRead) {
    for (const char* left_out : {"format", "next", "entries"}) {
        Value::Map m;
        for (const char* k : {"format", "next", "entries"}) {
            if (std::string_view(k) == left_out) continue;
            m.push_back({Value::text(k),
                         std::string_view(k) == "entries" ? Value::array() : Value::uint(1)});
        }
        core::SecretBytes out;
        core::cbor::SecretWriter(out).value(Value::map(std::move(m)));
        EXPECT_FALSE(Journal::from_bytes(out)) << left_out;
    }
}

TEST(QueueRecords, APathThatIsNotUtf8CannotBeWritten) {
    Journal j;
    // 0xC3 opens a two-byte UTF-8 sequence and "(" cannot be its second byte. The writer has to
    // report this as a failed result, since a path stored in that form could not be read back as
    // text.
    j.entries.push_back({1, fs::path(std::string("/tmp/\xc3(")), fid(3), "x", std::nullopt, "x"});
    EXPECT_FALSE(j.to_bytes());
}

// ---- the queue over a session -----------------------------------------------------

class Queue : public testing::SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be asked
        // for here before the rest builds on a session that may not exist.
        if (HasFatalFailure()) return;
        auto docs = world.folder(2, 1);
        auto trashed = world.file(13, 2);
        trashed.trashed = true;
        // The tree is folder 1 with folder 2 in it, and folder 2 holds the live file 12, the
        // trashed file 13 and folder 14. The tests on names and twins count on exactly these
        // children.
        start(
            {world.folder(1, std::nullopt), docs, world.file(12, 2), trashed, world.folder(14, 2)});
        ASSERT_TRUE(s);
        journal = UploadQueue::path_for(data, context.account);
        files = data / "files";
        fs::create_directories(files);
    }

    // Makes a real file for the queue to take, replacing one of the same name. The temporary
    // stream is closed at the end of its statement, so the content is in place before the path is
    // returned.
    fs::path local(const std::string& name, std::string_view content = "x") {
        const auto p = files / name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }

    // The suffix is appended to the full file name, where replace_extension would drop an
    // extension the name already had.
    fs::path aside() const { return fs::path(journal.native() + ".unreadable"); }

    fs::path journal;
    fs::path files;
};

TEST_F(Queue, EntriesSurviveARestartAndIdsAreNeverReused) {
    auto q = UploadQueue::open(s);
    ASSERT_TRUE(q->sealed());
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) ASSERT_TRUE(q->add(local(n), fid(2)));
    // Removes an entry from the middle, leaving ids 1 and 3. After the restart the next entry must
    // get 4, and the freed 2 must not come back.
    ASSERT_TRUE(q->forget(2));
    q.reset();

    auto again = UploadQueue::open(s);
    auto pending = again->pending();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].id, 1u);
    EXPECT_EQ(pending[0].name, "a.txt");
    EXPECT_EQ(pending[1].id, 3u);
    EXPECT_EQ(again->add(local("d.txt"), fid(2)).value().id, 4u);
}

TEST_F(Queue, EveryChangeIsWrittenAlsoWhenNothingMatched) {
    auto q = UploadQueue::open(s);
    const auto entry = q->add(local("a.txt"), fid(2)).value();
    EntryJournal ej(q, entry.id);
    const auto before = q->writes();
    ASSERT_TRUE(q->forget(99));
    EXPECT_EQ(q->writes(), before + 1);
    // The save is not waited for; the progress that matches nothing is, and
    // its write carries the save if no earlier one did.
    ej.save(state(1));
    // The state's version is all 2s, so an id of 0xEE bytes stands for another upload. Progress or
    // a close that names it must leave the stored state alone.
    Id other{};
    other.fill(0xEE);
    ej.progress(other, Bytes(4, 9));
    // A lower bound, because the save may have been written by itself or together with the
    // progress: the count is then before + 3 or before + 2, with one of those writes from
    // forget(99).
    EXPECT_GE(q->writes(), before + 2);
    EXPECT_FALSE(q->pending()[0].upload->progress);

    ej.progress(state(1).version, Bytes(4, 9));
    ej.closed(other);
    ASSERT_TRUE(q->pending()[0].upload);
    EXPECT_EQ(q->pending()[0].upload->progress, Bytes(4, 9));
    q.reset();
    // The state went to disk with its progress.
    auto again = UploadQueue::open(s);
    EXPECT_EQ(again->pending()[0].upload->progress, Bytes(4, 9));
    // With the matching version the upload state goes, but the entry itself stays in the queue,
    // which is why pending()[0] can still be read.
    EntryJournal(again, entry.id).closed(state(1).version);
    EXPECT_FALSE(again->pending()[0].upload);
}

TEST_F(Queue, AJournalThatCannotBeUsedIsMovedAsideAndTheQueueStartsEmpty) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&, const sealed::Sealer&)> damage;
    };
    // The test builds its own sealer from the session's index key and context id, so it can write
    // files that unseal correctly and are wrong only in what they hold or in their label.
    const auto key = secrets::read_key(*connection->env().secrets, secrets::item::index_key);
    ASSERT_TRUE(key && *key);
    const sealed::Sealer sealer(**key, context.id);
    const Case cases[] = {
        {"a torn tail",
         [](const fs::path& p, const sealed::Sealer&) {
             auto b = file_bytes(p);
             b.resize(b.size() - 7);
             write_bytes(p, b);
         }},
        {"a flipped byte",
         [](const fs::path& p, const sealed::Sealer&) {
             auto b = file_bytes(p);
             b[b.size() / 2] ^= 0x40;
             write_bytes(p, b);
         }},
        {"format 2",
         [](const fs::path& p, const sealed::Sealer& sl) {
             // The seal and label are right here, so it is the format number inside the record
             // that makes the file unusable.
             ASSERT_TRUE(
                 sl.write(p, sealed::label::uploads, journal_bytes(queued_map(nullptr), 2)));
         }},
        {"sealed for another purpose",
         [](const fs::path& p, const sealed::Sealer& sl) {
             // The record is a good one under the same key. Only the label differs, so a file
             // sealed for one use must not pass for another.
             ASSERT_TRUE(sl.write(p, sealed::label::thumbs, journal_bytes(queued_map(nullptr))));
         }},
        {"64 MiB and one byte",
         [](const fs::path& p, const sealed::Sealer&) {
             fs::resize_file(p, sealed::limit::uploads + 1);
         }},
    };
    for (const auto& c : cases) {
        // Clears the journal the previous case ended with, so each case damages a fresh one. The
        // file moved aside earlier is left there on purpose of the checks below: the next move has
        // to replace it.
        fs::remove(journal);
        {
            auto q = UploadQueue::open(s);
            ASSERT_TRUE(q->add(local("a.txt"), fid(2)));
        }
        c.damage(journal, sealer);
        // The large file is only compared by size: it is sparse and slow to read.
        const auto size = fs::file_size(journal);
        const auto damaged = size < 4096 ? file_bytes(journal) : Bytes{};
        auto q = UploadQueue::open(s);
        EXPECT_TRUE(q->pending().empty()) << c.name;
        EXPECT_FALSE(fs::exists(journal)) << c.name;
        EXPECT_EQ(fs::file_size(aside()), size) << c.name;
        if (!damaged.empty()) {
            EXPECT_EQ(file_bytes(aside()), damaged) << c.name;
        }
        // The next entry starts a new journal.
        EXPECT_EQ(q->add(local("b.txt"), fid(2)).value().id, 1u) << c.name;
    }
}

// Only bytes that cannot be used are moved aside; a file that could not be
// read stays as it is, and the queue keeps to memory until the next start.
TEST_F(Queue, AJournalThatCannotBeReadIsLeftInPlaceAndNothingIsWrittenOverIt) {
    struct Case {
        const char* name;
        bool as_root;  // root reads whatever the modes say
        std::function<void()> block;
        std::function<void()> unblock;
    };
    const Case cases[] = {
        {"a folder in its place (the read fails)", true,
         [&] {
             // The folder has something in it so that it cannot be mistaken for an empty one or
             // quietly removed: the check further down looks for "inside" to see that the queue
             // left it alone.
             fs::remove(journal);
             fs::create_directories(journal / "inside");
         },
         [&] { fs::remove_all(journal); }},
        {"no read permission", false, [&] { fs::permissions(journal, fs::perms::none); },
         [&] { fs::permissions(journal, fs::perms::owner_read | fs::perms::owner_write); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.as_root && geteuid() == 0) continue;
        fs::remove_all(journal);
        // A file moved aside by an earlier case would make the later check for its absence fail
        // for the wrong reason.
        fs::remove(aside());
        {
            auto q = UploadQueue::open(s);
            ASSERT_TRUE(q->add(local("kept.txt"), fid(2)));
        }
        const auto before = fs::is_regular_file(journal) ? file_bytes(journal) : Bytes{};
        c.block();
        {
            auto q = UploadQueue::open(s);
            EXPECT_FALSE(q->sealed());
            EXPECT_TRUE(q->pending().empty());
            // Both changes succeed although the queue only has memory. This entry gets id 1, the
            // same id as kept.txt in the file on disk, so if the forget reached that file,
            // kept.txt would be missing at the next start.
            ASSERT_TRUE(q->add(local("later.txt"), fid(2)));
            ASSERT_TRUE(q->forget(1));
        }
        EXPECT_FALSE(fs::exists(aside()));
        EXPECT_FALSE(fs::exists(fs::path(journal.native() + ".new")));
        EXPECT_TRUE(fs::exists(journal));
        if (fs::is_directory(journal)) {
            EXPECT_TRUE(fs::exists(journal / "inside"));
        }
        c.unblock();
        // The folder case removes the journal altogether when it is unblocked, so only the
        // permission case has old bytes to compare and a journal to open again.
        if (fs::exists(journal)) {
            EXPECT_EQ(file_bytes(journal), before);
            // The next start reads it again.
            auto pending = UploadQueue::open(s)->pending();
            ASSERT_EQ(pending.size(), 1u);
            EXPECT_EQ(pending[0].name, "kept.txt");
        }
    }
}

// The file holds the record exactly as a whole encoding of the queue would
// write it, after changes of every kind and with unchanged entries reused.
TEST_F(Queue, TheFileHoldsTheWholeRecordAfterEveryKindOfChange) {
    const auto key = secrets::read_key(*connection->env().secrets, secrets::item::index_key);
    ASSERT_TRUE(key && *key);
    const sealed::Sealer sealer(**key, context.id);
    // Reads the file past the queue, straight through the sealer. A failed read is reported and
    // gives an empty journal, which then also fails the comparison with the expected entries.
    auto on_disk = [&] {
        auto plain = sealer.read_in_place(journal, sealed::label::uploads, sealed::limit::uploads);
        EXPECT_TRUE(plain);
        return plain ? Journal::from_bytes(*plain).value() : Journal{};
    };
    auto q = UploadQueue::open(s);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(q->add(local("f" + std::to_string(i) + ".txt"), fid(2)));
    const auto third = q->pending()[2];
    auto ej = std::make_unique<EntryJournal>(q, third.id);
    ej->save(state(3));
    ej->progress(state(3).version, Bytes(3, 1));
    ASSERT_TRUE(q->forget(2));
    auto renamed = q->add_named(local("c2"), fid(2), "f0.txt", "f0.txt", false).value();
    ASSERT_EQ(q->claim_name(renamed).value(), "f0 (2).txt");

    Journal expected;
    // Five files take ids 1 to 5 and the named entry takes 6, so the next id is 7. Forgetting 2
    // does not lower it.
    expected.next = 7;
    expected.entries = q->pending();
    const auto disk = on_disk();
    EXPECT_EQ(disk, expected);
    auto plain = sealer.read_in_place(journal, sealed::label::uploads, sealed::limit::uploads);
    ASSERT_TRUE(plain);
    const auto whole = expected.to_bytes().value();
    // Comparing the bytes is stricter than comparing the journals read from them, since a
    // different key order or number form would still decode to equal entries.
    EXPECT_TRUE(std::equal(plain->begin(), plain->end(), whole.begin(), whole.end()));

    // Not waited for: the queue writes it as it goes.
    ej->closed(state(3).version);
    ej.reset();
    q.reset();
    // Entry 2 was forgotten, so the list is 1, 3, 4, 5, 6 and index 1 is the entry with id 3 whose
    // upload was just closed.
    expected.entries[1].upload.reset();
    EXPECT_EQ(on_disk(), expected);
}

TEST_F(Queue, TheFileHoldsNoKeyNameOrContentInTheClear) {
    auto q = UploadQueue::open(s);
    const std::string content = "the file's own content, never in the journal";
    const auto entry = q->add(local("Quarterly-secret-name.txt", content), fid(2)).value();
    const Resumable r = state(7);
    EntryJournal(q, entry.id).save(r);
    q.reset();  // what is not on disk yet is written as the queue goes
    const auto bytes = file_bytes(journal);
    // Shows that the state and its keys really are in the file; otherwise the searches below would
    // pass on a journal that never held them. The bytes were taken before this open, so it cannot
    // change what is searched.
    ASSERT_EQ(UploadQueue::open(s)->pending()[0].upload, r);
    ASSERT_FALSE(bytes.empty());
    EXPECT_FALSE(holds(bytes, r.content_key.view()));
    EXPECT_FALSE(holds(bytes, r.node_key.view()));
    EXPECT_FALSE(holds(bytes, core::view(std::string_view("Quarterly-secret-name"))));
    EXPECT_FALSE(holds(bytes, core::view(std::string_view("the file's own content"))));
    EXPECT_FALSE(holds(bytes, core::view(files.native())));
    EXPECT_FALSE(holds(bytes, r.plan));
    // The keys as the record writes them: an array of small integers.
    Value::Array ints;
    // CBOR writes an integer from 24 to 255 as 0x18 followed by the value, so the first key byte
    // 0xC7 becomes 18 C7. A search for the raw key alone would miss a key written in this form.
    for (auto b : r.content_key.view()) ints.push_back(Value::uint(b));
    core::SecretBytes encoded;
    core::cbor::SecretWriter(encoded).value(Value::array(std::move(ints)));
    EXPECT_FALSE(holds(bytes, encoded));
    EXPECT_FALSE(fs::exists(fs::path(journal.native() + ".new")));
}

TEST_F(Queue, WithoutTheIndexKeyTheQueueLivesInMemory) {
    // The key has to go before the queue is opened, because the queue finds out at opening whether
    // it can seal its file. Entries are still accepted, but a second open finds none of them.
    ASSERT_TRUE(connection->env().secrets->remove(secrets::item::index_key));
    auto q = UploadQueue::open(s);
    EXPECT_FALSE(q->sealed());
    ASSERT_TRUE(q->add(local("a.txt"), fid(2)));
    EXPECT_EQ(q->pending().size(), 1u);
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_TRUE(UploadQueue::open(s)->pending().empty());
}

TEST_F(Queue, OpeningClearsTheStalePackingFolder) {
    auto q = UploadQueue::open(s);
    // The first open only serves to learn where the packing folder is; the second one has to
    // remove it together with the leftover file.
    fs::create_directories(q->packing());
    std::ofstream(q->packing() / "pack-0123456789abcdef") << "old";
    q = UploadQueue::open(s);
    EXPECT_FALSE(fs::exists(q->packing()));
}

TEST_F(Queue, RemoveFilesDeletesTheJournalAndItsSiblings) {
    // No queue has been opened in this test, so the folder may not exist yet. The files hold a
    // plain "x", which shows that deleting them does not depend on their being readable journals.
    fs::create_directories(journal.parent_path());
    for (const char* suffix : {"", ".new", ".unreadable"})
        std::ofstream(journal.native() + suffix) << "x";
    UploadQueue::remove_files(data, context.account);
    for (const char* suffix : {"", ".new", ".unreadable"})
        EXPECT_FALSE(fs::exists(journal.native() + suffix)) << suffix;
}

TEST_F(Queue, TakenListsLiveChildrenThenQueuedNames) {
    auto q = UploadQueue::open(s);
    ASSERT_TRUE(q->add_named(local("z"), fid(2), "z.txt", std::nullopt, false));
    // Queued for folder 14, so it must not show up among the names taken in folder 2.
    ASSERT_TRUE(q->add_named(local("y"), fid(14), "elsewhere.txt", std::nullopt, false));
    auto taken = q->taken(fid(2)).value();
    // IMG_13.jpg is in the trash.
    std::vector<std::string> children(taken.begin(), taken.end() - 1);
    std::sort(children.begin(), children.end());
    EXPECT_EQ(children, (std::vector<std::string>{"IMG_12.jpg", "Klasör 14"}));
    EXPECT_EQ(taken.back(), "z.txt");
}

TEST_F(Queue, TwinFindsOnlyALiveFileOfTheSameNameAndContent) {
    auto q = UploadQueue::open(s);
    // The digests are filled with the item's number, so twelve is the content of file 12 and
    // thirteen that of the trashed file 13. The trash case therefore matches in both name and
    // content and is turned down only for being in the trash.
    Digest twelve{};
    twelve.fill(12);
    Digest thirteen{};
    thirteen.fill(13);
    Digest fourteen{};
    fourteen.fill(14);
    struct Case {
        const char* name;
        std::string file;
        Digest hash;
        std::optional<Id> found;
    };
    const Case cases[] = {
        {"same name and content", "IMG_12.jpg", twelve, fid(12)},
        {"same name under folding", "img_12.JPG", twelve, fid(12)},
        {"other content", "IMG_12.jpg", thirteen, std::nullopt},
        {"in the trash", "IMG_13.jpg", thirteen, std::nullopt},
        {"a folder of that name", "Klasör 14", fourteen, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(q->twin(fid(2), c.file, c.hash).value(), c.found) << c.name;
}

TEST_F(Queue, NamesAreMadeFreeInTheFolderAndTheQueue) {
    auto q = UploadQueue::open(s);
    auto first = q->add(local("IMG_12.jpg"), fid(2)).value();
    EXPECT_EQ(first.name, "IMG_12 (2).jpg");
    EXPECT_EQ(first.wanted, "IMG_12.jpg");
    fs::create_directories(files / "b");
    // The last component is "..", which names no file of its own, so the path is refused even
    // though it leads to an existing folder.
    auto second = q->add(files / "b" / "..", fid(2));
    EXPECT_EQ(second.error(), TransferError::bad_name());
    std::ofstream(files / "b" / "img_12.JPG") << "y";
    // Names are compared without regard to case: the folder has IMG_12.jpg and the queue has
    // IMG_12 (2).jpg, so the first free number is 3. The new name keeps the spelling of its own
    // file.
    EXPECT_EQ(q->add(files / "b" / "img_12.JPG", fid(2)).value().name, "img_12 (3).JPG");
}

TEST_F(Queue, APathThatIsNotUtf8AnywhereIsRefusedBeforeItReachesTheJournal) {
    auto q = UploadQueue::open(s);
    // The file name itself is good and only the folder above it is not UTF-8. The journal stores
    // the whole path, so checking the last component alone would let it through.
    const fs::path bad_dir = files / std::string("d\xff");
    fs::create_directories(bad_dir);
    std::ofstream(bad_dir / "ok.txt") << "x";
    const auto writes = q->writes();
    EXPECT_EQ(q->add(bad_dir / "ok.txt", fid(2)).error(), TransferError::bad_name());
    EXPECT_EQ(q->add_named(bad_dir / "ok.txt", fid(2), "ok.txt", std::nullopt, false).error(),
              TransferError::bad_name());
    EXPECT_EQ(q->add(files / std::string("n\xc3("), fid(2)).error(), TransferError::bad_name());
    EXPECT_TRUE(q->pending().empty());
    // An unchanged count shows the refusal comes before any write, so a bad path cannot spoil the
    // file for the entries already in it.
    EXPECT_EQ(q->writes(), writes);
    // The journal still takes good entries.
    EXPECT_TRUE(q->add(local("fine.txt"), fid(2)));
    EXPECT_EQ(UploadQueue::open(s)->pending().size(), 1u);
}

TEST_F(Queue, ClaimNameNumbersANameTakenMeanwhileOnce) {
    auto q = UploadQueue::open(s);
    auto entry = q->add_named(local("c"), fid(2), "IMG_12.jpg", "IMG_12.jpg", false).value();
    const auto writes = q->writes();
    EXPECT_EQ(q->claim_name(entry).value(), "IMG_12 (2).jpg");
    EXPECT_EQ(q->writes(), writes + 1);
    // Claiming again must give the same name and cause no write. The entry's own queued name does
    // not count as taken against it, or each call would move on to a higher number.
    EXPECT_EQ(q->claim_name(entry).value(), "IMG_12 (2).jpg");
    EXPECT_EQ(q->writes(), writes + 1);
    EXPECT_EQ(UploadQueue::open(s)->pending()[0].name, "IMG_12 (2).jpg");
}

TEST(QueueNames, ABatchAvoidsTheTakenNamesAndItself) {
    using names = core::changes::names::WantedName;
    const std::vector<std::string> taken{"x.txt"};
    const std::vector<names> wanted{{"x.txt", false}, {"X.TXT", false}, {"d", true}, {"D", true}};
    auto free = UploadQueue::batch_names(taken, wanted).value();
    ASSERT_EQ(free.size(), 4u);
    // Both names clash with the taken x.txt and, once folded, with each other. The test asks only
    // that they end up distinct and free, not which number each one gets.
    EXPECT_NE(core::changes::names::fold(free[0]), core::changes::names::fold(free[1]));
    for (std::size_t i : {0u, 1u}) EXPECT_FALSE(core::changes::names::same_name(free[i], "x.txt"));
    EXPECT_EQ(free[2], "d");
    // The earlier name in the batch keeps its spelling and the later one gives way: D folds to the
    // same name as d, so it gets the number.
    EXPECT_EQ(free[3], "D (2)");
}

TEST(QueueNames, PickedNamesComeFromTheLastComponent) {
    EXPECT_EQ(UploadQueue::picked_name("/a/b/report.txt", false).value(), "report.txt");
    // With a trailing slash, the standard library's filename() is empty, so the name has to come
    // from the component before it. The root has no such component and is refused.
    EXPECT_EQ(UploadQueue::picked_name("/a/b/", true).value(), "b");
    EXPECT_EQ(UploadQueue::picked_name("/", true).error(), TransferError::bad_name());
    EXPECT_EQ(UploadQueue::picked_name(std::string("/a/\xfe"), false).error(),
              TransferError::bad_name());
}

}  // namespace
}  // namespace ridez_desktop::queue
