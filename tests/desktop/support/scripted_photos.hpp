// A photo library played from a script: raw assets and albums as a test sets
// them, a prompt the test answers when it likes, and data requests whose
// behaviour the test picks per resource (plain data, cloud-only, stalls,
// errors, a channel dropped without an end), each on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "photokit.hpp"

namespace ridez_desktop::testing {

// Answers photo library calls from fields the test fills, and runs each data request's behaviour
// on a new thread. Queries filter the scripted assets and albums; a request gets its own cancel
// flag, whose index in the list is the number handed back, and `cancel_request` raises that flag
// for the behaviour to notice. A permission prompt is held until the test answers it. The mutex
// guards the prompt, flags, threads and request records, but most script fields are read without
// it, so changing them while calls run would be a data race.
class ScriptedPhotos final : public photokit::Backend {
  public:
    using Behaviour = std::function<void(photokit::raw::Handlers&, const std::atomic<bool>& cancelled,
                                         bool network)>;

    // Waits for every request thread, while the flags they read still exist. A stalled request
    // that was never cancelled keeps this waiting forever.
    ~ScriptedPhotos() override {
        for (auto& t : threads_) t.join();
    }

    // The script, set before the code under test runs.
    long status = 3;
    std::vector<photokit::raw::Asset> library;
    std::map<int, std::vector<photokit::raw::Album>> collections;  // by subtype
    // Local id to cloud id; ids without an entry are left out of the answer instead of being given
    // an empty one.
    std::map<std::string, std::string> clouds;
    // Keyed by asset id and resource index. A resource without an entry sends the text "data of "
    // and its id.
    std::map<std::pair<std::string, std::size_t>, Behaviour> behaviours;
    // What both render calls return; neither writes a file.
    bool rendered = true;

    // What the code under test did.
    std::atomic<int> fetches{0};
    // Counts calls, including those with an unknown request number.
    std::atomic<int> cancels{0};
    // Written under the private mutex, which a test cannot take, so read these two lists once the
    // calls are over. `find_asset` does not add to this one.
    std::vector<unsigned> source_types_asked;
    std::vector<std::pair<std::string, std::size_t>> requested;

    // Answers a prompt that is waiting; false when none is.
    bool answer(long s) {
        std::function<void(long)> a;
        {
            std::lock_guard lock(mu_);
            // Taken out under the lock and called after it, so one prompt is answered once and the
            // callback may ask for permission again without deadlock.
            a = std::exchange(prompt_, nullptr);
        }
        if (!a) return false;
        a(s);
        return true;
    }
    bool prompted() {
        std::lock_guard lock(mu_);
        return prompt_ != nullptr;
    }

    // Ready-made behaviours.
    static Behaviour bytes(std::string content, std::size_t chunk = 3) {
        return [content, chunk](photokit::raw::Handlers& h, const std::atomic<bool>&, bool) {
            // Eight bytes in chunks of 3 go out as 3, 3 and 2, with progress 0.375, 0.75 and 1.
            // Empty content sends only the end. `chunk` must not be 0, or the loop would never
            // advance.
            for (std::size_t at = 0; at < content.size(); at += chunk) {
                const auto n = std::min(chunk, content.size() - at);
                // Points into the behaviour's own copy of the content, so a receiver that keeps
                // the bytes past the request has to copy them.
                h.data({reinterpret_cast<const std::uint8_t*>(content.data()) + at, n});
                h.progress(static_cast<double>(at + n) / static_cast<double>(content.size()));
            }
            h.finished(std::nullopt);
        };
    }
    // Fails unless the network is allowed, as a file kept only in the cloud.
    static Behaviour cloud_only(std::string content) {
        return [content](photokit::raw::Handlers& h, const std::atomic<bool>& c, bool network) {
            // Ends before any data is sent, so a retry with the network allowed starts from the
            // first byte.
            if (!network) return h.finished(std::pair<std::string, long>("PHPhotosErrorDomain", 3164));
            bytes(content)(h, c, network);
        };
    }
    static Behaviour fails(std::string domain, long code) {
        return [domain, code](photokit::raw::Handlers& h, const std::atomic<bool>&, bool) {
            h.finished(std::pair<std::string, long>(domain, code));
        };
    }
    // Sends `first`, then nothing until cancelled, then ends with an error.
    static Behaviour stalls(std::string first = {}) {
        return [first](photokit::raw::Handlers& h, const std::atomic<bool>& cancelled, bool) {
            if (!first.empty()) h.data({reinterpret_cast<const std::uint8_t*>(first.data()), first.size()});
            while (!cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            h.finished(std::pair<std::string, long>("PHPhotosErrorDomain", 3072));
        };
    }
    // Drops the handlers without ever telling the end.
    static Behaviour drops() {
        return [](photokit::raw::Handlers&, const std::atomic<bool>&, bool) {};
    }

    long authorization_status() override { return status; }
    void request_authorization(std::function<void(long)> a) override {
        std::lock_guard lock(mu_);
        // A second prompt replaces one still waiting, whose callback is then never called.
        prompt_ = std::move(a);
    }
    std::vector<photokit::raw::Asset> fetch_assets(bool hidden, unsigned source_types) override {
        ++fetches;
        std::lock_guard lock(mu_);
        source_types_asked.push_back(source_types);
        std::vector<photokit::raw::Asset> out;
        // `hidden` adds hidden assets to the visible ones. `source_types` is a bit mask: asking
        // for 5 takes an asset of type 1 or 4 and skips type 2.
        for (const auto& a : library)
            if ((hidden || !a.hidden) && (a.source_type & source_types) != 0) out.push_back(a);
        return out;
    }
    std::vector<photokit::raw::Album> fetch_albums(int subtype, bool, unsigned) override {
        ++fetches;
        auto it = collections.find(subtype);
        return it == collections.end() ? std::vector<photokit::raw::Album>{} : it->second;
    }
    std::map<std::string, std::string> cloud_ids(const std::vector<std::string>& ids) override {
        std::map<std::string, std::string> out;
        for (const auto& id : ids)
            if (auto it = clouds.find(id); it != clouds.end()) out.insert(*it);
        return out;
    }
    std::optional<photokit::raw::Asset> find_asset(const std::string& id, unsigned source_types) override {
        ++fetches;
        // Filters by source type but not by hidden, so a hidden asset is still found by its id.
        for (const auto& a : library)
            if (a.local_id == id && (a.source_type & source_types) != 0) return a;
        return std::nullopt;
    }
    std::uint64_t request_data(const std::string& id, std::size_t index, bool network,
                               photokit::raw::Handlers handlers) override {
        Behaviour b;
        if (auto it = behaviours.find({id, index}); it != behaviours.end()) b = it->second;
        else b = bytes("data of " + id);
        // One lock covers numbering, flag and thread, so two requests at once cannot get the same
        // number. The first is 0.
        std::lock_guard lock(mu_);
        requested.emplace_back(id, index);
        const std::uint64_t n = cancelled_.size();
        // Allocated on its own so that its address holds when the vector grows; running threads
        // keep a pointer to it.
        cancelled_.push_back(std::make_unique<std::atomic<bool>>(false));
        const std::atomic<bool>* flag = cancelled_.back().get();
        threads_.emplace_back([b, network, flag, h = std::move(handlers)]() mutable {
            b(h, *flag, network);
            // Lets the callbacks go as soon as the behaviour returns. After `drops` this is the
            // only sign of the end: a channel owned by the callbacks closes.
            h = {};
        });
        return n;
    }
    void cancel_request(std::uint64_t request) override {
        ++cancels;
        std::lock_guard lock(mu_);
        // Only raises the flag: the thread goes on until its behaviour looks, and `bytes` never
        // does. Unknown numbers are ignored.
        if (request < cancelled_.size()) *cancelled_[request] = true;
    }
    bool render(const std::string&, const std::filesystem::path&, std::uint32_t) override { return rendered; }
    bool render_file(const std::filesystem::path&, const std::filesystem::path&, std::uint32_t) override {
        return rendered;
    }

  private:
    std::mutex mu_;
    std::function<void(long)> prompt_;
    std::vector<std::unique_ptr<std::atomic<bool>>> cancelled_;
    std::vector<std::thread> threads_;
};

}  // namespace ridez_desktop::testing
