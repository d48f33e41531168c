// Opening files: which names are never opened, what the opener's answer
// decides, the notes that let a copy be used again, and the pruning of the
// opened-copies folder after a day.
#include "opening/opening.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "versions/opened.hpp"

namespace opening_test_unit {

namespace {

namespace fs = std::filesystem;
using namespace ridez_desktop;
using opening::OpenError;

// A temporary folder for one test, removed with everything in it at the end of the scope.
struct Dir {
    Dir() {
        // mkdtemp overwrites the X's in place, so the pattern has to be a writable array, not a
        // pointer to a literal.
        char pattern[] = "/tmp/ridez-opening-XXXXXX";
        path = ::mkdtemp(pattern);
    }
    ~Dir() { fs::remove_all(path); }
    fs::path path;
};

void write(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Sets the modification time in ms since the epoch (links not followed).
void set_ms(const fs::path& p, std::int64_t ms) {
    std::int64_t s = ms / 1000, rem = ms % 1000;
    // tv_nsec may not be negative, so a time before the epoch borrows a second: -5 ms gives s = 0
    // and rem = -5, which become s = -1 and rem = 995.
    if (rem < 0) rem += 1000, s -= 1;
    const timespec times[2] = {{0, UTIME_OMIT}, {s, rem * 1'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Answers as told and records what it was asked to open.
class RecordingOpener final : public opening::Opener {
  public:
    osicon::DefaultApp answer = osicon::DefaultApp::Yes;
    std::vector<std::string> asked;
    osicon::DefaultApp default_app(std::string_view name) override {
        asked.emplace_back(name);
        return answer;
    }
    std::expected<void, osicon::IoError> open(const fs::path&) override { return {}; }
};

TEST(Opening, KindsThatRunCodeAreNeverOpened) {
    // Case is ignored, trailing dots and spaces are skipped, and the last extension alone decides:
    // "Go.Command " counts as code, "script.py.txt" does not, and "sh" has no extension at all.
    const struct {
        const char* name;
        bool code;
    } rows[] = {
        {"Installer.PKG", true},  {"run.sh.", true},
        {"Go.Command ", true},    {".bash", true},
        {"tool.py", true},        {"setup.exe", true},
        {"backup.tar.gz", false}, {"notes.txt", false},
        {"README", false},        {"sh", false},
        {"script.py.txt", false},
    };
    for (const auto& row : rows) EXPECT_EQ(opening::runs_code(row.name), row.code) << row.name;
}

TEST(Opening, OnlyADefiniteNoOfTheOpenerRefuses) {
    RecordingOpener opener;
    const struct {
        osicon::DefaultApp answer;
        bool refused;
    } rows[] = {{osicon::DefaultApp::Yes, false},
                {osicon::DefaultApp::Undecided, false},
                {osicon::DefaultApp::No, true}};
    for (const auto& row : rows) {
        opener.answer = row.answer;
        // check hands back the refusal itself, so an empty result means the file may be opened.
        const auto refused = opening::check("photo.jpg", opener);
        EXPECT_EQ(refused.has_value(), row.refused);
        EXPECT_TRUE(!refused || refused->as<OpenError::CannotOpen>());
    }
    // Forgets what the loop asked, so that the empty list below speaks of x.sh alone.
    opener.asked.clear();
    EXPECT_TRUE(opening::check("x.sh", opener));
    EXPECT_TRUE(opener.asked.empty());  // code is refused before the system is asked
}

TEST(Opening, TheSystemOpenerLeavesOddExtensionsUndecided) {
    opening::SystemOpener system;
    const std::vector<std::string> names{"file." + std::string(33, 'a'), "odd.a#b", "noext",
                                         ".hidden", "trailing."};
    for (const auto& name : names)
        EXPECT_EQ(system.default_app(name), osicon::DefaultApp::Undecided) << name;
}

TEST(Opening, ANoteMatchesOnlyTheCopyAsPlaced) {
    Dir dir;
    const fs::path copy = dir.path / "report.pdf";
    write(copy, "twelve bytes");
    // The time is set before the note is taken, because the note records it.
    set_ms(copy, 1'700'000'000'123);
    ASSERT_TRUE(opening::note_copy(copy));
    std::ifstream in(dir.path / ".qel-opened");
    // The first line holds the size in bytes and the time in ms, the second the bare file name.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
              "12 1700000000123\nreport.pdf\n");
    EXPECT_EQ(opening::kept_copy(dir.path), copy);
    // The size is still 12, so the time alone makes the note stale.
    set_ms(copy, 1'700'000'000'124);  // one millisecond off
    EXPECT_EQ(opening::kept_copy(dir.path), std::nullopt);
}

TEST(Opening, NotesAreReadStrictly) {
    Dir dir;
    const fs::path copy = dir.path / "a";
    write(copy, "twelve bytes");
    set_ms(copy, -5);
    // The copy has 12 bytes and a time of -5 ms, so a row is kept when its note still parses to
    // those values and to a plain name. One leading plus and a CR before the line feed are
    // tolerated; a second sign, a signed size or a path is not.
    const struct {
        const char* name;
        std::string note;
        bool kept;
    } rows[] = {
        {"a time before the epoch", "12 -5\na\n", true},
        {"plus signs", "+12 +-5\na\n", false},
        {"a plus on both", "+12 -5\r\na\r\n", true},
        {"two dots for a name", "12 -5\n..\n", false},
        {"a slash in the name", "12 -5\nx/a\n", false},
        {"no space", "12\na\n", false},
        {"no name line", "12 -5\n", false},
        {"a signed size", "-12 -5\na\n", false},
        {"trailing text", "12 -5x\na\n", false},
    };
    for (const auto& row : rows) {
        write(dir.path / ".qel-opened", row.note);
        EXPECT_EQ(opening::kept_copy(dir.path).has_value(), row.kept) << row.name;
    }
}

TEST(Opening, CopiesOlderThanADayArePruned) {
    Dir dir;
    const std::int64_t now_ms = std::int64_t{::time(nullptr)} * 1000;
    // A day is 86,400 s: "old" is one second past it, "young" 400 s short of it, and the negative
    // age puts "future" an hour ahead of now.
    const struct {
        const char* name;
        std::int64_t age_s;
        bool stays;
    } rows[] = {{"old", 86'401, false}, {"young", 86'000, true}, {"future", -3600, true}};
    for (const auto& row : rows) {
        fs::create_directories(dir.path / row.name / "inner");
        write(dir.path / row.name / "inner" / "f", "f");
        // Set last, since creating "inner" updates the time of the folder that is judged.
        set_ms(dir.path / row.name, now_ms - row.age_s * 1000);
    }
    ASSERT_TRUE(versions::prune_opened(dir.path));
    for (const auto& row : rows) EXPECT_EQ(fs::exists(dir.path / row.name), row.stays) << row.name;
    // A folder that does not exist is a failure, not an empty success.
    EXPECT_FALSE(versions::prune_opened(dir.path / "missing"));
}

}  // namespace

}  // namespace opening_test_unit
