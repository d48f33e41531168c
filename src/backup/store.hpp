// The account's backup folder: the sealed settings, ledger and journal, each
// written whole and replaced at once, and the staging folder of the item
// step. Also what is backed up (`Settings`) and the source key prefixes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/ledger.hpp"
#include "sealed/sealed.hpp"
#include "upload/resumable.hpp"

namespace ridez_desktop::backup {

struct Settings {
    std::vector<std::filesystem::path> folders;
    bool videos = true;
    bool paused = false;
    bool subfolder_albums = false;
    bool library = false;
    bool library_albums = true;
    bool library_hidden = false;
    bool library_shared = true;
    bool library_favorites = true;

    // The prefix of each folder in order, then "apple:" with the library.
    std::vector<std::string> sources() const;
    friend bool operator==(const Settings&, const Settings&) = default;
};

// The backup items whose upload began and has not closed. Its file also
// keeps what changed in the ledger since the ledger's file was last written
// whole; `changes` holds that as read back, never what is written.
struct Journal {
    upload::ResumableMap open;
    std::optional<ledger::Changes> changes;
    friend bool operator==(const Journal&, const Journal&) = default;
};

// Applies the ledger's changes read back with the journal when they belong
// after the ledger's record (taken after it was begun), and drops them from
// the journal; gives the number the next whole record of the ledger follows.
std::uint64_t take_changes(ledger::Ledger& ledger, Journal& journal);

inline constexpr std::string_view library_source = "apple:";

// "folder:" + the path as text (invalid UTF-8 replaced) + "/" unless it ends
// with one.
std::string folder_source(const std::filesystem::path& folder);

// The records as they are sealed. Settings fail to write for a folder path
// that is not UTF-8.
std::expected<kovra_ridez_core::SecretBytes, std::string> write_settings(const Settings& settings);
std::expected<Settings, std::string> read_settings(kovra_ridez_core::ByteView bytes);
std::expected<kovra_ridez_core::SecretBytes, std::string> write_journal(const Journal& journal);
// With the ledger's changes as `ledger::write_changes_to` gave them; none
// empty.
std::expected<kovra_ridez_core::SecretBytes, std::string> write_journal(
    const Journal& journal, kovra_ridez_core::ByteView ledger_changes);
std::expected<Journal, std::string> read_journal(kovra_ridez_core::ByteView bytes);

struct Store {
    std::filesystem::path dir;
    // The "index-key" item and the account id; without it nothing is read
    // or written.
    std::optional<sealed::Sealer> sealer;

    // "<app data>/accounts/<account>/backup"; touches nothing.
    static std::filesystem::path dir_for(const std::filesystem::path& data_dir,
                                         std::string_view account);
    // Removes the store's folder with everything in it; failures are ignored.
    static void remove(const std::filesystem::path& dir);

    std::filesystem::path staging() const { return dir / "staging"; }

    // Never fail: a missing file gives the default, one that does not open
    // or decode is moved aside first.
    Settings settings() const;
    ledger::Ledger ledger() const;
    Journal journal() const;

    // The error's text; the old file stays whole.
    std::expected<void, std::string> save_settings(const Settings& settings) const;
    std::expected<void, std::string> save_ledger(const ledger::Ledger& ledger) const;
    // The ledger's record as `ledger::write_to` put it into `file` after
    // `sealed::header_size` bytes, with `sealed::overhead - header_size`
    // bytes after it: sealed where it stands, so a long record needs no
    // second buffer. `file` holds no plaintext afterwards.
    std::expected<void, std::string> save_ledger_in_place(std::span<std::uint8_t> file) const;
    std::expected<void, std::string> save_journal(const Journal& journal) const;
    // The journal's record as `write_journal` gave it.
    std::expected<void, std::string> save_journal_record(
        const std::expected<kovra_ridez_core::SecretBytes, std::string>& record) const;
};

// The journal's writes, grouped: a change waits until a write that holds it
// is in the file, and the changes made while one write runs go together in
// the next, so uploads running side by side do not queue for one flush
// each. One write of the file at a time. A write whose record is the one the
// last write put in the file is left out: the ledger's writes bring the
// journal along, mostly unchanged.
class JournalWrites {
  public:
    // Called under the journal's lock right after a change; its number.
    std::uint64_t changed() { return ++changes_; }
    // Called without the journal's lock, `lock`: returns once a write that
    // holds change `number` ended. Failures are dropped: the journal in
    // memory holds the change and the next write stores it.
    void write(std::uint64_t number, std::mutex& lock, const Journal& journal, const Store& store);

    // The ledger's changes each write takes along, taken after the journal's
    // lock is let go; an error writes nothing, as the whole ledger would not
    // be written either. Set once before the first write.
    std::function<std::expected<kovra_ridez_core::SecretBytes, std::string>()> ledger_changes;

  private:
    std::uint64_t changes_ = 0;  // under the journal's lock
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t written_ = 0;  // under m_
    bool writing_ = false;       // under m_
    // The record the last write put in the file; none before the first and
    // after a failure. Only the one writing touches it.
    std::optional<kovra_ridez_core::SecretBytes> on_disk_;
};

}  // namespace ridez_desktop::backup
