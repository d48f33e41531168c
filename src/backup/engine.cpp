#include "backup/engine.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "i18n/i18n.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"

namespace ridez_desktop::backup {

namespace fs = std::filesystem;

// ---- records for the page -----------------------------------------------------------

namespace {

using EngineJson = nlohmann::ordered_json;

EngineJson engine_text_or_null(const std::optional<std::string>& s) {
    return s ? EngineJson(*s) : EngineJson(nullptr);
}

std::string engine_dump(const EngineJson& j) {
    return j.dump(-1, ' ', false, EngineJson::error_handler_t::replace);
}

EngineJson engine_counts_json(const ledger::Counts& c) {
    return EngineJson{{"done", c.done}, {"total", c.total}, {"failed", c.failed}, {"waiting", c.waiting}};
}

EngineJson engine_failure_json(const Failure& f) {
    return EngineJson{{"key", f.key}, {"name", f.name}, {"error", f.error}};
}

bool under_chosen(const std::string& key, const std::vector<std::string>& prefixes) {
    return std::ranges::any_of(prefixes, [&](const std::string& p) { return key.starts_with(p); });
}

}  // namespace

std::string to_json(const Status& s) {
    EngineJson failures = EngineJson::array();
    for (const auto& f : s.failures) failures.push_back(engine_failure_json(f));
    EngineJson j{{"phase", std::string(s.phase)},
                 {"counts", engine_counts_json(s.counts)},
                 {"current", engine_text_or_null(s.current)},
                 {"going", s.going},
                 {"cloudPercent", s.cloud_percent ? EngineJson(*s.cloud_percent) : EngineJson(nullptr)},
                 {"failures", std::move(failures)},
                 {"message", engine_text_or_null(s.message)}};
    return engine_dump(j);
}

std::string to_json(const Failure& failure) { return engine_dump(engine_failure_json(failure)); }

std::string to_json(const ledger::Counts& counts) { return engine_dump(engine_counts_json(counts)); }

std::string to_json(library::Access access) {
    return engine_dump(EngineJson(std::string(library::access_text(access))));
}

std::uint8_t percent_of(double fraction) {
    // NaN reads as nothing come down yet.
    if (!(fraction > 0.0)) return 0;
    return static_cast<std::uint8_t>(std::min(fraction, 1.0) * 100.0);
}

std::size_t whole_ledger_after(std::size_t entries) {
    // A whole write costs about `entries`, the changes about their number at
    // each of the writes between: with c changes a whole write is due, the
    // sum over n items is n * entries / c + n * c / (2 * 20).
    const auto root = static_cast<std::size_t>(std::sqrt(static_cast<double>(entries) * 2 * settled_per_persist));
    return std::max<std::size_t>(root, 200);
}

std::uint64_t idle_sleep_ms(std::optional<std::uint64_t> next_retry, std::uint64_t now) {
    if (!next_retry) return most_sleep_ms;
    const auto wait = *next_retry > now ? *next_retry - now : 0;
    return std::clamp(wait, least_sleep_ms, most_sleep_ms);
}

// ---- the engine ----------------------------------------------------------------------

Backup::~Backup() = default;

Backup::Shared Backup::open(std::shared_ptr<session::RidezSession> session,
                            std::shared_ptr<library::Library> library) {
    return open_with(std::move(session), std::move(library), cloud::Cloud::make_default());
}

Backup::Shared Backup::open_with(std::shared_ptr<session::RidezSession> session,
                                 std::shared_ptr<library::Library> library, cloud::Cloud cloud) {
    Shared b(new Backup(std::move(cloud)));
    const auto& env = session->connection().env();
    if (auto key = secrets::read_key(*env.secrets, secrets::item::index_key); key && *key)
        b->store.sealer.emplace(**key, session->context().id);
    b->store.dir = Store::dir_for(env.data_dir, session->context().account);
    // Staged copies of an earlier run belong to no step any more.
    std::error_code ignored;
    fs::remove_all(b->store.staging(), ignored);
    b->kept_settings = b->store.settings();
    b->ledger = b->store.ledger();
    b->journal = b->store.journal();
    b->ledger_records = take_changes(b->ledger, b->journal);
    b->journal_writes.ledger_changes = [e = b.get()]() -> std::expected<kovra_ridez_core::SecretBytes, std::string> {
        // Taken under the ledger lock, put together after it: the lanes
        // settle their items meanwhile, and the next write takes those.
        std::expected<ledger::TakenChanges, std::string> taken;
        {
            std::lock_guard g(e->ledger_m);
            taken = ledger::take_changes(e->ledger, e->ledger_records);
        }
        if (!taken) return std::unexpected(taken.error());
        kovra_ridez_core::SecretBytes out;
        if (auto written = ledger::write_changes_to(*taken, out); !written) return std::unexpected(written.error());
        return out;
    };
    b->session = std::move(session);
    b->library = std::move(library);
    return b;
}

Settings Backup::settings() {
    std::lock_guard g(settings_m);
    return kept_settings;
}

std::vector<fs::path> Backup::folders() { return settings().folders; }

std::uint64_t Backup::now_ms() { return session->api().clock().now_ms(); }

Id Backup::device() const { return session->connection().device().id; }

void Backup::persist() {
    // The entries that changed get their record bytes a part at a time, and
    // the record is taken under the ledger lock and put together after it,
    // into the buffer of an earlier write, sealed where it stands and
    // written: the status, the commands and the item steps wait for no
    // encoding of a whole ledger, and a record of megabytes takes no fresh
    // memory each time.
    if (store.sealer) {
        for (std::optional<std::string> from = std::string(); from;) {
            std::lock_guard g(ledger_m);
            from = ledger::encode_some(ledger, *from, encoded_at_once);
        }
    }
    kovra_ridez_core::SecretBytes file;
    std::optional<std::expected<void, std::string>> encoded;
    std::expected<ledger::TakenLedger, std::string> taken;
    std::uint64_t number = 0;
    {
        std::lock_guard g(ledger_m);
        if (store.sealer) {
            file = std::move(spare_record);
            number = ++ledger_records;
            ledger.writing(number);
            taken = ledger::take_whole(ledger);
        }
        // Items settled from here on count towards the next write; those
        // settling while this one is written must not each start another.
        settled.store(0);
    }
    if (store.sealer) {
        file.assign(sealed::header_size, 0);
        if (taken)
            encoded.emplace(ledger::write_to(*taken, file, number));
        else
            encoded.emplace(std::unexpected(std::move(taken.error())));
        taken = ledger::TakenLedger{};
    }
    if (encoded) {
        bool sealed_here = false;
        bool in_file = false;
        {
            std::lock_guard g(ledger_file_m);
            if (number > ledger_written) {
                if (*encoded) {
                    file.resize(file.size() + sealed::overhead - sealed::header_size);
                    in_file = store.save_ledger_in_place(file).has_value();
                    sealed_here = true;
                }
                ledger_written = number;
            }
        }
        // A record a newer one overtook is still plaintext.
        if (!sealed_here) kovra_ridez_core::wipe(file.data(), file.size());
        // Freed after the lock: after a scan it holds every entry's key.
        ledger::Ledger::Forgotten forgotten;
        std::lock_guard g(ledger_m);
        // The journal need keep only what changed after it from now on.
        if (in_file) forgotten = ledger.written(number);
        if (file.capacity() > spare_record.capacity()) spare_record = std::move(file);
    }
    write_journal();
}

void Backup::write_journal() {
    std::uint64_t change = 0;
    {
        std::lock_guard g(journal_m);
        change = journal_writes.changed();
    }
    journal_writes.write(change, journal_m, journal, store);
}

bool Backup::merge(std::string_view prefix, const std::vector<ledger::Seen>& seen,
                   const std::function<bool()>& wanted, std::stop_token stop) {
    ledger::Merge merging(std::string(prefix), seen);
    for (;;) {
        if (stop.stop_requested()) return false;
        {
            std::lock_guard g(ledger_m);
            if (wanted && !wanted()) return false;
            if (!merging.next(ledger, merged_at_once)) return true;
        }
        merging.prepare();
    }
}

void Backup::settled_one() {
    if (settled.fetch_add(1) + 1 < settled_per_persist) return;
    // What changed goes into the journal's file; the whole ledger only once
    // the changes grew past what a whole record of it costs to write.
    bool whole = false;
    {
        std::lock_guard g(ledger_m);
        whole = ledger.changed_count() >= whole_ledger_after(ledger.entries.size());
        if (!whole) settled.store(0);
    }
    if (whole)
        persist();
    else
        write_journal();
}

void Backup::rescan() {
    rescan_asked.store(true);
    wake.notify_one();
}

std::size_t Backup::retry(const std::optional<std::vector<std::string>>& keys) {
    std::size_t n;
    {
        std::lock_guard g(ledger_m);
        n = ledger.retry(keys);
    }
    persist_soon();
    wake.notify_one();
    return n;
}

void Backup::keep_chosen() {
    const auto prefixes = settings().sources();
    for (std::optional<std::string> from = std::string(); from;) {
        std::lock_guard g(ledger_m);
        from = ledger.keep_sources(prefixes, *from, kept_at_once);
    }
}

void Backup::persist_soon() {
    // One write waiting is enough: it takes the ledger as it stands when it
    // begins.
    if (persist_waiting.exchange(true)) return;
    (void)writer.run([this] {
        persist_waiting.store(false);
        persist();
    });
}

void Backup::writes_done() {
    writer.run([] {}).wait();
}

void Backup::began(const ledger::Entry& entry) {
    std::lock_guard g(going_m);
    going.emplace_back(entry.key, entry.name);
    std::lock_guard s(status_m);
    kept_status.phase = phase::running;
    kept_status.message.reset();
    kept_status.current = entry.name;
    kept_status.going = going.size();
}

void Backup::ended(const std::optional<std::string>& key) {
    std::lock_guard g(going_m);
    if (key)
        std::erase_if(going, [&](const auto& p) { return p.first == *key; });
    else
        going.clear();
    std::lock_guard c(cloud_progress_m);
    std::erase_if(cloud_progress, [&](const auto& kv) {
        return std::ranges::none_of(going, [&](const auto& p) { return p.first == kv.first; });
    });
    std::lock_guard s(status_m);
    kept_status.current = going.empty() ? std::nullopt : std::optional<std::string>(going.back().second);
    kept_status.going = going.size();
    kept_status.cloud_percent.reset();
    for (const auto& [k, percent] : cloud_progress)
        if (!kept_status.cloud_percent || percent < *kept_status.cloud_percent)
            kept_status.cloud_percent = percent;
}

void Backup::coming_down(const std::string& key, bool still, std::uint8_t percent) {
    std::lock_guard g(going_m);
    std::lock_guard c(cloud_progress_m);
    const bool in_progress =
        std::ranges::any_of(going, [&](const auto& p) { return p.first == key; });
    if (still && in_progress)
        cloud_progress.insert_or_assign(key, percent);
    else
        cloud_progress.erase(key);
    std::lock_guard s(status_m);
    kept_status.cloud_percent.reset();
    for (const auto& [k, p] : cloud_progress)
        if (!kept_status.cloud_percent || p < *kept_status.cloud_percent) kept_status.cloud_percent = p;
}

bool Backup::library_ready() {
    if (!library) return false;
    auto access = library->access();
    if (access == library::Access::NotDetermined) access = library->request_access();
    if (access == library::Access::Limited || access == library::Access::Full) return true;
    set_phase(phase::denied, std::string(i18n::t("backup.library_denied")));
    return false;
}

void Backup::set_phase(std::string_view phase, std::optional<std::string> message) {
    std::lock_guard s(status_m);
    kept_status.phase = phase;
    kept_status.message = std::move(message);
    if (phase != phase::running) {
        kept_status.current.reset();
        kept_status.cloud_percent.reset();
    }
}

Status Backup::status() {
    const auto prefixes = settings().sources();
    Status out;
    {
        std::lock_guard s(status_m);
        out.phase = kept_status.phase;
        out.current = kept_status.current;
        out.going = kept_status.going;
        out.cloud_percent = kept_status.cloud_percent;
        out.message = kept_status.message;
    }
    std::lock_guard g(ledger_m);
    out.counts = ledger.counts(prefixes);
    for (const auto* e : ledger.failures()) {
        if (out.failures.size() >= shown_failures) break;
        if (!under_chosen(e->key, prefixes)) continue;
        out.failures.push_back({e->key, e->name, e->error.value_or("")});
    }
    return out;
}

std::expected<Settings, std::string> Backup::change(const Rule& rule) {
    // One change at a time, each from the settings the one before saved; the
    // settings are taken in only once saved, so a failed save changes nothing.
    std::lock_guard changing(change_m);
    Settings copy = settings();
    const auto folders_before = copy.folders;
    rule(copy);
    auto& f = copy.folders;
    f.erase(std::unique(f.begin(), f.end()), f.end());
    // Settings that can never be written (a folder whose path is not UTF-8)
    // are refused here as well, before anything is touched.
    if (auto written = write_settings(copy); !written) return std::unexpected(written.error());
    if (auto saved = store.save_settings(copy); !saved) return std::unexpected(saved.error());
    {
        std::lock_guard g(settings_m);
        kept_settings = copy;
    }
    // A folder taken out may drop all of a large folder's waiting items:
    // that goes to the writer, a part at a time, with the write after it.
    // Until then, counts and steps pass over sources no longer chosen.
    (void)writer.run([this] {
        keep_chosen();
        persist();
    });
    rescan();
    if (copy.folders != folders_before) {
        std::lock_guard g(folders_changed_m);
        if (folders_changed) folders_changed();
    }
    return copy;
}

void Backup::on_folders_changed(std::function<void()> call) {
    std::lock_guard g(folders_changed_m);
    folders_changed = std::move(call);
}

void Backup::sleep_or_wake(std::uint64_t ms, std::stop_token stop) {
    auto& clock = session->api().clock();
    (void)wake.wait_until(clock, lanes::saturating_add(clock.now_ms(), ms), stop);
}

}  // namespace ridez_desktop::backup
