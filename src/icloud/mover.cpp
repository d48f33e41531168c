#include "icloud/mover.hpp"

#include <sodium.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cbor.hpp"
#include "sealed/sealed.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"
#include "store/account_folder.hpp"

namespace ridez_desktop::icloud {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// ---- records for the page -----------------------------------------------------------

namespace {

Json opt(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::vector<RootView> views(const Scan& pairs) {
    std::vector<RootView> out;
    for (const auto& [root, s] : pairs) {
        RootView v;
        v.id = root.id;
        v.name = root.name;
        for (const auto& item : s.items) {
            if (item.unread)
                v.later += 1;
            else
                v.files += 1;
        }
        v.folders = v.later + s.folders.size();
        v.bytes = s.bytes;
        v.cloud_bytes = s.cloud_bytes;
        for (const auto& p : s.skipped) {
            const auto leaf = p.filename();
            if (leaf.empty()) continue;
            v.skipped.push_back(scan::rel(p.parent_path(), p));
        }
        v.unknown_size = s.unknown_size;
        v.unreadable = s.unreadable.size();
        out.push_back(std::move(v));
    }
    return out;
}

std::string to_json(const Status& s) {
    Json failures = Json::array();
    for (const auto& f : s.failures)
        failures.push_back(Json{{"index", f.index}, {"name", f.name}, {"error", f.error}});
    Json j{{"phase", std::string(s.phase)},
           {"totals", Json{{"files", s.totals.files},
                           {"copied", s.totals.copied},
                           {"failed", s.totals.failed},
                           {"bytes", s.totals.bytes},
                           {"copiedBytes", s.totals.copied_bytes}}},
           {"current", opt(s.current)},
           {"going", s.going},
           {"message", opt(s.message)},
           {"failures", std::move(failures)}};
    return dump(j);
}

std::string to_json(const RootView& v) {
    Json j{{"id", v.id},         {"name", v.name},
           {"files", v.files},   {"folders", v.folders},
           {"bytes", v.bytes},   {"cloudBytes", v.cloud_bytes},
           {"skipped", v.skipped}, {"later", v.later},
           {"unknownSize", v.unknown_size}, {"unreadable", v.unreadable}};
    return dump(j);
}

std::string to_json(const scan::Counts& c) {
    return dump(Json{{"files", c.files}, {"folders", c.folders}});
}

// ---- the mover -----------------------------------------------------------------------

namespace {

class SealedUploads final : public Mover::UploadsFile {
  public:
    SealedUploads(const sealed::Sealer& sealer, fs::path path)
        : sealer_(sealer), path_(std::move(path)) {}
    void write(kovra_ridez_core::ByteView plain) override {
        std::error_code ec;
        fs::create_directories(path_.parent_path(), ec);
        // Written for nearly every item: the file it replaces is kept for
        // the next write instead of a new one each time.
        (void)sealer_.write(path_, sealed::label::icloud_move_uploads, plain,
                            sealed::Previous::Spare);
    }

  private:
    const sealed::Sealer& sealer_;
    fs::path path_;
};

}  // namespace

Mover::~Mover() {
    {
        std::unique_lock g(soon_m_);
        auto persister = std::move(persister_);
        g.unlock();
    }
    flush_uploads();
    uploads_writer_ = {};
}

Mover::Shared Mover::open(std::shared_ptr<session::RidezSession> session,
                          std::shared_ptr<cloud::CloudFiles> cloud) {
    return open_with(std::move(session), std::move(cloud),
                     std::make_shared<scan::read::SystemDisk>(), {30'000, 15'000},
                     {120'000, 30'000});
}

Mover::Shared Mover::open_with(std::shared_ptr<session::RidezSession> session,
                               std::shared_ptr<cloud::CloudFiles> cloud,
                               std::shared_ptr<scan::read::Disk> disk, Waits scan_waits,
                               Waits read_waits) {
    Shared m(new Mover());
    const auto& env = session->connection().env();
    m->file = store::account_dir(env.data_dir, session->context().account) / "icloud" / "move.qel";
    if (auto key = secrets::read_key(*env.secrets, secrets::item::index_key); key && *key)
        m->sealer = std::make_unique<sealed::Sealer>(**key, session->context().id);
    if (m->sealer) {
        // An unreadable file stays where it is; the next write replaces it.
        if (auto bytes = m->sealer->read_in_place(m->file, sealed::label::icloud_move,
                                                  sealed::limit::icloud_move)) {
            if (auto plan = state::read(*bytes)) {
                m->plan = std::move(*plan);
                m->carried = m->plan.items.size();
            }
        }
    }
    const fs::path uploads_file = m->file.parent_path() / "move-uploads.qel";
    if (m->sealer) {
        m->uploads_out_ = std::make_unique<SealedUploads>(*m->sealer, uploads_file);
        if (auto bytes =
                m->sealer->read_in_place(uploads_file, sealed::label::icloud_move_uploads,
                                         sealed::limit::icloud_move_uploads)) {
            auto top =
                kovra_ridez_core::cbor::decode(*bytes, kovra_ridez_core::cbor::Mode::Lenient);
            if (top)
                if (auto open = upload::map_from_cbor(*top)) m->uploads_ = std::move(*open);
        }
    }
    m->session = std::move(session);
    m->cloud = std::move(cloud);
    m->disk = std::move(disk);
    m->scan_waits = scan_waits;
    m->read_waits = read_waits;
    return m;
}

scan::read::Reader Mover::reader(Waits waits, std::shared_ptr<std::atomic<bool>> cancel) const {
    return scan::read::Reader{disk, cloud, std::move(cancel), session->connection().env().clock,
                              waits.list_ms, waits.entry_ms};
}

Scan Mover::scan_with(const std::vector<scan::Root>& roots, const std::vector<fs::path>& excluded_now,
                      std::shared_ptr<std::atomic<bool>> cancel, const scan::Progress& progress) {
    const auto r = reader(scan_waits, std::move(cancel));
    Scan out;
    scan::Counts before;
    for (const auto& root : roots) {
        auto scanned = scan::scan(root.path, excluded_now, r, [&](const scan::Counts& c) {
            if (progress) progress({before.files + c.files, before.folders + c.folders});
        });
        const auto c = scan::counts(scanned);
        before.files += c.files;
        before.folders += c.folders;
        const bool cancelled = scanned.cancelled;
        out.emplace_back(root, std::move(scanned));
        if (cancelled) break;
    }
    {
        std::lock_guard g(excluded_m);
        excluded = excluded_now;
    }
    return out;
}

bool Mover::start(const Scan& chosen) {
    for (const auto& [root, s] : chosen)
        if (s.cancelled) return false;
    {
        std::lock_guard g(plan_m);
        if (!plan.roots.empty() && !plan.finished) return false;
        state::Plan fresh;
        {
            std::lock_guard e(excluded_m);
            fresh.excluded = excluded;
        }
        plan = std::move(fresh);
        carried = 0;
        tried.clear();
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            const auto& [root, s] = chosen[i];
            plan.roots.push_back({root.id, root.name, root.path, s.folders});
            plan.add(i, s.items, s.unreadable);
        }
        plan.finished = plan.items.empty();
    }
    persist();
    wake.notify_one();
    return true;
}

void Mover::pause(bool paused) {
    {
        std::lock_guard g(plan_m);
        plan.paused = paused;
    }
    persist();
    wake.notify_one();
}

std::size_t Mover::retry(const std::optional<std::vector<std::size_t>>& chosen) {
    std::size_t n;
    {
        std::lock_guard g(plan_m);
        n = plan.retry(chosen);
    }
    persist();
    wake.notify_one();
    return n;
}

void Mover::forget() {
    {
        std::lock_guard g(plan_m);
        if (plan.finished) plan = state::Plan{};
    }
    persist();
}

Status Mover::status() {
    Status out;
    std::lock_guard g(plan_m);
    {
        std::lock_guard s(status_m);
        out.phase = stored.phase;
        out.current = stored.current;
        out.going = stored.going;
        out.message = stored.message;
    }
    out.totals = plan.totals();
    for (std::size_t i = 0; i < plan.items.size() && out.failures.size() < shown_failures; ++i) {
        const auto& item = plan.items[i];
        if (item.state != state::ItemState::Failed) continue;
        out.failures.push_back({i, item.rel, item.error.value_or("")});
    }
    if (plan.roots.empty())
        out.phase = "none";
    else if (plan.finished)
        out.phase = "done";
    else if (plan.paused)
        out.phase = "paused";
    return out;
}

void Mover::persist() {
    if (!sealer) return;
    // One write at a time, so an older plan never lands after a newer one;
    // the steps wait for the plan lock only while it is encoded. The plan is
    // encoded into the buffer of the last write and sealed where it stands:
    // a plan of megabytes takes no fresh memory, to be zeroed and wiped, on
    // every write.
    std::lock_guard one(persist_m);
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    spare.assign(sealed::header_size, 0);
    std::expected<void, std::string> encoded;
    {
        std::lock_guard g(plan_m);
        encoded = state::write_to(plan, spare);
        unsaved.store(0);
    }
    if (!encoded) return;
    spare.resize(spare.size() + sealed::overhead - sealed::header_size);
    // Afterwards the buffer holds the sealed bytes, or zeros: no plaintext.
    // Written over the file it replaced: a new file of megabytes took its
    // blocks anew, and its flush held up the synced writes of the uploads
    // file, on which every step waits, for as long as it ran.
    (void)sealer->write_in_place(file, sealed::label::icloud_move, spare, sealed::Previous::Spare);
    // The uploads the plan now holds as copied are dropped from their file.
    flush_uploads();
}

void Mover::persist_soon() {
    std::lock_guard g(soon_m_);
    ++asked_;
    if (!persister_.joinable())
        persister_ = std::jthread([this](std::stop_token stop) { persist_loop(stop); });
    soon_cv_.notify_all();
}

void Mover::persisted() {
    std::unique_lock g(soon_m_);
    const std::uint64_t asked = asked_;
    soon_cv_.wait(g, [&] { return asked_written_ >= asked; });
}

// A write of megabytes held the step that asked for it, and its lane, for
// as long as it ran. One write carries every ask made before it began; an
// ask left at the mover's end is written before it.
void Mover::persist_loop(std::stop_token stop) {
    std::unique_lock g(soon_m_);
    for (;;) {
        soon_cv_.wait(g, stop, [&] { return asked_ > asked_written_; });
        if (asked_ <= asked_written_) return;
        const std::uint64_t asked = asked_;
        g.unlock();
        persist();
        g.lock();
        asked_written_ = asked;
        soon_cv_.notify_all();
    }
}

std::optional<upload::Resumable> Mover::open_upload(const std::string& key) {
    std::lock_guard g(uploads_m_);
    const auto it = uploads_.find(key);
    if (it == uploads_.end()) return std::nullopt;
    return it->second;
}

std::uint64_t Mover::keep_upload(const std::string& key, const upload::Resumable& state) {
    std::unique_lock g(uploads_m_);
    const auto it = uploads_.find(key);
    // A new upload is on disk before the server hears of it; the server's
    // upload goes while the parts go up, and the completion waits for it.
    // What else a save adds (the small objects sent) the resume makes
    // again, so it goes with the next write.
    const bool fresh = it == uploads_.end() || it->second.version != state.version;
    const bool answered = !fresh && it->second.upload != state.upload;
    uploads_.insert_or_assign(key, state);
    const std::uint64_t number = changed_uploads();
    if (fresh) write_uploads(g, number, true);
    if (!answered) return 0;
    write_uploads(g, number, false);
    return number;
}

void Mover::upload_progress(const std::string& key, const upload::Id& version,
                            kovra_ridez_core::ByteView progress) {
    std::lock_guard g(uploads_m_);
    const auto it = uploads_.find(key);
    if (it == uploads_.end() || it->second.version != version) return;
    it->second.progress = kovra_ridez_core::Bytes(progress.begin(), progress.end());
    (void)changed_uploads();
}

void Mover::drop_upload(const std::string& key, const upload::Id& version) {
    std::lock_guard g(uploads_m_);
    const auto it = uploads_.find(key);
    if (it == uploads_.end() || it->second.version != version) return;
    uploads_.erase(it);
    (void)changed_uploads();
}

void Mover::uploads_on_disk(std::uint64_t number) {
    if (number == 0) return;
    std::unique_lock g(uploads_m_);
    write_uploads(g, number, true);
}

void Mover::flush_uploads() {
    std::unique_lock g(uploads_m_);
    write_uploads(g, uploads_changed_, true);
}

void Mover::use_uploads_file(std::unique_ptr<UploadsFile> out) {
    std::lock_guard g(uploads_m_);
    uploads_out_ = std::move(out);
}

std::size_t Mover::uploads_waiting() {
    std::lock_guard g(uploads_m_);
    return uploads_waiting_;
}

std::uint64_t Mover::changed_uploads() { return ++uploads_changed_; }

void Mover::write_uploads(std::unique_lock<std::mutex>& held, std::uint64_t number, bool wait) {
    if (!uploads_out_ || uploads_written_ >= number) return;
    if (number > uploads_wanted_) {
        uploads_wanted_ = number;
        if (!uploads_writer_.joinable())
            uploads_writer_ = std::jthread([this](std::stop_token stop) { write_loop(stop); });
        wanted_cv_.notify_one();
    }
    if (!wait) return;
    ++uploads_waiting_;
    uploads_cv_.wait(held, [&] { return uploads_written_ >= number; });
    --uploads_waiting_;
}

// The file holds only the uploads of the steps in flight, a few small
// records, written whole. The steps' changes go together: while one write
// runs, the changes made meanwhile wait for the next, which carries them
// all. A failed write is dropped; the next write carries the whole map again.
// A stop comes only once nothing waits (the mover's end, after its flush).
void Mover::write_loop(std::stop_token stop) {
    std::unique_lock held(uploads_m_);
    for (;;) {
        wanted_cv_.wait(held, stop, [&] { return uploads_wanted_ > uploads_written_; });
        if (uploads_wanted_ <= uploads_written_) return;
        const std::uint64_t carried = uploads_changed_;
        try {
            kovra_ridez_core::SecretBytes plain;
            kovra_ridez_core::cbor::SecretWriter w(plain);
            w.value(upload::to_cbor(uploads_));
            held.unlock();
            if (w.ok()) uploads_out_->write(plain);
        } catch (...) {
            // Dropped like a failed write.
        }
        if (!held.owns_lock()) held.lock();
        uploads_written_ = carried;
        uploads_cv_.notify_all();
    }
}

void Mover::set(std::string_view phase, std::optional<std::string> current,
                std::optional<std::string> message) {
    std::lock_guard g(status_m);
    stored.phase = phase;
    stored.current = std::move(current);
    stored.message = std::move(message);
}

void Mover::began(std::size_t index, std::string name) {
    std::lock_guard g(going_m);
    going.emplace_back(index, std::move(name));
    std::lock_guard s(status_m);
    stored.phase = "running";
    stored.current = going.back().second;
    stored.message.reset();
    stored.going = going.size();
}

void Mover::ended(std::optional<std::size_t> index) {
    std::lock_guard g(going_m);
    if (index)
        std::erase_if(going, [&](const auto& p) { return p.first == *index; });
    else
        going.clear();
    std::lock_guard s(status_m);
    stored.current = going.empty() ? std::nullopt : std::optional<std::string>(going.back().second);
    stored.going = going.size();
}

std::uint64_t Mover::now_ms() { return session->api().clock().now_ms(); }

}  // namespace ridez_desktop::icloud
