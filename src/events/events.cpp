/*
 * Keeps one event stream open and turns its bytes into typed events on a channel. Body pieces go
 * through LineReader to whole lines, through SseParser to blocks, and through read_event() to a
 * RidezEvent. The outcome of each connection then sets the wait before the next. Parser and reader
 * live for one connection, while the base delay and the failure count live in run() and carry
 * over. Events that cannot be read are dropped without ending the stream.
 */
#include "events/events.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <nlohmann/json.hpp>

#include "api/ridez_api.hpp"
#include "b64/b64.hpp"
#include "changes/text.hpp"
#include "json/strict.hpp"
#include "random.hpp"

namespace ridez_desktop::events {

namespace core = kovra_ridez_core;

namespace {

// The base delay holds until the server sends a "retry" field, which is clamped between the two
// limits below. A "retry: 0" therefore becomes 1000 ms, and after jitter the wait is still at
// least 750 ms.
constexpr std::uint64_t initial_base_ms = 5000;
constexpr std::uint64_t min_base_ms = 1000;
constexpr std::uint64_t max_delay_ms = 300'000;
// A refusal's Retry-After is honoured up to an hour, as for ordinary requests.
constexpr std::uint64_t max_retry_after_ms = 3'600'000;

// Sealed notices come in four padded sizes.
constexpr std::size_t notice_text_limit = 2893;
// Sizes after decoding. The largest just fits the text limit: 2169 / 3 × 4 = 2892 characters, and
// 2893 is refused.
constexpr std::size_t notice_sizes[] = {1401, 1657, 1913, 2169};

std::optional<std::uint64_t> read_seq(const json::Value& v, std::string_view key) {
    auto fields = json::Fields::of(v, "event");
    if (!fields) return std::nullopt;
    auto n = fields->u64(key);
    if (!n) return std::nullopt;
    return *n;
}

// Yields nothing for an unknown name, for text that is not JSON and for a missing or malformed
// field. A block without an "event" line has an empty name, matches none of these and is dropped
// too.
std::optional<RidezEvent> read_event(std::string_view name, std::string_view text) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    // Shared by the events that carry only a sequence number; `make` wraps the number in the right
    // type.
    auto seq = [&](auto make) -> std::optional<RidezEvent> {
        auto n = read_seq(*value, "seq");
        if (!n) return std::nullopt;
        return RidezEvent{make(*n)};
    };
    if (name == "change") {
        auto last = read_seq(*value, "last");
        if (!last) return std::nullopt;
        return RidezEvent{RidezEvent::Change{*last}};
    }
    if (name == "devices") return seq([](std::uint64_t n) { return RidezEvent::Devices{n}; });
    if (name == "shares") return seq([](std::uint64_t n) { return RidezEvent::Shares{n}; });
    if (name == "family") return seq([](std::uint64_t n) { return RidezEvent::Family{n}; });
    if (name == "favorites") return seq([](std::uint64_t n) { return RidezEvent::Favorites{n}; });
    if (name == "share") {
        auto fields = json::Fields::of(*value, "share event");
        if (!fields) return std::nullopt;
        auto share = fields->text("share");
        auto last = fields->u64("last");
        if (!share || !last) return std::nullopt;
        auto id = b64::id(*share);
        if (!id) return std::nullopt;
        return RidezEvent{RidezEvent::Share{*id, *last}};
    }
    if (name == "notice") {
        auto fields = json::Fields::of(*value, "notice event");
        if (!fields) return std::nullopt;
        auto b = fields->text("b");
        // The length is tested before decoding, so oversized text is never decoded.
        if (!b || b->size() >= notice_text_limit) return std::nullopt;
        auto sealed = b64::decode(*b);
        if (!sealed || std::find(std::begin(notice_sizes), std::end(notice_sizes),
                                 sealed->size()) == std::end(notice_sizes))
            return std::nullopt;
        // The outer result fails when the field does not read; an absent field is fine and leaves
        // `posted` empty. A share that is present but is not an id drops the whole notice instead
        // of passing it on without its share.
        auto share = fields->optional_text("s");
        if (!share) return std::nullopt;
        std::optional<core::Id> posted;
        if (*share) {
            posted = b64::id(**share);
            if (!posted) return std::nullopt;
        }
        return RidezEvent{RidezEvent::Notice{std::move(*sealed), posted}};
    }
    return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
    if (core::changes::text::valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + 8);
    // Moves on by `d.len` for good and bad input alike, so decode() must report at least one byte
    // even on failure or the loop would not end. The bytes 'a', 0xFF, 'b' become five: 'a', the
    // three-byte replacement, 'b'.
    for (std::size_t i = 0; i < bytes.size();) {
        auto d = core::changes::text::decode(bytes, i);
        if (d.ok)
            out.append(bytes.substr(i, d.len));
        else
            out.append("\xEF\xBF\xBD");
        i += d.len;
    }
    return out;
}

// d less a random part of at most a quarter of it; without randomness, the
// whole of d (the longer wait is the safe side).
std::uint64_t less_a_quarter(std::uint64_t d) {
    std::array<std::uint8_t, 8> r{};
    if (!core::random::fill(r)) return d;
    // The + 1 keeps the divisor above zero for small `d` and makes the full quarter reachable. For
    // 10,000 the remainder is 0 to 2500, so the result lies between 7500 and 10,000.
    return d - core::get_u64(r.data()) % (d / 4 + 1);
}

}  // namespace

// ---- parsing -----------------------------------------------------------------

Fed SseParser::feed(std::string_view line) {
    // LineReader cuts at line feeds only, so a CRLF ending leaves a carriage return here. Without
    // this step a blank CRLF line would not count as empty and no event would be dispatched.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return dispatch();
    if (line.front() == ':') return {};  // a comment, such as a keep-alive

    // A line without a colon is a field name with an empty value. Only one space after the colon
    // is dropped, so a value may itself begin with a space.
    std::string_view name = line, value;
    if (auto colon = line.find(':'); colon != std::string_view::npos) {
        name = line.substr(0, colon);
        value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (name == "data") {
        // Counts the line feed that will join this line to the previous one: lines of 3 and 4
        // bytes make 3, then 3 + 1 + 4 = 8. After an overflow, further data lines are refused
        // until the block is dispatched.
        const std::size_t joined = data_size_ + (data.empty() ? 0 : 1) + value.size();
        if (overflowed_ || joined > max_data) {
            overflowed_ = true;
            return {};
        }
        data_size_ = joined;
        data.emplace_back(value);
    } else if (name == "event") {
        event = value;
    } else if (name == "retry") {
        // Without this test an empty value would pass the digit loop and yield a delay of 0.
        if (value.empty()) return {};
        std::uint64_t ms = 0;
        for (char c : value) {
            if (c < '0' || c > '9') return {};
            std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
            // Tests before multiplying, so `ms * 10 + digit` cannot wrap. At 1844674407370955161 a
            // digit 5 still fits, giving UINT64_MAX, and a 6 is refused.
            if (ms > (UINT64_MAX - digit) / 10) return {};
            ms = ms * 10 + digit;
        }
        // Given out at once, without waiting for the blank line; the event being collected is
        // untouched.
        return Retry{ms};
    }
    return {};
}

// Takes the block's state and resets it before the first return, so an empty or overflowed block
// leaves nothing behind for the next one. An event name without data is discarded here as well.
Fed SseParser::dispatch() {
    std::string name = std::move(event);
    std::vector<std::string> lines = std::move(data);
    const bool overflowed = overflowed_;
    event.clear();
    data.clear();
    data_size_ = 0;
    overflowed_ = false;
    if (lines.empty() || overflowed) return {};
    std::string text = std::move(lines.front());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        text.push_back('\n');
        text.append(lines[i]);
    }
    if (auto ev = read_event(name, text)) return std::move(*ev);
    return {};
}

// The unfinished tail waits in `buffer_` for the next piece. With "da" and then "ta: 1\n\n", the
// first call yields nothing and the second yields "data: 1" and an empty line.
bool LineReader::push(ByteView piece, std::vector<std::string>& lines) {
    const char* p = reinterpret_cast<const char*>(piece.data());
    std::size_t left = piece.size();
    while (left > 0) {
        const void* lf = std::memchr(p, '\n', left);
        std::size_t take = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - p) : left;
        if (buffer_.size() + take > max_line) return false;
        buffer_.append(p, take);
        if (!lf) break;
        // Decoding waits for the whole line, so a multi-byte character split between two pieces is
        // not replaced.
        lines.push_back(lossy_utf8(buffer_));
        buffer_.clear();
        p += take + 1;
        left -= take + 1;
    }
    return true;
}

// ---- delays --------------------------------------------------------------------

std::uint64_t backoff(std::uint64_t base_ms, std::uint64_t failures) {
    // The cap keeps the shift valid however long the failures go on, and the next line keeps a
    // large base from wrapping. With a base of 5000, one failure gives 10,000 ms; six give
    // 320,000, cut to 300,000, before the random part comes off.
    unsigned shift = static_cast<unsigned>(std::min<std::uint64_t>(failures, 12));
    std::uint64_t d = base_ms > (UINT64_MAX >> shift) ? UINT64_MAX : base_ms << shift;
    return less_a_quarter(std::min(d, max_delay_ms));
}

std::uint64_t jittered(std::uint64_t ms) {
    return less_a_quarter(ms);
}

// ---- the stream task -----------------------------------------------------------

namespace {

// How one attempt ended, which decides the wait in run(). NoAnswer also covers an accepted stream
// that breaks or exceeds a size limit; it lengthens the back-off, while Ended resets it.
struct NoAnswer {};
struct Refusal {
    std::uint16_t status;
    std::optional<std::uint32_t> retry_after_s;
};
struct Ended {};
using Outcome = std::variant<NoAnswer, Refusal, Ended>;

// Reads one accepted stream until it ends or fails.
Outcome read_stream(net::HttpResponse& response, lanes::Sender<RidezEvent>& events,
                    std::uint64_t& base_ms, std::stop_token stop) {
    if (!events.send(RidezEvent{RidezEvent::Connected{}}, stop)) return Ended{};
    SseParser parser;
    LineReader reader;
    std::vector<std::string> lines;
    for (;;) {
        auto piece = response.chunk();
        if (!piece) return NoAnswer{};
        // A line still unfinished, and an event still being collected, are dropped.
        if (!*piece) return Ended{};
        // push() only appends, so lines left from the last piece would be parsed twice.
        lines.clear();
        bool fits = reader.push(**piece, lines);
        // Lines before the one that grew too long are still read.
        for (const auto& line : lines) {
            Fed fed = parser.feed(line);
            if (auto* retry = std::get_if<Retry>(&fed)) {
                // Writes through to the variable in run(), so the new base also applies to later
                // connections. A "retry: 200" becomes 1000 and a "retry: 900000" becomes 300,000.
                base_ms = std::clamp(retry->ms, min_base_ms, max_delay_ms);
            } else if (auto* ev = std::get_if<RidezEvent>(&fed)) {
                // Refused only when the receiving end is gone (or on a stop).
                if (!events.send(std::move(*ev), stop)) return Ended{};
            }
            // One event's data is bounded like one line.
            if (parser.overflowed()) return NoAnswer{};
        }
        if (!fits) return NoAnswer{};
    }
}

}  // namespace

void run(std::shared_ptr<StreamApi> api, lanes::Sender<RidezEvent> events, std::stop_token stop) {
    lanes::Clock& clock = api->clock();
    std::uint64_t base_ms = initial_base_ms;
    std::uint64_t failures = 0;

    while (!stop.stop_requested() && !events.closed()) {
        Outcome outcome;
        auto opened = api->open_stream(stop);
        if (!opened) {
            if (opened.error() == OpenError::SessionGone)
                outcome = Refusal{401, std::nullopt};
            else
                outcome = NoAnswer{};
        } else if (opened->status != 200) {
            outcome = Refusal{opened->status, opened->retry_after_s()};
        } else {
            outcome = read_stream(*opened, events, base_ms, stop);
        }
        // A stop can make the attempt look like a failure, so it is tested before the outcome is
        // counted or reported.
        if (stop.stop_requested()) return;

        std::uint64_t delay;
        if (std::holds_alternative<NoAnswer>(outcome)) {
            // Counted before the delay is computed, so the first failure already waits twice the
            // base.
            ++failures;
            delay = backoff(base_ms, failures);
        } else if (auto* refusal = std::get_if<Refusal>(&outcome)) {
            ++failures;
            if (refusal->status == 401) {
                api->invalidate_assertion();
                if (failures >= 3) events.send(RidezEvent{RidezEvent::SessionGone{}}, stop);
            } else if (refusal->status == 403) {
                // The loop goes on after a 403, and each further one sends the event again while
                // the waits grow.
                events.send(RidezEvent{RidezEvent::Forbidden{}}, stop);
            }
            delay = backoff(base_ms, failures);
            if (refusal->retry_after_s) {
                // The `1000ull` widens the seconds to 64 bits before multiplying. A Retry-After of
                // 120 asks for 120,000 ms and wins over a back-off of 10,000; a shorter one never
                // cuts the back-off.
                std::uint64_t asked =
                    std::min<std::uint64_t>(*refusal->retry_after_s * 1000ull, max_retry_after_ms);
                delay = std::max(delay, asked);
            }
        } else {
            // A stream that ended normally reconnects after about one base delay: 3750 to 5000 ms
            // with the initial base.
            failures = 0;
            delay = jittered(base_ms);
        }
        // A refused send means the receiving end is gone: no need to sleep first.
        if (events.closed() || !clock.sleep(delay, stop)) return;
    }
}

namespace {

// Adapts the API client to the interface the loop uses and reduces its errors to the one
// distinction run() makes: a lost sign-in or something else.
class ApiStream final : public StreamApi {
  public:
    explicit ApiStream(std::shared_ptr<api::RidezApi> api) : api_(std::move(api)) {}

    std::expected<net::HttpResponse, OpenError> open_stream(std::stop_token stop) override {
        auto response = api_->open_stream(stop);
        if (response) return std::move(*response);
        if (response.error().is<api::ApiError::SessionGone>())
            return std::unexpected(OpenError::SessionGone);
        return std::unexpected(OpenError::Other);
    }
    void invalidate_assertion() override { api_->assertions().invalidate(); }
    lanes::Clock& clock() override { return api_->clock(); }

  private:
    std::shared_ptr<api::RidezApi> api_;
};

}  // namespace

void run(std::shared_ptr<api::RidezApi> api, lanes::Sender<RidezEvent> events,
         std::stop_token stop) {
    // Picks the overload above, since an ApiStream pointer converts to StreamApi but not to
    // RidezApi.
    run(std::make_shared<ApiStream>(std::move(api)), std::move(events), stop);
}

}  // namespace ridez_desktop::events
