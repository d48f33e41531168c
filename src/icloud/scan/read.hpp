// The disk reader of a scan of the other provider's cloud folder. Listing a
// folder whose contents wait in the cloud, or looking at such an entry, can
// block for a long time (for ever while offline), so the scan never touches
// the disk itself: every listing, lookup and read happens on a short-lived
// thread of its own ("icloud-scan") that hands its results back over a
// channel. The scan waits for each result with a time-out; a thread that
// hangs is abandoned and a new one goes on with the names left.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "bytes.hpp"
#include "cloud/cloud.hpp"
#include "lanes/clock.hpp"

namespace ridez_desktop::icloud::scan::read {

using kovra_ridez_core::Bytes;

// A placeholder's contents are a small property list; anything larger is
// not read at all.
inline constexpr std::uint64_t stub_read_limit = 1u << 20;

struct PackageFacts {
    std::optional<std::uint64_t> size;  // none when it cannot be measured
    std::int64_t mtime_ms = 0;          // the folder's own time without a size
    bool cloud = false;                 // the folder or an entry below is a placeholder

    friend bool operator==(const PackageFacts&, const PackageFacts&) = default;
};

// The file-system access of a scan.
class Disk {
  public:
    virtual ~Disk() = default;
    // The names of the folder's entries, "." and ".." left out.
    virtual std::expected<std::vector<std::string>, std::error_code> list(
        const std::filesystem::path& dir) = 0;
    // The entry itself, never the target of a final link.
    virtual std::expected<struct stat, std::error_code> stat(const std::filesystem::path& path) = 0;
    // The whole file; an error when it holds more than `limit` bytes.
    virtual std::expected<Bytes, std::error_code> read(const std::filesystem::path& path,
                                                       std::uint64_t limit) = 0;
    // The facts of a bundle folder; never fails.
    virtual PackageFacts package(const std::filesystem::path& dir, const struct stat& meta,
                                 cloud::CloudFiles& cloud) = 0;
};

class SystemDisk final : public Disk {
  public:
    std::expected<std::vector<std::string>, std::error_code> list(
        const std::filesystem::path& dir) override;
    std::expected<struct stat, std::error_code> stat(const std::filesystem::path& path) override;
    std::expected<Bytes, std::error_code> read(const std::filesystem::path& path,
                                               std::uint64_t limit) override;
    PackageFacts package(const std::filesystem::path& dir, const struct stat& meta,
                         cloud::CloudFiles& cloud) override;
};

// Milliseconds since the epoch of a modification time: negative before
// 1970, held at the largest value.
std::int64_t mtime_ms(const struct stat& meta);

// True: the scan passes over the name.
using Filter = std::shared_ptr<const std::function<bool(std::string_view)>>;

struct NotExamined {};
using Meta = std::variant<NotExamined, std::error_code, struct stat>;

struct Read {
    std::string name;
    Meta meta;
    std::optional<PackageFacts> package;  // a folder recognised as a bundle
    std::optional<Bytes> stub;            // a placeholder's contents, when read
};

struct Listed {
    std::vector<std::string> names;
};
struct Unlisted {};
struct Examined {
    Read read;
};
using Message = std::variant<Listed, Unlisted, Examined>;

struct Listing {
    std::vector<Read> reads;
    std::vector<std::string> timed_out;
    bool unlisted = false;   // the listing did not come in time, or no thread started
    bool cancelled = false;  // the cancel flag was seen while waiting
    bool failed = false;     // the folder itself could not be listed
};

// One receiver, any number of senders; never full. A send fails once the
// receiving end is gone. A send wakes nobody: the receiver looks at least
// every 100 ms and is woken when the last sender is gone (or later, when
// that sender left with `leave`).
class Inbox;

class Outbox {
  public:
    explicit Outbox(std::shared_ptr<Inbox> inbox);
    Outbox(const Outbox& other);
    // Takes the other's place as a sender; the other holds none.
    Outbox(Outbox&& other) noexcept : inbox_(std::move(other.inbox_)) {}
    Outbox& operator=(const Outbox&) = delete;
    ~Outbox();
    bool send(Message message) const;
    // Lets go of this end without waking the receiver. Gives the inbox when
    // the receiver sleeps on it and is to be woken later with `wake`.
    std::shared_ptr<Inbox> leave();

  private:
    std::shared_ptr<Inbox> inbox_;
};

class Receiver {
  public:
    explicit Receiver(std::shared_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver();
    Inbox& inbox() const { return *inbox_; }

  private:
    std::shared_ptr<Inbox> inbox_;
};

void wake(Inbox& inbox);

// With a clock, each message notes when it arrived.
std::pair<Outbox, Receiver> channel(std::shared_ptr<lanes::Clock> clock = nullptr);

// The reader threads of one scan. Folders are handed to the crew ahead of
// their turn and one thread reads them one after the other, in the order
// given, so it is never idle while the scan looks at what came before and
// the scan rarely has to wait. A thread that was given up is never waited
// for: the folders queued behind it go to a fresh crew with a thread of its
// own. The waiting threads end with the crew.
class Crew {
  public:
    struct State;
    Crew();
    ~Crew();
    Crew(const Crew&) = delete;
    Crew& operator=(const Crew&) = delete;
    const std::shared_ptr<State>& state() const { return state_; }
    // Closes the current crew and moves the folders nobody took yet to a
    // new one, which has no thread yet.
    void renew();

  private:
    std::shared_ptr<State> state_;
};

// A folder handed to the reader threads, not yet waited for.
struct Pending {
    std::filesystem::path dir;
    std::optional<std::vector<std::string>> names;
    Filter filter;
    std::optional<Receiver> in;  // none when no thread could take it
};

struct Reader {
    std::shared_ptr<Disk> disk;
    std::shared_ptr<cloud::CloudFiles> cloud;
    std::shared_ptr<std::atomic<bool>> cancel;
    std::shared_ptr<lanes::Clock> clock;
    std::uint64_t list_wait_ms = 30'000;
    std::uint64_t entry_wait_ms = 15'000;

    // Reads one folder: lists it unless `names` are given, then examines each
    // name on reader threads (at most three for the folder).
    Listing list_folder(const std::filesystem::path& dir,
                        const std::optional<std::vector<std::string>>& names,
                        const Filter& filter, Crew* crew = nullptr) const;

    // The same in two halves: `begin` hands the folder to the crew's thread
    // (or a thread of its own without a crew) and returns at once; `finish`
    // waits for it. A crew's folders are finished in the order they began.
    Pending begin(const std::filesystem::path& dir,
                  const std::optional<std::vector<std::string>>& names, const Filter& filter,
                  Crew* crew) const;
    Listing finish(Pending pending, Crew* crew) const;
};

// Starts one detached reader thread; false when the system refused one.
bool spawn(const Reader& reader, const std::filesystem::path& dir,
           std::optional<std::vector<std::string>> names, Filter filter, Outbox out);

struct TimedOut {};
struct Cancelled {};
struct Disconnected {};
using Waited = std::variant<Message, TimedOut, Cancelled, Disconnected>;

// Waits at most `limit_ms` on `clock` for the next message, looking at the
// cancel flag at least every 100 ms.
Waited wait(const std::atomic<bool>& cancel, const Receiver& in, std::uint64_t limit_ms,
            lanes::Clock& clock);

// A name of at least 9 bytes that begins with "." and ends with ".icloud".
bool stub_shaped(std::string_view name);

}  // namespace ridez_desktop::icloud::scan::read
