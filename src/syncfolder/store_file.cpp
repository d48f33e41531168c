// The files of a pair's store: "QELS", version 1, a fresh 24-byte nonce, then
// the CBOR body sealed with XChaCha20-Poly1305 under the account's index key,
// the file's label and the account id as associated data.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "crash.hpp"
#include "i18n/i18n.hpp"
#include "prim/aead.hpp"
#include "random.hpp"
#include "sealed/sealed.hpp"
#include "syncfolder/store.hpp"
#include "syncfolder/store_cbor.hpp"

namespace ridez_desktop::syncfolder {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::uint8_t, 4> store_magic = {'Q', 'E', 'L', 'S'};
constexpr std::uint8_t store_version = 1;
// 4 + 1 + 24 = 29, so the nonce starts at offset 5 and the sealed body at 29. Sealing and opening
// both rely on these offsets.
constexpr std::size_t store_header = 29;  // magic, version, nonce
// Suffixes are put straight after the store's base name: "sync" gives "sync.qel" and
// "sync-journal.qel".
constexpr std::string_view snapshot_suffix = ".qel";
constexpr std::string_view journal_suffix = "-journal.qel";
constexpr std::string_view set_aside_suffix = ".qel.unreadable";

// Ties the sealed bytes to their role and account: a file sealed with one label or account id
// fails authentication when opened with another, even under the same key.
core::Bytes store_aad(std::string_view label, const Id& account) {
    return core::concat({core::view(label), account});
}

// The body of a sealed store file, or nothing for any fault in its bytes.
std::optional<core::SecretBytes> store_unseal(const core::Bytes& file, std::string_view label,
                                              const Id& account, const Key& key) {
    // Must come before the subtraction below, which is unsigned and would wrap round for a shorter
    // file. With a 16-byte tag the least size is 45, which means an empty body.
    if (file.size() < store_header + core::prim::tag_size) return std::nullopt;
    if (!std::equal(store_magic.begin(), store_magic.end(), file.begin()) ||
        file[4] != store_version)
        return std::nullopt;
    // A file of 145 bytes has a body of 145 - 29 - 16 = 100, and its tag starts at 129.
    const std::size_t body = file.size() - store_header - core::prim::tag_size;
    core::SecretBytes plain(body);
    if (!core::prim::xchacha_open_to(
            key, core::ByteView(file.data() + 5, core::prim::xnonce_size),
            store_aad(label, account), core::ByteView(file.data() + store_header, body), plain,
            core::ByteView(file.data() + store_header + body, core::prim::tag_size)))
        return std::nullopt;
    return plain;
}

std::string store_open_error(const std::error_code& ec) {
    return i18n::tf("sync.state_open", {{"error", ec.message()}});
}

}  // namespace

std::expected<FileStore, std::string> FileStore::open_named(const fs::path& folder,
                                                            std::string_view base,
                                                            const Id& account, const Key& key) {
    std::error_code ec;
    core::crash::point("sync store mkdir");
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(store_open_error(ec));
    // Starts as a store in memory, with no folder. The folder and name must be set before file()
    // is called below, and the folder is also what makes later saves reach the disk.
    FileStore out = memory(account, key);
    out.folder_ = folder;
    out.name_ = std::string(base);

    // Both files are read before anything is moved, so a failure leaves both
    // as they were. Only a missing file is an empty part: one that cannot be
    // looked up or read may hold the pair's state, which the next write
    // would otherwise replace.
    const fs::path snapshot_path = out.file(snapshot_suffix);
    auto snapshot = sealed::read_file(snapshot_path, sealed::limit::sync);
    if (!snapshot) return std::unexpected(store_open_error(snapshot.error()));
    auto journal = sealed::read_file(out.file(journal_suffix), sealed::limit::sync);
    if (!journal) return std::unexpected(store_open_error(journal.error()));

    if (snapshot->found != sealed::FileBytes::Found::missing) {
        std::optional<cbor_form::Snapshot> read;
        if (snapshot->found == sealed::FileBytes::Found::bytes) {
            if (auto plain = store_unseal(snapshot->bytes, sealed::label::sync, account, key)) {
                auto decoded = cbor_form::decode_snapshot(*plain);
                // A snapshot that decrypts and decodes but carries another format number leaves
                // `read` empty, and so is set aside like a damaged one.
                if (decoded && decoded->format == 1) read = std::move(*decoded);
            }
        }
        if (read) {
            out.snapshot_bytes_ = snapshot->bytes.size();
            out.pair_ = std::move(read->pair);
            out.root_ = read->root;
            // Room for exactly these: the records stay for the pair's life.
            out.records_.reserve(read->records.size());
            for (Record& r : read->records) out.store(std::move(r));
        } else {
            // Moved out of the way so that the next save does not overwrite it. The store goes on
            // with no pair, root or records, and the journal is still read.
            sealed::set_aside(snapshot_path);
        }
    }
    if (journal->found == sealed::FileBytes::Found::bytes) {
        if (auto plain = store_unseal(journal->bytes, sealed::label::sync_journal, account, key)) {
            if (auto decoded = cbor_form::decode_journal(*plain))
                out.uploads_ = std::move(decoded->uploads);
        }
    }
    // What was just loaded matches the disk. Clearing the flag after the records have gone through
    // store() keeps the next save() from rewriting an unchanged snapshot.
    out.dirty_ = false;
    return out;
}

// Looks for the name alone, without opening or decrypting anything, so neither key nor account is
// needed.
bool FileStore::first_exists(const fs::path& folder) {
    struct stat st {};
    return ::stat((folder / "sync.qel").c_str(), &st) == 0;
}

void FileStore::remove_files(const fs::path& account_dir) {
    std::error_code ec;
    fs::directory_iterator it(account_dir, ec);
    if (ec) return;
    // When increment fails it sets the iterator to the end, so an error stops the loop.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        // The rule works on bytes: every part of it is ASCII, so invalid
        // UTF-8 elsewhere in a name changes nothing.
        const std::string name = it->path().filename().native();
        // Matches "sync.qel", "sync-journal.qel" and "sync.qel.unreadable.2", but not
        // "synced.qel", which has neither a dot nor a dash after "sync".
        if (name.size() > 4 && (name.starts_with("sync.") || name.starts_with("sync-")) &&
            name.find(".qel") != std::string::npos) {
            core::crash::point("sync store unlink");
            ::unlink(it->path().c_str());
        }
    }
}

// Needs `folder_` to be set: a store in memory has no path, so save(), save_journal() and wipe()
// test for it before they get here.
fs::path FileStore::file(std::string_view suffix) const {
    return *folder_ / (name_ + std::string(suffix));
}

std::expected<void, std::string> FileStore::write_sealed(std::string_view suffix,
                                                         std::string_view label,
                                                         const core::SecretBytes& plain) const {
    core::prim::XNonce nonce{};
    // Drawn anew for each write, because the snapshot, the journal and all their rewrites share
    // one key, and XChaCha20-Poly1305 loses its protection when a nonce repeats under a key.
    if (!core::random::fill(nonce)) return std::unexpected(std::string(i18n::t("common.random")));
    core::Bytes sealed(store_header + plain.size() + core::prim::tag_size);
    std::copy(store_magic.begin(), store_magic.end(), sealed.begin());
    sealed[4] = store_version;
    std::copy(nonce.begin(), nonce.end(), sealed.begin() + 5);
    // Encrypts straight into the gap between header and tag, whose length equals that of `plain`.
    // The tag is copied in behind it, where store_unseal looks for it.
    const auto tag = core::prim::xchacha_seal_to(
        key_, nonce, store_aad(label, account_), plain,
        std::span<std::uint8_t>(sealed.data() + store_header, plain.size()));
    if (!tag) return std::unexpected(std::string(i18n::t("sync.state_seal")));
    std::copy(tag->begin(), tag->end(), sealed.end() - core::prim::tag_size);
    if (auto written = sealed::replace_file(file(suffix), sealed); !written)
        return std::unexpected(
            i18n::tf("sync.state_write_error", {{"error", written.error().message()}}));
    return {};
}

// Writes the snapshot first and trims the journal second. If the snapshot fails, the early return
// leaves `dirty_` and `closing_` untouched, so the journal still lists those entries and the next
// save tries again.
std::expected<void, std::string> FileStore::save() {
    if (dirty_) {
        if (folder_) {
            auto plain = cbor_form::encode_snapshot(pair_, records_.map(), root_);
            if (!plain) return std::unexpected(std::string(i18n::t("sync.state_write")));
            if (auto written = write_sealed(snapshot_suffix, sealed::label::sync, *plain);
                !written)
                return written;
            snapshot_bytes_ = plain->size();
            // The new snapshot holds what the repeated journal entries stood for, so the count
            // starts over.
            carried_ = 0;
        }
        dirty_ = false;
    }
    // Only now may the entries the records replace leave the journal.
    if (closing_.empty()) return {};
    closing_.clear();
    closing_bytes_ = 0;
    // With `closing_` now empty this writes just the open uploads, which drops the replaced
    // entries from the file.
    return save_journal();
}

std::expected<void, std::string> FileStore::save_journal() {
    if (!folder_) return {};
    std::vector<OpenUpload> written;
    // Points at `uploads_` itself when nothing is closing, which spares a copy. Otherwise the
    // closing entries go first, followed by the open ones.
    const std::vector<OpenUpload>* listed = &uploads_;
    if (!closing_.empty()) {
        written = closing_;
        written.insert(written.end(), uploads_.begin(), uploads_.end());
        listed = &written;
    }
    auto plain = cbor_form::encode_journal(*listed);
    if (!plain) return std::unexpected(std::string(i18n::t("sync.state_write")));
    if (auto written = write_sealed(journal_suffix, sealed::label::sync_journal, *plain); !written)
        return written;
    // Adds up the closing bytes written again with each journal: 500 bytes carried through three
    // writes make 1500, until save() writes a snapshot and sets the sum back to 0.
    carried_ += closing_bytes_;
    return {};
}

// Empties memory before touching the disk, so a store without a folder is done halfway through.
// The folder, name and key stay, as the paths below are built from the first two.
void FileStore::wipe() {
    pair_.reset();
    root_.reset();
    records_.clear();
    by_path_.clear();
    uploads_.clear();
    closing_.clear();
    closing_bytes_ = 0;
    carried_ = 0;
    snapshot_bytes_ = 0;
    dirty_ = false;
    if (!folder_) return;
    for (const auto suffix : {snapshot_suffix, journal_suffix, set_aside_suffix}) {
        core::crash::point("sync store unlink");
        ::unlink(file(suffix).c_str());
    }
    // The copies set aside after the first: "<base>.qel.unreadable.2"...
    const std::string aside = name_ + std::string(set_aside_suffix);
    std::error_code ec;
    fs::directory_iterator it(*folder_, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        // For the base "sync" this takes "sync.qel.unreadable.2" but leaves the copies of a store
        // named "sync-2". The size test is needed because all_of is true for an empty range, which
        // would let a name ending in the bare dot through.
        if (name.starts_with(aside + ".") && name.size() > aside.size() + 1 &&
            std::all_of(name.begin() + static_cast<std::ptrdiff_t>(aside.size() + 1), name.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            core::crash::point("sync store unlink");
            ::unlink(it->path().c_str());
        }
    }
}

}  // namespace ridez_desktop::syncfolder
