/*
 * Sends HTTP requests through libcurl and hands the answer's body out piece by piece. create()
 * builds two configured clients, one for ordinary calls and one for long transfers; send() picks
 * one, starts a Transfer on a copy of its template handle, runs it until the head is in and then
 * moves it into the response's body. A transfer advances only while a caller waits in send() or
 * chunk(): pump() runs libcurl there, and the callbacks fill the headers and the piece queue. A
 * stop request from another thread wakes the poll, and the waiting thread then gives up.
 */
#include "net/system_transport.hpp"

#include <curl/curl.h>

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

#include "crash.hpp"

namespace ridez_desktop::net {

namespace {

constexpr const char* kUserAgent = "kovra-drive-desktop/0.1.10";
constexpr long kConnectTimeoutMs = 10'000;
constexpr long kTotalTimeoutMs = 60'000;                 // ordinary calls, body included
constexpr auto kIdleTimeout = std::chrono::seconds(60);  // long transfers: each wait for data
// Upper bound of one wait in pump(). Silence does not end a poll by itself, so this is how often
// the idle limit is looked at; a stalled transfer ends after roughly 60 to 61 seconds.
constexpr int kPollSliceMs = 1'000;
constexpr long kFileReceiveBuffer = 512 * 1024;
// File bodies leave in pieces this large: with libcurl's 64 KiB default an
// 8 MiB part costs 128 rounds of copy, send and poll instead of 32.
constexpr long kFileSendBuffer = 256 * 1024;
// Body bytes held for the reader at most (one piece more may arrive): past
// it the transfer pauses until the reader catches up, since one pump of a
// fast connection can otherwise read many pieces ahead.
constexpr std::size_t kMaxQueued = 1 << 20;

using SteadyClock = std::chrono::steady_clock;

// RFC 9110 token characters (method and header names).
bool token_char(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 'a' (0x61), while '@' and
    // '[' land on '`' and '{', just outside the range.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

bool token(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s) {
        if (!token_char(c)) return false;
    }
    return true;
}

// Checks values to be sent. A CR or LF would end the header line early and start another, and a
// NUL would cut the C string given to libcurl; bytes from 0x80 up are let through, unlike in
// visible_or_tab().
bool header_value_ok(std::string_view v) {
    for (unsigned char c : v) {
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

bool visible_or_tab(std::string_view v) {
    for (unsigned char c : v) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
    return lower_ascii(a) == lower_ascii(b);
}

std::string_view trim_ows(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
    void operator()(char* p) const { curl_free(p); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

}  // namespace

void install_crypto() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One configured client: a template handle that each transfer copies, and the
// connection, DNS and TLS-session caches that its transfers share.
struct SystemTransport::Client {
    CURL* model = nullptr;
    CURLSH* share = nullptr;
    bool idle_limit = false;  // long transfers: no total time-out, only an idle one
    std::mutex model_lock;    // a handle is never used by two threads at once
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    ~Client() {
        // The template goes first, because curl_share_cleanup refuses a share that a handle still
        // uses.
        if (model) curl_easy_cleanup(model);
        if (share) curl_share_cleanup(share);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Client*>(self)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Client*>(self)->locks[data].unlock();
    }

    static std::expected<std::unique_ptr<Client>, std::string> build(bool long_transfer,
                                                                     const std::string& test_ca) {
        auto client = std::make_unique<Client>();
        client->idle_limit = long_transfer;
        client->share = curl_share_init();
        if (!client->share) return std::unexpected(std::string("could not create a share handle"));
        CURLSHcode sc = CURLSHE_OK;
        // Keeps the first error and skips the remaining options, so one check after the list is
        // enough. The set() helpers below and in start() work the same way.
        auto share_set = [&](CURLSHoption opt, auto value) {
            if (sc == CURLSHE_OK) sc = curl_share_setopt(client->share, opt, value);
        };
        share_set(CURLSHOPT_LOCKFUNC, &Client::lock);
        share_set(CURLSHOPT_UNLOCKFUNC, &Client::unlock);
        // libcurl keeps this raw pointer for the lock callbacks; the client sits on the heap, so
        // its address stays the same when the unique_ptr moves.
        share_set(CURLSHOPT_USERDATA, static_cast<void*>(client.get()));
        share_set(CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        share_set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        share_set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        if (sc != CURLSHE_OK) return std::unexpected(std::string(curl_share_strerror(sc)));

        client->model = curl_easy_init();
        if (!client->model) return std::unexpected(std::string("could not create an easy handle"));
        CURLcode rc = CURLE_OK;
        auto set = [&](CURLoption opt, auto value) {
            if (rc == CURLE_OK) rc = curl_easy_setopt(client->model, opt, value);
        };
        set(CURLOPT_SHARE, client->share);
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_FOLLOWLOCATION, 0L);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_USERAGENT, kUserAgent);
        set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        // The default directory of the system's store stays in use beside it.
        if (!test_ca.empty()) set(CURLOPT_CAINFO, test_ca.c_str());
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // Long transfers get no such limit: a large file or an open event stream may run past 60
        // seconds, and pump() watches for silence instead.
        if (!long_transfer) set(CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
        if (rc != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(rc)));
        return client;
    }
};

namespace {

// One transfer in flight, driven by the thread that reads it. Owned first by
// `send` and then by the response's body.
class Transfer {
  public:
    Transfer(bool idle_limit, std::stop_token stop) : idle_limit_(idle_limit), stop_(stop) {}

    ~Transfer() {
        wake_.reset();  // no wake-up may touch the multi handle once it goes
        // The easy handle has to leave the multi handle before either is cleaned up. The header
        // list, URL and body go after it, since libcurl reads them through pointers while the
        // handle lives.
        if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
        if (header_list_) curl_slist_free_all(header_list_);
    }

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Checks the request, sets up the handles and registers the transfer; nothing is sent until
    // pump() runs. After false the object is only fit to be destroyed, and the destructor copes
    // with whatever part was set up.
    bool start(SystemTransport::Client& client, HttpRequest& request);

    // Runs the transfer until the response head is in.
    bool await_head() {
        // pump() also returns true when the transfer ended without an error, so the head is
        // checked again.
        return pump([this] { return head_done_; }) && head_done_;
    }

    // Queued pieces come first, then the failure or the end. Only an empty queue resumes a paused
    // transfer or drives the network.
    NetResult<std::optional<Bytes>> next_chunk() {
        // The flag is cleared before the call because curl_easy_pause can run on_write at once,
        // which may set it again.
        if (pieces_.empty() && paused_) {
            paused_ = false;  // delivers the held piece, if any, at once
            if (curl_easy_pause(easy_, CURLPAUSE_CONT) != CURLE_OK)
                return std::unexpected(NetError::Failed);
        }
        if (pieces_.empty() && !done_) {
            if (!pump([this] { return !pieces_.empty(); }))
                return std::unexpected(NetError::Failed);
        }
        if (!pieces_.empty()) {
            Bytes piece = std::move(pieces_.front());
            pieces_.pop_front();
            queued_ -= piece.size();
            return std::optional<Bytes>(std::move(piece));
        }
        if (result_ != CURLE_OK) return std::unexpected(NetError::Failed);
        return std::optional<Bytes>{};
    }

    std::uint16_t status() const { return status_; }
    Headers take_headers() { return std::move(headers_); }

  private:
    template <class Ready>
    bool pump(Ready ready);

    static size_t on_header(char* data, size_t size, size_t count, void* self);
    static size_t on_write(char* data, size_t size, size_t count, void* self);
    static int on_progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                           curl_off_t ulnow);

    bool idle_limit_;
    std::stop_token stop_;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* header_list_ = nullptr;
    // libcurl uses the URL, the body bytes and the header list in place, without a copy, so they
    // stay here as long as easy_ does.
    std::unique_ptr<CURLU, CurlUrlDeleter> url_;
    SecretBytes body_;
    SharedBody shared_body_;
    std::optional<std::stop_callback<std::function<void()>>> wake_;

    Headers headers_;
    bool head_done_ = false;
    std::uint16_t status_ = 0;
    std::deque<Bytes> pieces_;
    std::size_t queued_ = 0;  // bytes in `pieces_`
    bool paused_ = false;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
    curl_off_t seen_down_ = 0;
    curl_off_t seen_up_ = 0;
    SteadyClock::time_point last_activity_ = SteadyClock::now();
};

}  // namespace

// Splits one raw line into a lower-case name and a trimmed value: "ETag: abc " with its line end
// gives "etag" and "abc". A field that fails the checks is dropped and the response goes on
// without it; "X-A:" is kept with an empty value.
std::optional<std::pair<std::string, std::string>> header_field(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == ' ' || line.front() == '\t')
        return std::nullopt;  // obsolete folding: dropped
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trim_ows(line.substr(colon + 1));
    if (!token(name) || !visible_or_tab(value)) return std::nullopt;
    return std::pair{lower_ascii(name), std::string(value)};
}

namespace {

size_t Transfer::on_header(char* data, size_t size, size_t count, void* self_) {
    auto* self = static_cast<Transfer*>(self_);
    const size_t n = size * count;
    self->last_activity_ = SteadyClock::now();
    // By then send() may have moved the headers out, so later fields are skipped.
    if (self->head_done_) return n;  // trailers
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {  // a new head (after an interim 1xx answer)
        self->headers_.clear();
        return n;
    }
    if (trim_ows(line).empty()) {
        long code = 0;
        curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
        // An interim answer ends with an empty line too. For 103 followed by 200, the first empty
        // line leaves head_done_ false, the next status line clears the 103 headers, and the
        // second empty line finishes the head.
        if (code >= 200) {
            self->head_done_ = true;
            self->status_ = static_cast<std::uint16_t>(code > 0xffff ? 0xffff : code);
        }
        return n;
    }
    if (auto field = header_field(line)) self->headers_.push_back(std::move(*field));
    return n;
}

size_t Transfer::on_write(char* data, size_t size, size_t count, void* self_) {
    auto* self = static_cast<Transfer*>(self_);
    const size_t n = size * count;
    self->last_activity_ = SteadyClock::now();
    if (n == 0) return n;
    // With pieces of 16 KiB, the 64th brings the queue to 1,048,576 bytes and the 65th is refused;
    // libcurl keeps a refused piece and delivers it again once next_chunk() lifts the pause.
    if (self->queued_ >= kMaxQueued) {
        self->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    self->pieces_.emplace_back(data, data + n);
    self->queued_ += n;
    return n;
}

// Runs because start() turns CURLOPT_NOPROGRESS off. Sent bytes count as activity only here, as
// the other callbacks see received data alone; libcurl also calls it when nothing moved, hence the
// comparison with the last counts.
int Transfer::on_progress(void* self_, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* self = static_cast<Transfer*>(self_);
    if (self->stop_.stop_requested()) return 1;  // aborts the transfer
    if (dlnow != self->seen_down_ || ulnow != self->seen_up_) {
        self->seen_down_ = dlnow;
        self->seen_up_ = ulnow;
        self->last_activity_ = SteadyClock::now();
    }
    return 0;
}

bool Transfer::start(SystemTransport::Client& client, HttpRequest& request) {
    if (!token(request.method)) return false;
    for (const auto& [name, value] : request.headers) {
        if (!token(name) || !header_value_ok(value)) return false;
    }

    url_.reset(curl_url());
    if (!url_) return false;
    if (curl_url_set(url_.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) return false;
    char* raw = nullptr;
    if (curl_url_get(url_.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return false;
    const std::string scheme = lower_ascii(CurlText(raw).get());
    // Plain HTTP is accepted for a loopback host only. The transfer gets this same parsed URL and
    // follows no redirects, so the host checked is the one requested.
    if (scheme == "http") {
        if (curl_url_get(url_.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return false;
        if (!loopback_host(CurlText(raw).get())) return false;
    } else if (scheme != "https") {
        return false;
    }

    {
        // The template is copied under the lock, and the copy belongs to this transfer alone. It
        // does not inherit the share, which is why that option is set again below.
        std::lock_guard lock(client.model_lock);
        easy_ = curl_easy_duphandle(client.model);
    }
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) return false;

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy_, opt, value);
    };
    set(CURLOPT_SHARE, client.share);
    set(CURLOPT_CURLU, url_.get());
    if (request.timeout_ms) set(CURLOPT_TIMEOUT_MS, static_cast<long>(*request.timeout_ms));
    if (request.fresh_connection) set(CURLOPT_FRESH_CONNECT, 1L);
    // PUT and POST count as having a body even when it is empty, so they go out with a length of
    // 0.
    const bool has_body = !request.body.empty() || request.shared_body || request.method == "PUT" ||
                          request.method == "POST";
    // File bodies arrive in large pieces: fewer callbacks, pieces and wake-ups
    // per byte than with the small default. The answer to a file body sent is
    // a few bytes, and a large buffer for it would only hold memory.
    if (request.kind == kFileTransfer && !has_body) set(CURLOPT_BUFFERSIZE, kFileReceiveBuffer);
    if (has_body) {
        // Moved into the transfer because the request dies when send() returns, and an early
        // answer can come while the body is still going out.
        body_ = std::move(request.body);
        shared_body_ = std::move(request.shared_body);
        const ByteView sent = shared_body_ ? shared_body_.bytes : ByteView(body_);
        // A null pointer would make libcurl ask its read callback for the data, so an empty body
        // is passed as an empty string.
        static const char kEmpty[] = "";
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(sent.size()));
        set(CURLOPT_POSTFIELDS, sent.empty() ? kEmpty : reinterpret_cast<const char*>(sent.data()));
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (request.kind == kFileTransfer) set(CURLOPT_UPLOAD_BUFFERSIZE, kFileSendBuffer);
    } else if (request.method == "GET") {
        set(CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        set(CURLOPT_NOBODY, 1L);
    } else {
        set(CURLOPT_HTTPGET, 1L);
        set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    bool has_type = false;
    bool has_expect = false;
    for (const auto& [name, value] : request.headers) {
        has_type = has_type || equals_ascii_ci(name, "content-type");
        has_expect = has_expect || equals_ascii_ci(name, "expect");
        // "Name;" is libcurl's way of sending a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        auto* next = curl_slist_append(header_list_, line.c_str());
        if (!next) return false;
        header_list_ = next;
    }
    // libcurl would add a form content type and "Expect: 100-continue" on its own.
    for (const char* removal :
         {has_type || !has_body ? nullptr : "Content-Type:", has_expect ? nullptr : "Expect:"}) {
        if (!removal) continue;
        auto* next = curl_slist_append(header_list_, removal);
        if (!next) return false;
        header_list_ = next;
    }
    set(CURLOPT_HTTPHEADER, header_list_);

    set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(this));
    set(CURLOPT_WRITEFUNCTION, &Transfer::on_write);
    set(CURLOPT_WRITEDATA, static_cast<void*>(this));
    set(CURLOPT_XFERINFOFUNCTION, &Transfer::on_progress);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(this));
    set(CURLOPT_NOPROGRESS, 0L);
    if (rc != CURLE_OK) return false;

    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return false;
    CURLM* multi = multi_;
    // Runs on the thread that requests the stop, or right here if that already happened.
    // curl_multi_wakeup may be called from another thread; pump() then sees the request and
    // returns.
    wake_.emplace(stop_, [multi] { curl_multi_wakeup(multi); });
    last_activity_ = SteadyClock::now();
    return true;
}

// Drives the transfer until ready() holds or the transfer ends; false means a stop, an idle
// time-out or a failure with nothing left to read.
template <class Ready>
bool Transfer::pump(Ready ready) {
    last_activity_ = SteadyClock::now();  // time spent by the reader between pieces is not idle
    while (!ready() && !done_) {
        if (stop_.stop_requested()) return false;
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) return false;
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
                done_ = true;
                result_ = msg->data.result;
            }
        }
        // Checked again before the poll, or a piece that just arrived would wait for further
        // network activity.
        if (ready() || done_) break;
        if (idle_limit_ && SteadyClock::now() - last_activity_ > kIdleTimeout) return false;
        if (curl_multi_poll(multi_, nullptr, 0, kPollSliceMs, nullptr) != CURLM_OK) return false;
    }
    // A failure after some pieces is held back: the reader gets those pieces first, and
    // next_chunk() reports the failure once the queue is empty. With nothing queued it is reported
    // at once, so send() fails even if the head had come.
    if (done_ && result_ != CURLE_OK && pieces_.empty()) return false;
    return true;
}

class SystemBody final : public Body {
  public:
    explicit SystemBody(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
    NetResult<std::optional<Bytes>> chunk() override {
        // After the end the transfer is gone and further calls keep reporting the end. The same
        // holds after a failure, so a caller has to stop at the first error.
        if (!transfer_) return std::optional<Bytes>{};
        auto piece = transfer_->next_chunk();
        if (!piece || !*piece) transfer_.reset();  // the end, or a failure: let the handles go
        return piece;
    }

  private:
    std::unique_ptr<Transfer> transfer_;
};

}  // namespace

SystemTransport::~SystemTransport() = default;

std::expected<std::shared_ptr<SystemTransport>, std::string> SystemTransport::create(
    const std::string& test_ca) {
    install_crypto();
    std::shared_ptr<SystemTransport> transport(new SystemTransport());
    auto ordinary = Client::build(false, test_ca);
    if (!ordinary) return std::unexpected(ordinary.error());
    auto long_transfer = Client::build(true, test_ca);
    if (!long_transfer) return std::unexpected(long_transfer.error());
    transport->ordinary_ = std::move(*ordinary);
    transport->long_transfer_ = std::move(*long_transfer);
    return transport;
}

NetResult<HttpResponse> SystemTransport::send(HttpRequest request, std::stop_token stop) {
    Client& client = request.kind == kApiCall ? *ordinary_ : *long_transfer_;
    auto transfer = std::make_unique<Transfer>(client.idle_limit, stop);
    kovra_ridez_core::crash::point("request");
    if (!transfer->start(client, request)) return std::unexpected(NetError::Failed);
    if (!transfer->await_head()) return std::unexpected(NetError::Failed);
    kovra_ridez_core::crash::point("answer");
    HttpResponse response;
    // Status and headers are taken out before the transfer moves into the body, which from then on
    // owns the handles.
    response.status = transfer->status();
    response.headers = transfer->take_headers();
    response.body = std::make_unique<SystemBody>(std::move(transfer));
    return response;
}

}  // namespace ridez_desktop::net
