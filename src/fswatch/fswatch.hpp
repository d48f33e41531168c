// A recursive watcher of one folder over inotify, the stand-in for the
// platform's folder events. inotify watches one folder at a time, so every
// folder below gets a watch of its own; a folder made or moved in later is
// watched first and listed after, so what it held before its watch took is
// reported too. Links are never followed, and what is mounted on a folder
// below (another disk, or a folder of the same one) is not entered: once it
// is unmounted, the folder it covered is reported and watched as a new one.
// Nothing here knows about sync.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ridez_desktop::fswatch {

// One change inside the watched folder: the path it concerns, or for a
// rename within the folder the two paths, old then new.
struct Event {
    std::vector<std::filesystem::path> paths;
};

// Called on the watcher's own thread, one call at a time, with each event or
// with the text of an error: events were lost, the watched folder was
// deleted or moved away, or a new folder could not be watched. A handler
// that blocks holds back every later event.
using Handler = std::function<void(const std::expected<Event, std::string>&)>;

class Watcher {
  public:
    // Watches `root` and every folder below it. Fails with a text when
    // inotify cannot be set up, `root` is not a folder that can be watched,
    // or the system's limit of watches is reached; nothing stays watched
    // then. Folders below that cannot be read or vanish meanwhile are left
    // out.
    static std::expected<std::unique_ptr<Watcher>, std::string> watch(
        const std::filesystem::path& root, Handler handler);

    // Stops the thread and every watch; no handler call runs afterwards.
    ~Watcher();
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // False once the watched folder itself was deleted or moved away (the
    // handler got an error for it): nothing more will come, so a new watcher
    // is needed.
    bool alive() const;

  private:
    struct Impl;
    explicit Watcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace ridez_desktop::fswatch
