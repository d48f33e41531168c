/*
 * Turns the backup's settings, ledger and journal into sealed files and back, and groups the
 * journal's writes when several threads change it. A load goes from the sealer through a record's
 * reader to a value, falling back to the default; a save encodes first, then creates the folder
 * and seals the bytes into place. Changes of the ledger also travel inside the journal's file, so
 * after loading both, `take_changes` has to fold them into the ledger. Without a sealer, loads
 * give defaults and saves report success without touching the disk.
 */
#include "backup/store.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "cbor.hpp"
#include "photometa/text.hpp"
#include "store/account_folder.hpp"

namespace ridez_desktop::backup {

namespace {

using kovra_ridez_core::ByteView;
using kovra_ridez_core::SecretBytes;
using kovra_ridez_core::cbor::Value;
using StoreFailure = std::unexpected<std::string>;

constexpr std::string_view settings_file = "settings.qel";
constexpr std::string_view ledger_file = "ledger.qel";
constexpr std::string_view journal_file = "journal.qel";

// The label is built from the file's name, and reading passes the same one as writing, so renaming
// a file constant changes the label too.
std::string label_of(std::string_view file) {
    return std::string(sealed::label::backup_prefix) + std::string(file);
}

ByteView view_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Accepts a key stored as text or as bytes; another kind gives nothing and the readers skip it.
// The view points into the decoded value and must not outlive it.
std::optional<std::string_view> field_name(const Value& key) {
    if (const auto* t = key.as_text()) return std::string_view(t->data(), t->size());
    if (const auto* b = key.as_bytes())
        return std::string_view(reinterpret_cast<const char*>(b->data()), b->size());
    return std::nullopt;
}

// The order is shared with `flags_of` and the array in `write_settings`: name i + 1 belongs to
// flag i, as "folders" at 0 is no flag. "paused" is name 2 and so flag 1 in both. A new flag must
// go to the same place in all three.
constexpr std::array<std::string_view, 9> settings_names{
    "folders",        "videos",         "paused",         "subfolder_albums", "library",
    "library_albums", "library_hidden", "library_shared", "library_favorites"};

std::array<bool*, 8> flags_of(Settings& s) {
    return {&s.videos,         &s.paused,         &s.subfolder_albums, &s.library,
            &s.library_albums, &s.library_hidden, &s.library_shared,   &s.library_favorites};
}

// Reads one record's file: the default when there is none or it cannot be
// used, after moving an unusable one aside.
template <class Record, class Read>
Record load(const Store& store, std::string_view file, Read&& read) {
    if (!store.sealer) return Record{};
    const auto path = store.dir / file;
    auto plain = store.sealer->read(path, label_of(file), sealed::limit::backup);
    if (!plain) return Record{};
    auto record = read(ByteView(plain->data(), plain->size()));
    // The bytes opened but are no valid record. Moving the file away keeps the next save from
    // replacing it.
    if (!record) {
        (void)sealed::set_aside(path);
        return Record{};
    }
    return std::move(*record);
}

std::expected<void, std::string> save_plain(const Store& store, std::string_view file,
                                            const std::expected<SecretBytes, std::string>& plain,
                                            sealed::Previous previous = sealed::Previous::Removed) {
    if (!store.sealer) return {};
    std::error_code ec;
    std::filesystem::create_directories(store.dir, ec);
    if (ec) return StoreFailure(ec.message());
    if (!plain) return StoreFailure(plain.error());
    auto written = store.sealer->write(store.dir / file, label_of(file), *plain, previous);
    if (!written) return StoreFailure(written.error().message());
    return {};
}

// Takes the encoder rather than its result, so that without a sealer nothing is encoded and a
// record that could not be encoded raises no error.
template <class Encode>
std::expected<void, std::string> save(const Store& store, std::string_view file, Encode&& encode) {
    if (!store.sealer) return {};
    return save_plain(store, file, encode());
}

}  // namespace

std::vector<std::string> Settings::sources() const {
    std::vector<std::string> out;
    out.reserve(folders.size() + 1);
    for (const auto& f : folders) out.push_back(folder_source(f));
    if (library) out.emplace_back(library_source);
    return out;
}

// The closing slash keeps sibling folders apart: "/a/b" gives "folder:/a/b/", which is no prefix
// of "folder:/a/bc/x". The root stays "folder:/" without a second slash.
std::string folder_source(const std::filesystem::path& folder) {
    std::string out = "folder:";
    out += photometa::text::utf8_lossy(view_of(folder.native()));
    if (!out.ends_with('/')) out.push_back('/');
    return out;
}

std::expected<SecretBytes, std::string> write_settings(const Settings& settings) {
    SecretBytes out;
    kovra_ridez_core::cbor::SecretWriter w(out);
    // The map's size is declared before its entries, so exactly nine must follow: "folders" here
    // and the eight flags below.
    w.map(settings_names.size()).text("folders").array(settings.folders.size());
    for (const auto& f : settings.folders) {
        // Refused here instead of replaced as in `folder_source`: altered text would be read back
        // as a different folder.
        if (!photometa::text::valid_utf8(view_of(f.native())))
            return StoreFailure("path contains invalid UTF-8 characters");
        w.text(f.native());
    }
    const std::array<bool, 8> flags{settings.videos,         settings.paused,
                                    settings.subfolder_albums, settings.library,
                                    settings.library_albums, settings.library_hidden,
                                    settings.library_shared, settings.library_favorites};
    for (std::size_t i = 0; i < flags.size(); ++i) w.text(settings_names[i + 1]).boolean(flags[i]);
    if (!w.ok()) return StoreFailure("invalid value");
    return out;
}

// Starts from the defaults and overwrites what the record names, so a missing field keeps its
// default and an unknown one is skipped. A known field that is repeated or has the wrong type
// fails the whole record.
std::expected<Settings, std::string> read_settings(ByteView bytes) {
    auto top = kovra_ridez_core::cbor::decode(bytes, kovra_ridez_core::cbor::Mode::Lenient);
    if (!top) return StoreFailure("invalid CBOR");
    const auto* map = top->as_map();
    if (!map) return StoreFailure("invalid type: expected a map");
    Settings s;
    // These point into `s`, which has to stay where it is until the loop ends.
    auto flags = flags_of(s);
    std::array<bool, settings_names.size()> seen{};
    for (const auto& [key, value] : *map) {
        auto name = field_name(key);
        if (!name) continue;
        auto at = std::find(settings_names.begin(), settings_names.end(), *name);
        if (at == settings_names.end()) continue;
        const auto i = static_cast<std::size_t>(at - settings_names.begin());
        if (seen[i]) return StoreFailure("duplicate field `" + std::string(settings_names[i]) + "`");
        seen[i] = true;
        if (i == 0) {
            const auto* a = value.as_array();
            if (!a) return StoreFailure("invalid type: expected a sequence");
            for (const auto& item : *a) {
                const auto* t = item.as_text();
                if (!t) return StoreFailure("invalid type: expected a path");
                s.folders.emplace_back(std::string(t->data(), t->size()));
            }
            continue;
        }
        auto b = value.as_bool();
        if (!b) return StoreFailure("expected bool");
        *flags[i - 1] = *b;
    }
    return s;
}

std::expected<SecretBytes, std::string> write_journal(const Journal& journal) {
    return write_journal(journal, {});
}

std::expected<SecretBytes, std::string> write_journal(const Journal& journal, ByteView ledger_changes) {
    SecretBytes out;
    kovra_ridez_core::cbor::SecretWriter w(out);
    // The count has to match what follows: one entry, or two when there are ledger changes. Those
    // are already encoded and go in as they are, so they must form one complete CBOR value.
    w.map(ledger_changes.empty() ? 1 : 2).text("open").value(upload::to_cbor(journal.open));
    if (!ledger_changes.empty()) w.text("ledger").encoded(ledger_changes);
    if (!w.ok()) return StoreFailure("invalid value");
    return out;
}

// With the ledger at generation 5 and changes up to 7, they are applied and 7 is returned. With
// the ledger at 8 they are dropped unapplied and 8 is returned.
std::uint64_t take_changes(ledger::Ledger& ledger, Journal& journal) {
    std::uint64_t next = ledger.generation;
    if (journal.changes) {
        // Changes taken before the record was begun are in it already, and
        // may be older than what it holds.
        if (ledger.generation <= journal.changes->upto) ledger.apply(std::move(*journal.changes));
        next = std::max(next, journal.changes->upto);
        journal.changes.reset();
    }
    return next;
}

std::expected<Journal, std::string> read_journal(ByteView bytes) {
    auto top = kovra_ridez_core::cbor::decode(bytes, kovra_ridez_core::cbor::Mode::Lenient);
    if (!top) return StoreFailure("invalid CBOR");
    const auto* map = top->as_map();
    if (!map) return StoreFailure("invalid type: expected a map");
    Journal j;
    bool seen = false;
    for (const auto& [key, value] : *map) {
        const auto name = field_name(key);
        // A key without a usable name compares unequal to both names and is passed over.
        if (name == std::optional<std::string_view>("ledger")) {
            if (j.changes) return StoreFailure("duplicate field `ledger`");
            auto changes = ledger::read_changes(value);
            if (!changes) return StoreFailure(changes.error());
            j.changes = std::move(*changes);
            continue;
        }
        if (name != std::optional<std::string_view>("open")) continue;
        if (seen) return StoreFailure("duplicate field `open`");
        seen = true;
        auto open = upload::map_from_cbor(value);
        if (!open) return StoreFailure("invalid value `open`");
        j.open = std::move(*open);
    }
    // Unlike the settings' fields, "open" is required, even when the map it holds is empty;
    // "ledger" may be absent.
    if (!seen) return StoreFailure("missing field `open`");
    return j;
}

std::filesystem::path Store::dir_for(const std::filesystem::path& data_dir,
                                     std::string_view account) {
    return store::account_dir(data_dir, account) / "backup";
}

void Store::remove(const std::filesystem::path& dir) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

Settings Store::settings() const { return load<Settings>(*this, settings_file, read_settings); }

ledger::Ledger Store::ledger() const { return load<ledger::Ledger>(*this, ledger_file, ledger::read); }

Journal Store::journal() const { return load<Journal>(*this, journal_file, read_journal); }

std::expected<void, std::string> Store::save_settings(const Settings& settings) const {
    return save(*this, settings_file, [&] { return write_settings(settings); });
}

std::expected<void, std::string> Store::save_ledger(const ledger::Ledger& ledger) const {
    if (!sealer) return {};
    // Room for the header comes first, the record is appended behind it, and the resize below adds
    // the rest of the overhead. A record of n bytes thus ends in a buffer of n +
    // `sealed::overhead`.
    SecretBytes file(sealed::header_size, 0);
    if (auto encoded = ledger::write_to(ledger, file); !encoded) return StoreFailure(encoded.error());
    file.resize(file.size() + sealed::overhead - sealed::header_size);
    return save_ledger_in_place(file);
}

std::expected<void, std::string> Store::save_ledger_in_place(std::span<std::uint8_t> file) const {
    if (!sealer) {
        // On this return and the one after a failed folder creation the sealer never gets the
        // buffer, so the plaintext has to be wiped here.
        kovra_ridez_core::wipe(file.data(), file.size());
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        kovra_ridez_core::wipe(file.data(), file.size());
        return StoreFailure(ec.message());
    }
    auto written =
        sealer->write_in_place(dir / ledger_file, label_of(ledger_file), file, sealed::Previous::Spare);
    if (!written) return StoreFailure(written.error().message());
    return {};
}

std::expected<void, std::string> Store::save_journal(const Journal& journal) const {
    return save(*this, journal_file, [&] { return write_journal(journal); });
}

std::expected<void, std::string> Store::save_journal_record(
    const std::expected<SecretBytes, std::string>& record) const {
    // Written every few items of a backup: the file it replaces is kept for
    // the next write instead of a new one each time.
    return save_plain(*this, journal_file, record, sealed::Previous::Spare);
}

void JournalWrites::write(std::uint64_t number, std::mutex& lock, const Journal& journal,
                          const Store& store) {
    std::unique_lock w(m_);
    // Wakes when the file is free or when another thread's write already covered this change. If
    // changes 5 and 6 arrive while 4 is being written, the thread of 5 may write both, and that of
    // 6 then returns without writing.
    cv_.wait(w, [&] { return !writing_ || written_ >= number; });
    if (written_ >= number) return;
    writing_ = true;
    // Released during the write so that others can queue up; `writing_` alone keeps a second
    // writer out and guards `on_disk_`.
    w.unlock();
    // Stays at the caller's own number if the copy below throws, so the wait still ends for it.
    std::uint64_t upto = number;
    try {
        Journal copy;
        {
            std::lock_guard g(lock);
            copy.open = journal.open;
            // Read under the same lock as the copy, so it names exactly the last change the copy
            // holds. Read later, it could count a change that is not in the file.
            upto = changes_;
        }
        std::expected<SecretBytes, std::string> changed{SecretBytes{}};
        if (ledger_changes) changed = ledger_changes();
        auto plain = changed ? write_journal(copy, ByteView(changed->data(), changed->size()))
                             : std::expected<SecretBytes, std::string>(StoreFailure(changed.error()));
        // The file holds these very bytes from the last write: writing them
        // again would change nothing on disk.
        if (!plain || !on_disk_ || *on_disk_ != *plain) {
            // Forgotten before the write, since after a failure the file's content is no longer
            // known to match.
            on_disk_.reset();
            // The second test is needed because saving without a sealer succeeds before it looks
            // at the record, which may then be an error with no bytes to keep.
            if (store.save_journal_record(plain) && plain) on_disk_ = std::move(*plain);
        }
    } catch (...) {
        // Dropped like a failed write; the next write goes to the file.
        on_disk_.reset();
    }
    w.lock();
    // Raised after a failed write as well, so waiting threads return instead of each trying again.
    written_ = std::max(written_, upto);
    writing_ = false;
    // Wakes all: those now covered return, and one of the rest becomes the next writer.
    cv_.notify_all();
}

}  // namespace ridez_desktop::backup
