/*
 * Runs the HTTP test server: it sets up the state and token signing key, registers the routes,
 * checks who sent a request and gives shared helpers for reading bodies and answering. Each
 * request first meets before(), which can refuse it or act out a planned fault. Account routes
 * then go by a bearer token, and signed routes pass through signed_route(), which verifies the
 * request, checks the device list, runs the handler and saves. A sign-in yields a session, the
 * session an assertion, and the assertion goes with each signed request. Handlers share `state_`
 * under its mutex, and streams and stalls wait on its condition variables. Call bind() before
 * run().
 */
#include "server.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "chain.hpp"
#include "devices.hpp"
#include "prim/base64.hpp"
#include "prim/ed25519.hpp"
#include "prim/hash.hpp"
#include "random.hpp"
#include "request.hpp"
#include "tree.hpp"

namespace ridez_testserver {

namespace core = kovra_ridez_core;
using json = nlohmann::json;

namespace {

// Token lifetimes are in seconds, like the "exp" claim; the clock window below is in milliseconds,
// like now_ms().
constexpr std::uint64_t assertion_life_s = 3600;
constexpr std::uint64_t step_up_life_s = 600;
// A request's time may lie five minutes to either side of the server's clock. verify() also
// derives from this how long it must remember a nonce.
constexpr std::uint64_t time_window_ms = 300000;
// The number of remembered nonces below which verify() does not bother to prune.
constexpr std::size_t nonce_prune_at = 4096;
// 10 GiB, for a new account whose plan has no offer with a usable "bytes" value.
constexpr std::uint64_t default_limit = 10ull << 30;
// Room for the largest small object (16 MiB sealed) with its framing; every
// JSON body the client sends is far smaller.
constexpr std::size_t max_body = 32u << 20;
// Deeper bodies are refused before anything recursive (dump) meets them.
constexpr std::size_t max_depth = 64;

// Borrows the characters without copying, so the string must outlive the view. A temporary lasts
// to the end of the full expression, which is enough for calls such as view(claims.dump()).
core::ByteView view(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// `n` counts random bytes, not characters; the text is about a third longer. Inside a handler the
// exception ends as the 500 of the exception handler set in routes().
std::string random_b64(std::size_t n) {
    Bytes b(n);
    if (!core::random::fill(b)) throw std::runtime_error("no randomness");
    return core::prim::base64url(b);
}

std::string random_uuid() {
    std::array<std::uint8_t, 16> b{};
    if (!core::random::fill(b)) throw std::runtime_error("no randomness");
    // Marks the UUID as version 4 in the high half of byte 6 and keeps the low half random: 0xab
    // becomes 0x4b.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
    // The top two bits of byte 8 must read 10, the standard variant: 0xff becomes 0xbf.
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
    // The 32 hex digits are cut into groups of 8, 4, 4, 4 and 12.
    const std::string hex = core::to_hex(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

// Returns nothing, so handlers can write `return error(...)`; functions with a bool result use the
// comma form `return error(...), false`.
void error(httplib::Response& res, int status, std::string_view code,
           std::optional<std::uint32_t> retry_after = std::nullopt) {
    // Overwrites whatever status and body were set before, which persist() relies on when saving
    // fails after the handler has answered.
    res.status = status;
    if (retry_after) res.set_header("Retry-After", std::to_string(*retry_after));
    res.set_content(json{{"error", code}}.dump(), "application/json");
}

// An absent member and one of another type both give nothing, while an empty string counts as
// given.
std::optional<std::string> text(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool valid_username(std::string_view u) {
    // The length test comes first, so `u[0]` exists when it is read. "bob_1" passes; "1bob", "Bob"
    // and "bo" do not.
    if (u.size() < 3 || u.size() > 32 || u[0] < 'a' || u[0] > 'z') return false;
    return std::all_of(u.begin(), u.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
}

std::size_t scalar_count(std::string_view s) {
    // Counts Unicode characters by skipping UTF-8 continuation bytes, whose top bits are 10. "é"
    // is the two bytes 0xC3 0xA9 and counts once, so password limits do not depend on the script
    // used.
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xc0) != 0x80; }));
}

// App session tokens are kept by their digest only.
std::string token_key(std::string_view token) {
    // The same digest is the key of `state_.sessions` and the "sid" claim of an assertion.
    // verify() looks the claim up as it stands, so both must be made here.
    return core::to_hex(core::prim::sha256(view(token)));
}

// Formats UTC, which the fixed "Z" promises: 0 gives "1970-01-01T00:00:00Z". gmtime_r fills a
// local struct, so worker threads do not share a buffer.
std::string rfc3339(std::uint64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Ends the connection once the answer is out: a refusal made before the body
// was read leaves that body in the connection, where it would be taken for
// the next request. The server keeps a connection open whatever the answer's
// "Connection" header says, but drops it when writing a body fails, so the
// body is written by a provider that gives up after its last byte.
void close_after(httplib::Response& res) {
    // The provider runs after this function has returned, so the text moves into shared storage
    // that the lambda keeps alive. Set the body before calling this, since it takes what is there.
    auto body = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    // Read before it is erased: the provider call sets the type again, and headers can hold one
    // name twice.
    const std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");
    res.set_header("Connection", "close");
    res.set_content_provider(
        body->size(), type,
        [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            sink.write(body->data() + offset, length);
            return false;
        });
}

// A body over `max_body` is refused before it is read, and so is one of
// unknown length.
bool refused_body(const httplib::Request& req, httplib::Response& res) {
    // Checked before the length, because a chunked request has no Content-Length and would read as
    // 0 bytes, well under the limit. It gets 411, a declared length over the limit 413; exactly
    // 33,554,432 bytes still pass.
    const bool chunked = req.has_header("Transfer-Encoding");
    if (!chunked && req.get_header_value<std::uint64_t>("Content-Length") <= max_body) return false;
    error(res, chunked ? 411 : 413, "body_too_large");
    // Must follow error(), whose body it turns into the one that ends the connection.
    close_after(res);
    return true;
}

// Notes whether any object of a JSON text names a key twice; the text's other
// faults are left to the reader of the body.
class RepeatedKeys : public nlohmann::json_sax<json> {
  public:
    // Set just before the parse is stopped for a repeated key, which tells that case from a parse
    // that ended on bad syntax or on depth.
    bool repeated = false;

    // Values play no part here; returning true lets the parser go on.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // Stopping here leaves `repeated` false, so excess depth is not reported as a repeated
        // key.
        if (open_.size() >= max_depth) return false;
        open_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        // insert() tells whether the name is new to the innermost open object. {"a":1,"a":2} stops
        // at the second "a"; {"a":{"a":1}} passes, because the inner object has its own set. A key
        // arrives only inside an object, so back() exists.
        if (open_.back().insert(k).second) return true;
        repeated = true;
        return false;
    }
    bool end_object() override {
        // Forgets the closed object's names, so the two objects in [{"a":1},{"a":2}] do not count
        // against each other.
        open_.pop_back();
        return true;
    }
    // Arrays have no names of their own and open no set; an object inside one still gets its own.
    bool start_array(std::size_t) override { return open_.size() < max_depth; }
    bool end_array() override { return true; }
    // Ends the parse without throwing, so a malformed text comes back as repeating nothing.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

  private:
    // One set of names per open object, the innermost last.
    std::vector<std::set<std::string>> open_;
};

bool repeats_a_key(std::string_view body) {
    // An empty body, as a GET usually has, is a syntax error to the parser and so passes.
    RepeatedKeys sax;
    (void)json::sax_parse(body.begin(), body.end(), &sax);
    return sax.repeated;
}

}  // namespace

// The caller must hold the state's lock. This only queues the event; the stream's provider in
// events() writes it out. An empty `account` reaches every open stream. `data` must be a single
// line, which dump() without indentation gives, since a line break would end the field early.
void State::publish(const std::string& account, const std::string& event, const std::string& data) {
    for (Subscriber* s : subscribers)
        if (account.empty() || s->account == account)
            s->queue.push_back("event: " + event + "\ndata: " + data + "\n\n");
    // All streams wait on one condition variable, so all are woken and each looks at its own
    // queue.
    events_cv.notify_all();
}

// Throws when the stored state cannot be loaded or no random seed can be had, so a Server that
// exists has its signer and its routes.
Server::Server(std::string mail_domain, std::optional<std::filesystem::path> state_dir) {
    state_.mail_domain = std::move(mail_domain);
    // Made before loading, because the store fills the upload desk along with the state. Without a
    // state directory the parts go to a scratch directory.
    uploads_ =
        std::make_unique<uploads::Desk>(state_dir ? *state_dir / "parts" : uploads::scratch_dir());
    if (state_dir) {
        store_.emplace(*state_dir);
        // load() and save() report trouble as text, with an empty string for success.
        if (const std::string why = store_->load(state_, *uploads_); !why.empty())
            throw std::runtime_error(why);
    }
    // Comes after loading, so a signer already in the state is kept. With a new key, tokens signed
    // earlier would fail in read_token().
    if (!state_.signer) {
        if (!core::random::fill(state_.signer_seed.span()))
            throw std::runtime_error("no randomness");
        state_.signer.emplace(core::manifest::SigningIdentity::from_seed(state_.signer_seed));
    }
    // Headers and body leave in separate writes; without this each answer
    // waits for the client's delayed acknowledgement.
    http_.set_tcp_nodelay(true);
    // Every open event stream holds a worker.
    http_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // The library's own limit matches the one refused_body() reads from the headers.
    http_.set_payload_max_length(max_body);
    // Registers handlers only; nothing is served before bind() and run().
    routes();
}

// Sets the plan for accounts made from now on; existing ones keep their quota. An unknown code
// answers false and leaves the plan as it was.
bool Server::new_accounts_plan(const std::string& code) {
    std::lock_guard lock(state_.mu);
    for (const auto& offer : families_.plans)
        if (offer.is_object() && offer.value("code", "") == code) {
            new_plan_ = code;
            return true;
        }
    return false;
}

Server::~Server() {
    // Wakes the waiting streams while the mutexes and condition variables they use still exist.
    stop();
}

// Port 0 lets the system choose. The result is the port in use, or -1 on failure, and it is kept
// with the host so that run() can bind the same address again.
int Server::bind(const std::string& host, int port) {
    host_ = host;
    if (port == 0)
        port_ = http_.bind_to_any_port(host);
    else
        port_ = http_.bind_to_port(host, port) ? port : -1;
    return port_;
}

// Blocks while serving. Going offline also makes the listening call return, so the loop waits,
// binds the same host and port again and serves on; clients find the server where it was.
bool Server::run() {
    for (;;) {
        const bool served = http_.listen_after_bind();
        // The loop ends here when listening stopped for another reason than an offline spell, or
        // when wait_online() answers false.
        if (!offline_ || !wait_online()) return served;
        if (!http_.bind_to_port(host_, port_)) return false;
    }
}

void Server::stop() {
    {
        // Setting the flag under the lock closes the gap between a stream testing its condition
        // and falling asleep; a notification in that gap would be missed. Each woken stream then
        // returns false and frees its worker.
        std::lock_guard lock(state_.mu);
        state_.stopping = true;
        state_.events_cv.notify_all();
    }
    {
        // The wait for going online has its own mutex and condition variable. The two locks are
        // taken one after the other, not nested.
        std::lock_guard lock(online_mu_);
        online_cv_.notify_all();
    }
    family_hold_.stop();
    // Comes last: the listening call waits for its workers before it returns, and a stream not yet
    // woken could hold one for up to 20 seconds.
    http_.stop();
}

// A token is the encoded claims, a dot and the encoded signature. The signature covers the encoded
// text, so checking it does not depend on writing the JSON the same way again.
std::string Server::make_token(const json& claims) {
    const std::string payload = core::prim::base64url(view(claims.dump()));
    return payload + "." + core::prim::base64url(state_.signer->sign(view(payload)));
}

// Vouches for the signature and the JSON form only. Audience, expiry and owner are for the caller
// to check, as verify() and step_up() do.
std::optional<json> Server::read_token(std::string_view token) {
    const auto dot = token.find('.');
    // Base64url has no dot, so the first one ends the claims. The length limit applies before any
    // decoding.
    if (dot == std::string_view::npos || token.size() > 4096) return std::nullopt;
    const auto sig = core::prim::from_base64url(token.substr(dot + 1));
    const auto payload = core::prim::from_base64url(token.substr(0, dot));
    // An Ed25519 signature is 64 bytes, and the length is settled before the verifier gets the
    // data.
    if (!sig || !payload || sig->size() != 64) return std::nullopt;
    // Checks the text as received, before the claims inside are parsed.
    if (!core::prim::ed25519_verify(state_.signer->public_key(), view(token.substr(0, dot)), *sig))
        return std::nullopt;
    return parse_object(
        std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()));
}

// The bearer token's account, or nothing; caller holds the lock.
Account* Server::bearer(const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with("Bearer ")) return nullptr;
    // "Bearer " is seven characters, and the rest is looked up by its digest, the form in which
    // sessions are kept.
    const auto it = state_.sessions.find(token_key(auth.substr(7)));
    if (it == state_.sessions.end()) return nullptr;
    // at() rather than find(): a session is expected to name an existing account, and one that
    // does not throws instead of passing for signed out.
    return &state_.accounts.at(it->second);
}

// Runs ahead of routing. Handled means `res` already holds the answer; Unhandled lets the request
// go on to its route, perhaps after a stall or with a marker header. Planned faults are looked up
// last, and they can match "/test/" paths too.
httplib::Server::HandlerResponse Server::before(const httplib::Request& req,
                                                httplib::Response& res) {
    constexpr auto Handled = httplib::Server::HandlerResponse::Handled;
    // The library would cut any answer to a Range request itself, whatever
    // its status; the object GET reads the header and answers ranges itself.
    const_cast<httplib::Request&>(req).ranges.clear();
    if (refused_body(req, res)) return Handled;
    if (cut_offline(res)) return Handled;
    // A web page can send a plain form or text POST to a loopback port, but
    // not a JSON one without asking first, and a browser always names the
    // page's origin.
    // Its body is never read, so the connection goes with the refusal.
    if (req.path.starts_with("/test/")) {
        // The order in the comma chain matters: error() writes the body, close_after() takes it
        // over, and Handled is the value returned.
        if (req.has_header("Origin"))
            return error(res, 403, "origin_refused"), close_after(res), Handled;
        // Parameters after a semicolon are cut off, so "application/json; charset=utf-8" is
        // accepted. Without a semicolon, find() gives npos and the whole value is compared.
        const std::string type = req.get_header_value("Content-Type");
        if (type.substr(0, type.find(';')) != "application/json")
            return error(res, 415, "json_only"), close_after(res), Handled;
    }
    // A copy, because the entry may be erased and the lock is given up before the fault is acted
    // out.
    std::optional<Fault> hit;
    {
        std::lock_guard lock(state_.mu);
        // The first match in list order decides, and later faults are not looked at for this
        // request.
        for (auto it = state_.faults.begin(); it != state_.faults.end(); ++it) {
            // Suffix match goes before prefix match when both are asked for; with neither, the
            // path must be equal. An empty method matches all methods.
            const bool matches = it->path_ends     ? req.path.ends_with(it->path)
                                 : it->path_starts ? req.path.starts_with(it->path)
                                                   : req.path == it->path;
            if (!matches || (!it->method.empty() && it->method != req.method)) continue;
            // Lets this many matching requests through before the fault strikes. With pass 2 and
            // count 1, the first two go on, the third is hit and the fault is gone.
            if (it->pass > 0) {
                --it->pass;
                break;
            }
            // Must precede the erase below, which invalidates `it`. Since the count is lowered
            // after the hit, a count of 0 still strikes once.
            hit = *it;
            if (--it->remaining <= 0) state_.faults.erase(it);
            break;
        }
    }
    if (!hit) return httplib::Server::HandlerResponse::Unhandled;
    if (hit->stall_ms) {
        // The wait gives the lock up while sleeping, so other requests, including the one that
        // releases this one, can run.
        std::unique_lock lock(state_.mu);
        // The request leaves when the number differs from the one it saw on arrival. A release
        // thus frees those already waiting, not later ones, and a spurious wakeup changes nothing.
        const auto generation = state_.release_generation;
        // "/test/stalled" reads this, so a test can wait until its request is really held before
        // it goes on.
        ++state_.stalled;
        state_.stall_cv.wait_for(lock, std::chrono::milliseconds(hit->stall_ms),
                                 [&] { return state_.release_generation != generation; });
        --state_.stalled;
    }
    // The request must still be carried out, so a cut or lost answer is only marked here;
    // signed_route() finds the header afterwards and acts on it. Cut is looked at first, so a
    // fault with both is cut.
    if (hit->cut) {
        res.set_header("X-Test-Cut", "1");
        return httplib::Server::HandlerResponse::Unhandled;
    }
    if (hit->lost) {
        res.set_header("X-Test-Lost", "1");
        return httplib::Server::HandlerResponse::Unhandled;
    }
    // Status 0 makes a fault that is a stall alone: after the wait the request is served as usual.
    if (hit->status == 0) return httplib::Server::HandlerResponse::Unhandled;
    res.status = hit->status;

    if (hit->retry_after_s) res.set_header("Retry-After", std::to_string(*hit->retry_after_s));
    if (hit->location) res.set_header("Location", *hit->location);
    // The first of three bodies given is used: a run of spaces, which is no JSON text at any
    // length, then a JSON object, then an error code. With none of them the answer has no body.
    if (hit->body_bytes)
        res.set_content(std::string(hit->body_bytes, ' '), "application/json");
    else if (hit->body)
        res.set_content(hit->body->dump(), "application/json");
    else if (!hit->code.empty())
        res.set_content(json{{"error", hit->code}}.dump(), "application/json");
    // The request's body was never read: the connection goes with the answer,
    // or its bytes would be taken for the next request.
    if (req.has_header("Transfer-Encoding") ||
        req.get_header_value<std::uint64_t>("Content-Length") > 0)
        close_after(res);
    return httplib::Server::HandlerResponse::Handled;
}

void Server::routes() {
    // The handlers capture `this`, so the Server must stay at its address while it serves.
    http_.set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return before(req, res); });
    // A client that waits for "100 Continue" sends no body when refused.
    http_.set_expect_100_continue_handler([](const httplib::Request& req, httplib::Response& res) {
        // Returning 100 asks the client to send the body; a refusal returns the status that
        // refused_body() has set.
        return refused_body(req, res) ? res.status : 100;
    });
    // Catches what handlers throw, such as a JSON value of the wrong type. Their lock guards have
    // let go by then, but the save at the end of the wrapper was skipped.
    http_.set_exception_handler([](const httplib::Request&, httplib::Response& res,
                                   std::exception_ptr) { error(res, 500, "internal"); });

    // ---- account server ----------------------------------------------------
    auto app = [this](auto&& fn) {
        // The client header is checked before the lock is taken. The handler then runs under the
        // lock, and the state is saved after it, even when it refused.
        return [this, fn](const httplib::Request& req, httplib::Response& res) {
            if (req.get_header_value("X-Kovra-Client") != "ridez")
                return error(res, 403, "unknown_client");
            std::lock_guard lock(state_.mu);
            fn(req, res);
            persist(res);
        };
    };

    // Adds a session beside the account's others, so several devices stay signed in. The token
    // itself goes out in this answer and is stored only as a digest.
    auto issue = [this](Account& a, httplib::Response& res) {
        const std::string token = random_b64(32);
        state_.sessions.emplace(token_key(token), a.username);
        reply(res, 200,
              json{{"token", token},
                   {"account",
                    {{"username", a.username},
                     {"address", a.username + "@" + state_.mail_domain},
                     {"state", "active"}}}});
    };

    http_.Post("/api/app/sessions", app([this, issue](const auto& req, auto& res) {
                   const auto body = parse_object(req.body);
                   if (!body) return error(res, 400, "bad_request");
                   const auto user = text(*body, "username");
                   const auto pass = text(*body, "password");
                   if (!user || !pass) return error(res, 400, "bad_request");
                   const auto it = state_.accounts.find(*user);
                   // An unknown user and a wrong password get the same answer, so the reply does
                   // not tell which it was.
                   if (it == state_.accounts.end() || !it->second.password_is(*pass))
                       return error(res, 401, "invalid_credentials");
                   issue(it->second, res);
               }));

    http_.Post("/api/app/accounts", app([this, issue](const auto& req, auto& res) {
                   const auto body = parse_object(req.body);
                   if (!body) return error(res, 400, "bad_request");
                   const auto user = text(*body, "username");
                   const auto pass = text(*body, "password");
                   if (!user || !pass || !text(*body, "requestId"))
                       return error(res, 400, "bad_request");
                   if (!valid_username(*user)) return error(res, 400, "invalid_username");
                   // Counted in characters, not bytes: fifteen "é" take 30 bytes and just reach
                   // the minimum.
                   const std::size_t n = scalar_count(*pass);
                   if (n < 15 || n > 128) return error(res, 400, "invalid_password");
                   if (state_.accounts.contains(*user))
                       return error(res, 409, "address_unavailable");
                   // operator[] creates the account here. All refusals come before this line, so a
                   // refused request leaves no half-made account behind.
                   Account& a = state_.accounts[*user];
                   a.id = random_uuid();
                   a.username = *user;
                   a.set_password(*pass);
                   std::uint64_t limit = default_limit;
                   // The limit comes from the offer that matches the current plan for new
                   // accounts. If several match, the last one counts; if none does, the default
                   // stays.
                   for (const auto& offer : families_.plans)
                       if (offer.is_object() && offer.value("code", "") == new_plan_ &&
                           offer.value("bytes", json()).is_number_unsigned())
                           limit = offer.at("bytes").get<std::uint64_t>();
                   // This object is what "/v1/quota" answers. Its "used" is a starting value that
                   // the route computes afresh until "/test/quota" fixes it.
                   a.quota = json{{"limit", limit},
                                  {"used", 0},
                                  {"readOnly", false},
                                  {"plan", new_plan_},
                                  {"reserved", 0}};
                   issue(a, res);
               }));

    http_.Delete(
        "/api/app/session", app([this](const auto& req, auto& res) {
            // Also establishes that the header begins with "Bearer ", which the substr(7) on the
            // next line needs.
            if (!bearer(req)) return error(res, 401, "invalid_token");
            // Assertions issued to this sign-in stop working as well, because verify() looks for
            // their "sid" among the sessions.
            state_.sessions.erase(token_key(req.get_header_value("Authorization").substr(7)));
            res.status = 204;
        }));

    // Gives back the key as text once it decodes to 32 bytes, the size of an Ed25519 public key.
    // The device list is not consulted, since a new device needs an assertion before it can pair.
    auto device_key = [](const json& body) -> std::optional<std::string> {
        const auto dk = text(body, "deviceKey");
        if (!dk) return std::nullopt;
        const auto raw = core::prim::from_base64url(*dk);
        if (!raw || raw->size() != 32) return std::nullopt;
        return dk;
    };

    http_.Post("/api/app/ridez-assertion", app([this, device_key](const auto& req, auto& res) {
                   Account* a = bearer(req);
                   if (!a) return error(res, 401, "invalid_token");
                   const auto body = parse_object(req.body);
                   const auto dk = body ? device_key(*body) : std::nullopt;
                   if (!dk) return error(res, 400, "bad_request");
                   // "sid" ties it to the sign-in that asked for it.
                   const json claims{
                       {"v", 1},
                       {"aud", "zevivadozi"},
                       {"sub", a->id},
                       {"name", a->username},
                       {"dk", *dk},
                       {"sid", token_key(req.get_header_value("Authorization").substr(7))},
                       {"exp", now_ms() / 1000 + assertion_life_s}};
                   reply(res, 200, json{{"assertion", make_token(claims)}});
               }));

    // Asks for the password again and issues a token for ten minutes. Its separate audience keeps
    // the two kinds apart: verify() refuses this one as an assertion, and step_up() refuses an
    // assertion in its place.
    http_.Post(
        "/api/app/ridez-step-up", app([this, device_key](const auto& req, auto& res) {
            Account* a = bearer(req);
            if (!a) return error(res, 401, "invalid_token");
            const auto body = parse_object(req.body);
            const auto dk = body ? device_key(*body) : std::nullopt;
            const auto pass = body ? text(*body, "password") : std::nullopt;
            if (!dk || !pass) return error(res, 400, "bad_request");
            if (!a->password_is(*pass)) return error(res, 401, "invalid_password");
            // Computed once, so the claim and the "expiresAt" in the answer name the same second.
            const std::uint64_t exp = now_ms() / 1000 + step_up_life_s;
            const json claims{{"v", 1},         {"aud", "zevivadozi/step-up"},
                              {"sub", a->id},   {"name", a->username},
                              {"dk", *dk},      {"op", "purge"},
                              {"amr", {"pwd"}}, {"exp", exp}};
            reply(res, 200, json{{"assertion", make_token(claims)}, {"expiresAt", rfc3339(exp)}});
        }));

    // ---- Ridez server --------------------------------------------------------
    auto ridez = [this](SignedHandler fn, Access access = Access::Listed) {
        // Without a second argument a route is for listed devices. Routes that a device needs
        // before it is on the list ask for Access::Open.
        return signed_route(std::move(fn), access);
    };

    http_.Get("/v1/session",
              ridez(
                  [](const auto&, auto& res, const Caller& who) {
                      const Account& a = *who.account;
                      // "listed" has three values: null while the account has no device chain,
                      // then true or false for the calling device.
                      reply(res, 200,
                            json{{"account", a.id},
                                 {"username", a.username},
                                 {"device", who.device},
                                 {"listed",
                                  a.links.empty() ? json() : json(a.listed.contains(who.device))}});
                  },
                  Access::Open));

    auto stored_text = [this](std::optional<std::string> Account::*field) {
        // The pointer to member lets identity and recovery share one handler. The text goes out
        // exactly as it was stored, without being parsed again.
        return [this, field](const httplib::Request&, httplib::Response& res, const Caller& who) {
            const auto& value = who.account->*field;
            if (!value) return error(res, 404, "not_found");
            res.status = 200;
            res.set_content(*value, "application/json");
        };
    };

    // Recovery checks the identity before its reset puts the computer on the list.
    http_.Get("/v1/identity", ridez(stored_text(&Account::identity), Access::Open));
    http_.Put("/v1/identity", ridez([](const auto& req, auto& res, const Caller& who) {
                  const auto body = parse_object(req.body);
                  if (!body) return error(res, 400, "bad_request");
                  // Only presence and type are checked; the server does not decode the keys.
                  for (const char* key :
                       {"signingKey", "receivingKey", "wrappedSigningSeed", "wrappedReceivingSeed"})
                      if (!text(*body, key)) return error(res, 400, "bad_request");
                  // An identity is set once. The recovery text below may be replaced.
                  if (who.account->identity) return error(res, 409, "exists");
                  // Keeps the text as sent rather than the parsed object, so a later GET returns
                  // the same bytes, extra members included.
                  who.account->identity = req.body;
                  reply(res, 201, json::object());
              }));

    http_.Get("/v1/recovery", ridez(stored_text(&Account::recovery), Access::Open));
    http_.Put("/v1/recovery", ridez([](const auto& req, auto& res, const Caller& who) {
                  if (!parse_object(req.body)) return error(res, 400, "bad_request");
                  who.account->recovery = req.body;
                  reply(res, 200, json::object());
              }));

    // The chain itself decides who may append: every link must verify.
    http_.Get("/v1/devices",
              ridez(
                  [](const auto&, auto& res, const Caller& who) {
                      json links = json::array();
                      // A link's number is its place in the vector, the same rule append_link()
                      // holds new links to.
                      for (std::size_t i = 0; i < who.account->links.size(); ++i)
                          links.push_back(
                              {{"seq", i}, {"link", core::prim::base64url(who.account->links[i])}});
                      reply(res, 200, json{{"links", links}});
                  },
                  Access::Open));

    http_.Post("/v1/devices",
               ridez(
                   [this](const auto& req, auto& res, const Caller& who) {
                       const auto body = parse_object(req.body);
                       const auto text_link = body ? text(*body, "link") : std::nullopt;
                       const auto link =
                           text_link ? core::prim::from_base64url(*text_link) : std::nullopt;
                       if (!link) return error(res, 400, "bad_request");
                       // Decides whether this device may append at all; append_link() then judges
                       // the link itself. A true result means the answer is already written.
                       if (refused_append(res, who, *link)) return;
                       append_link(res, *who.account, *link);
                   },
                   Access::Open));

    // The library tries patterns in the order they were registered, so a wider pattern placed
    // earlier would take requests meant for a later one.
    pairing_routes();
    tree_routes();
    upload_routes();
    version_routes();
    restore_routes();
    sharing_routes();
    space_delete_routes();
    family_routes();
    chosen_routes();
    family_transfers();
    notify_routes();
    push_routes();
    favorites_routes();
    events();
    test_switches();
    request_log();
    space_children();
    offline_switch();
}

// Checks one signed Ridez request exactly as the client builds it; caller holds the lock.
bool Server::verify(const httplib::Request& req, httplib::Response& res, Caller& who) {
    // Success fills `who` and spends the nonce; a failure writes the answer and leaves `who`
    // alone. The checks run from the token over account and session to the signature, with the
    // nonce last.
    const std::string auth = req.get_header_value("Authorization");
    if (!auth.starts_with("QEL ")) return error(res, 401, "unauthorized"), false;
    const std::string token = auth.substr(4);
    const auto claims = read_token(token);
    const std::uint64_t now = now_ms();
    if (!claims || claims->value("aud", "") != "zevivadozi" ||
        !(*claims)["exp"].is_number_unsigned())
        return error(res, 401, "invalid_assertion"), false;
    // The claim is in seconds, the clock in milliseconds. An "exp" of 1000 has expired once the
    // clock reads 1,000,000, that moment included.
    if ((*claims)["exp"].get<std::uint64_t>() * 1000 <= now)
        return error(res, 401, "assertion_expired"), false;
    const std::string name = claims->value("name", "");
    const auto account = state_.accounts.find(name);
    // The name finds the account and the id must agree, so a token does not carry over to another
    // account that has the same name.
    if (account == state_.accounts.end() || account->second.id != claims->value("sub", ""))
        return error(res, 401, "invalid_assertion"), false;
    // An assertion lives no longer than the sign-in it was issued to.
    const auto session = state_.sessions.find(claims->value("sid", ""));
    if (session == state_.sessions.end() || session->second != name)
        return error(res, 401, "session_gone"), false;
    const std::string dk = claims->value("dk", "");
    const auto key = core::prim::from_base64url(dk);

    const std::string time_text = req.get_header_value("X-QEL-Time");
    const std::string nonce = req.get_header_value("X-QEL-Nonce");
    const auto sig = core::prim::from_base64url(req.get_header_value("X-QEL-Signature"));
    std::uint64_t t = 0;
    // Reads digits without regard to locale. "12a" leaves `end` short of the text's end, and a
    // number too large for 64 bits sets `ec`; both are refused below.
    const auto [end, ec] =
        std::from_chars(time_text.data(), time_text.data() + time_text.size(), t);
    // The signed text holds the time without leading zeros; so must the header.
    if (time_text.empty() || ec != std::errc{} || end != time_text.data() + time_text.size() ||
        (time_text.size() > 1 && time_text[0] == '0'))
        return error(res, 401, "bad_signature"), false;
    // Subtracts the smaller from the larger, because the values are unsigned and would wrap. A
    // difference of exactly 300000 ms still passes.
    if ((t > now ? t - now : now - t) > time_window_ms) return error(res, 401, "clock_skew"), false;
    // Method, target, time, nonce, body and token all enter the signed text, so a change to one of
    // them breaks the signature.
    const auto message =
        core::request::message(req.method, req.target, t, nonce, view(req.body), token);
    if (!message || !key || key->size() != 32 || !sig || sig->size() != 64 ||
        !core::prim::ed25519_verify(*key, view(*message), *sig))
        return error(res, 401, "bad_signature"), false;
    // One text, one meaning: a key given twice could be read either way.
    if (repeats_a_key(req.body)) return error(res, 400, "repeated_key"), false;

    // Drops nonces whose request time is more than ten minutes old; a repeat of one has by then
    // failed the clock check above. The next pruning waits until the table doubles: 3000 left
    // means at 6000, 1000 left means at 4096. This keeps the sweep from running on each request.
    if (state_.nonces.size() >= nonce_prune_next_) {
        std::erase_if(state_.nonces,
                      [now](const auto& kv) { return kv.second + 2 * time_window_ms < now; });
        nonce_prune_next_ = std::max(nonce_prune_at, 2 * state_.nonces.size());
    }
    // Recorded only after the signature holds, so a request that fails it cannot use up a nonce.
    // emplace() does not insert a key that is present, which is how a repeat shows.
    if (!state_.nonces.emplace(nonce, t).second) return error(res, 401, "nonce_reused"), false;

    // The pointer leads into the shared state and is meant for use while the lock is held.
    who.account = &account->second;
    who.device = dk;
    return true;
}

void Server::append_link(httplib::Response& res, Account& a, const Bytes& link) {
    // Byte offsets in a link: the chain id starts at 6, the digest of the previous link at 30, and
    // a header takes 65 bytes. refused_append() uses the same chain id offset.
    constexpr std::size_t at_chain = 6, at_previous = 30, header = 65;
    // Must come before the copies below, which read at fixed offsets.
    if (link.size() < header) return error(res, 400, "bad_link");
    core::Id chain_id{};
    std::copy_n(link.begin() + at_chain, chain_id.size(), chain_id.begin());
    if (!a.links.empty() &&
        !std::equal(chain_id.begin(), chain_id.end(), a.links.front().begin() + at_chain))
        return error(res, 400, "bad_link");
    const auto read = core::chain::read(core::chain::kind_devices, chain_id, link);
    if (!read) return error(res, 400, "bad_link");
    // Appends race between devices: the loser must re-read the chain.
    core::prim::Digest previous{};
    // For the first link the expected digest stays all zeros; later ones must name the SHA-256 of
    // the last stored link.
    if (!a.links.empty()) previous = core::prim::sha256(a.links.back());
    // If two devices both see three links and send number 3, the first one gets in. The second
    // then finds four links and gets 409.
    if (read->seq != a.links.size() ||
        !std::equal(previous.begin(), previous.end(), link.begin() + at_previous))
        return error(res, 409, "changed");
    // The link goes in first because relist() judges the chain as it stands. If it fails, the link
    // is taken out and relist() runs again to bring back the earlier list.
    a.links.push_back(link);
    if (!a.relist()) {
        a.links.pop_back();
        a.relist();
        return error(res, 400, "bad_link");
    }
    // Published only once the link is accepted; the sender's own streams receive it as well.
    state_.publish(a.username, "devices", json{{"seq", read->seq}}.dump());
    reply(res, 201, json{{"seq", read->seq}});
}

// Who may append what: a device off the list only the recovery authority's
// reset (or the first link), and never a 21st device.
bool Server::refused_append(httplib::Response& res, const Caller& who, const Bytes& link) {
    constexpr std::size_t at_chain = 6;
    const Account& a = *who.account;
    // An account without a chain has no list to check against, so its first link may come from the
    // device that signed in.
    if (a.links.empty()) return false;
    core::Id chain_id{};
    std::copy_n(a.links.front().begin() + at_chain, chain_id.size(), chain_id.begin());
    const auto read = core::chain::read(core::chain::kind_devices, chain_id, link);
    if (!read) return false;  // append_link refuses it
    // False here means "not refused by this function"; the link goes on to append_link().
    const auto event = core::devices::decode_event(*read);
    if (!event) return false;
    // A Replace event passes without the device being listed, since it serves a user who has lost
    // the listed ones.
    if (!std::holds_alternative<core::devices::Replace>(*event) && !a.listed.contains(who.device))
        return error(res, 403, "not_on_list"), true;
    if (std::holds_alternative<core::devices::Add>(*event) &&
        a.listed.size() >= core::devices::max_devices)
        return error(res, 409, "list_full"), true;
    return false;
}

// The rendezvous of a new device and an approving one: the request, then the
// approval, then the proof, each put once. The exchange ends 120 s after the
// request came, or 60 s later once approved, so the proof can still be read.
void Server::pairing_routes() {
    constexpr std::uint64_t life_ms = 120'000;
    constexpr std::uint64_t proof_ms = 60'000;
    // Counts the exchanges of one account that have not ended yet.
    constexpr std::size_t open_limit = 5;
    // "/v1/pairing/{id}" of a path under it.
    auto base_of = [](const std::string& path) { return path.substr(0, path.find('/', 12)); };
    // Forgets what has ended; caller holds the lock.
    auto prune = [this, base_of](Account& a) {
        const std::uint64_t now = now_ms();
        // Deadlines go first, and the messages whose exchange has no deadline left follow. In the
        // other order, messages of an exchange that has just ended would stay until the next
        // pruning.
        std::erase_if(a.pairing_until, [now](const auto& kv) { return kv.second <= now; });
        std::erase_if(a.pairing,
                      [&](const auto& kv) { return !a.pairing_until.contains(base_of(kv.first)); });
    };

    auto get = [prune](const httplib::Request& req, httplib::Response& res, const Caller& who) {
        // No timer runs: each read and write clears out ended exchanges first, so a late reader
        // gets 404.
        prune(*who.account);
        const auto it = who.account->pairing.find(req.path);
        if (it == who.account->pairing.end()) return error(res, 404, "not_found");
        res.status = 200;
        res.set_content(it->second, "application/json");
    };
    // Builds the handler for each of the three steps; `member` is the text field that the step's
    // body must have.
    auto put = [this, prune, base_of](const char* member) {
        return [=, this](const httplib::Request& req, httplib::Response& res, const Caller& who) {
            Account& a = *who.account;
            prune(a);
            const auto body = parse_object(req.body);
            if (!body || !text(*body, member)) return error(res, 400, "bad_request");
            // "/v1/pairing/" is 12 characters long, so the search for the next slash starts at the
            // id. A path ending in "/proof" yields the request's path, and the request's own path
            // yields itself.
            const std::string base = base_of(req.path);
            const bool first = req.path == base;
            // A request that is already stored skips the limit and gets the 409 below, not 429.
            if (first && !a.pairing.contains(base) && a.pairing_until.size() >= open_limit)
                return error(res, 429, "too_many");
            if (!first && !a.pairing.contains(base)) return error(res, 404, "not_found");
            if (a.pairing.contains(req.path)) return error(res, 409, "exists");
            a.pairing[req.path] = req.body;
            if (first) a.pairing_until[base] = now_ms() + life_ms;
            // Extends the deadline set by the request rather than counting from now: an approval
            // after 30 s and one after 110 s both end the exchange at 180 s.
            if (req.path.ends_with("/approval")) a.pairing_until[base] += proof_ms;
            reply(res, 200, json::object());
        };
    };
    // 22 base64url characters carry 132 bits, enough for a 16-byte id.
    const std::string pairing = R"(/v1/pairing/[A-Za-z0-9_-]{22})";
    // Open throughout, because the device asking to be added is not on the list yet.
    http_.Get(pairing, signed_route(get, Access::Open));
    http_.Put(pairing, signed_route(put("request"), Access::Open));
    http_.Get(pairing + "/approval", signed_route(get, Access::Open));
    http_.Put(pairing + "/approval", signed_route(put("approval"), Access::Open));
    http_.Get(pairing + "/proof", signed_route(get, Access::Open));
    http_.Put(pairing + "/proof", signed_route(put("proof"), Access::Open));
}

bool Server::listed(const Caller& who) const {
    // Until the first device is on the chain, the account has no list to be on.
    return who.account->links.empty() || who.account->listed.contains(who.device);
}

// A purge must carry a step-up token of the same account and device.
bool Server::step_up(const json& body, const Caller& who) {
    // Gives just a verdict and writes no answer. The token must fit the audience, the operation,
    // the account and the device, so one issued to another device of the same account fails on
    // "dk".
    const auto token = text(body, "stepUp");
    const auto claims = token ? read_token(*token) : std::nullopt;
    return claims && claims->value("aud", "") == "zevivadozi/step-up" &&
           claims->value("op", "") == "purge" && claims->value("sub", "") == who.account->id &&
           claims->value("dk", "") == who.device && claims->contains("exp") &&
           claims->at("exp").is_number_unsigned() &&
           claims->at("exp").get<std::uint64_t>() * 1000 > now_ms();
}

void Server::persist(httplib::Response& res) {
    // The caller holds the lock. Without a state directory there is no store and nothing is
    // written.
    if (!store_ || persist_held_) return;
    if (const std::string why = store_->save(state_, *uploads_); !why.empty()) {
        std::fprintf(stderr, "ridez-testserver: %s\n", why.c_str());
        // Replaces the handler's answer, so a client does not hear success for something that was
        // not stored. The change itself stays in memory.
        error(res, 500, "storage");
    }
}

httplib::Server::Handler Server::signed_route(SignedHandler fn, Access access) {
    return [this, fn = std::move(fn), access](const httplib::Request& req, httplib::Response& res) {
        // Held through the check, the handler and the save, so signed requests are carried out one
        // at a time and a handler should not wait for long.
        std::lock_guard lock(state_.mu);
        Caller who;
        // verify() has written the refusal and spent no nonce, so there is nothing to save.
        if (!verify(req, res, who)) return;
        if (access == Access::Listed && !listed(who))
            error(res, 403, "not_on_list");
        else
            fn(req, res, who);
        persist(res);  // the nonce is spent whatever the answer
        // A cut answer keeps its status and loses the second half of its body.
        if (res.has_header("X-Test-Cut")) res.body.resize(res.body.size() / 2);
        // A lost answer: the request was carried out, the caller never hears.
        if (res.has_header("X-Test-Lost")) cut_connection(req);
    };
}

void Server::tree_routes() {
    // Every change of the tree is announced on the account's event streams.
    auto ridez = [this](auto&& fn) {
        // The operation returns an outcome and the wrapper answers. It announces a change only
        // when the change number moved, so reads and refused operations stay silent.
        return signed_route(
            [this, fn](const httplib::Request& req, httplib::Response& res, const Caller& who) {
                Account& a = *who.account;
                const std::uint64_t before = a.change_seq;
                const tree::Outcome out = fn(req, who, tree::Maker{who.device, now_ms()});
                reply(res, out.status, out.body);
                if (a.change_seq != before) {
                    state_.publish(a.username, "change", json{{"last", a.change_seq}}.dump());
                    share_events(a);
                }
            });
    };
    // A change request's body: one JSON object.
    auto change = [](auto op) {
        // Adapts a tree operation to the wrapper: it parses the body and passes the id from the
        // path, or an empty id when the pattern has no group, as for creating a node.
        return [op](const httplib::Request& req, const Caller& who, const tree::Maker& by) {
            const auto body = parse_object(req.body);
            if (!body) return tree::Outcome{400, json{{"error", "bad_request"}}};
            return op(*who.account, req.matches.size() > 1 ? req.matches[1].str() : std::string(),
                      *body, by);
        };
    };

    http_.Post("/v1/nodes",
               ridez(change([](Account& a, const std::string&, const json& body,
                               const tree::Maker& by) { return tree::create(a, body, by); })));
    const std::string node = "/v1/nodes/([A-Za-z0-9_-]{22})";
    http_.Patch(node, ridez(change(tree::patch)));
    http_.Post(node + "/move", ridez(change(tree::move)));
    http_.Post(node + "/trash", ridez(change(tree::trash)));
    http_.Post(node + "/restore", ridez(change(tree::restore)));
    http_.Delete(
        node, ridez([this](const httplib::Request& req, const Caller& who, const tree::Maker& by) {
            const auto body = parse_object(req.body);
            if (!body) return tree::Outcome{400, json{{"error", "bad_request"}}};
            // Checked before the tree is touched, so a purge without a valid step-up token changes
            // nothing.
            if (!step_up(*body, who))
                return tree::Outcome{403, json{{"error", "step_up_required"}}};
            return tree::remove(*who.account, req.matches[1].str(), *body, by);
        }));

    http_.Get("/v1/changes",
              ridez([](const httplib::Request& req, const Caller& who, const tree::Maker&) {
                  // A parameter that was not sent arrives as an empty string.
                  return tree::changes(*who.account, req.get_param_value("after"),
                                       req.get_param_value("limit"));
              }));
    http_.Get("/v1/roots", ridez([](const httplib::Request&, const Caller& who,
                                    const tree::Maker&) { return tree::roots(*who.account); }));
    http_.Post("/v1/fingerprints/lookup",
               ridez(change([](Account& a, const std::string&, const json& body,
                               const tree::Maker&) { return tree::lookup(a, body); })));
    http_.Get("/v1/quota",
              ridez([this](const httplib::Request&, const Caller& who, const tree::Maker&) {
                  // Works on a copy, so the computed "used" is answered but not stored. A quota
                  // fixed by "/test/quota" is returned untouched.
                  json quota = who.account->quota;
                  if (!who.account->quota_fixed && quota.is_object())
                      quota["used"] = uploads_->used_by(*who.account);
                  return tree::Outcome{200, std::move(quota)};
              }));
}

void Server::events() {
    http_.Get("/v1/events", [this](const httplib::Request& req, httplib::Response& res) {
        // Both lambdas below share ownership, while `state_.subscribers` holds a bare pointer. The
        // second lambda must remove that pointer before the object goes away.
        auto sub = std::make_shared<Subscriber>();
        {
            std::lock_guard lock(state_.mu);
            Caller who;
            // Does the steps of signed_route() by hand, because the lock has to be released before
            // streaming starts.
            if (!verify(req, res, who)) return;
            persist(res);
            // A failed save has put its 500 in place, and the stream must not open over it.
            if (res.status >= 400) return;
            if (!listed(who)) return error(res, 403, "not_on_list");
            sub->account = who.account->username;
            // A later "cutEvents" raises the shared number, which ends the streams open at that
            // time but not those opened afterwards.
            sub->cut_generation = state_.cut_generation;
            // From here on events are queued for this stream, even before the first write.
            state_.subscribers.insert(sub.get());
        }
        res.status = 200;
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, sub](std::size_t, httplib::DataSink& sink) {
                // The library calls this again and again. Each call waits up to 20 seconds for
                // something to send, and returning false ends the stream.
                std::unique_lock lock(state_.mu);
                const bool woke = state_.events_cv.wait_for(lock, std::chrono::seconds(20), [&] {
                    return state_.stopping || !sub->queue.empty() ||
                           sub->cut_generation != state_.cut_generation;
                });
                if (state_.stopping || sub->cut_generation != state_.cut_generation) return false;
                std::string out;
                // A line that starts with a colon is a comment in an event stream, so clients
                // ignore it. It keeps a quiet connection in use, and a failed write shows that the
                // client is gone.
                if (!woke) out = ": keep-alive\n\n";
                for (; !sub->queue.empty(); sub->queue.pop_front()) out += sub->queue.front();
                // Writing can block on a slow client, and under the lock that would hold up all
                // other requests that need the state.
                lock.unlock();
                return sink.write(out.data(), out.size());
            },
            [this, sub](bool) {
                // The library calls this when it is done with the response, however the stream
                // ended.
                std::lock_guard lock(state_.mu);
                state_.subscribers.erase(sub.get());
            });
    });
}

// Switches for tests only: this program is never a real server.
void Server::test_switches() {
    http_.Post("/test/faults", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        if (!body) return error(res, 400, "bad_request");
        std::lock_guard lock(state_.mu);
        // One body may ask for several things, done in this order: cut streams, add a fault,
        // clear, release. A fault sent together with "clear" is therefore removed again.
        if (body->value("cutEvents", false)) {
            ++state_.cut_generation;
            state_.events_cv.notify_all();
        }
        if (const auto path = text(*body, "path")) {
            // With a path alone, the fault strikes the next request to exactly that path, with any
            // method, once, and answers 503.
            Fault f;
            f.path = *path;
            f.path_ends = body->value("pathEnds", false);
            f.path_starts = body->value("pathStarts", false);
            f.method = body->value("method", "");
            f.pass = body->value("pass", 0);
            f.remaining = body->value("count", 1);
            f.status = body->value("status", 503);
            f.code = body->value("error", "");
            if (body->contains("retryAfter"))
                f.retry_after_s = (*body)["retryAfter"].get<std::uint32_t>();
            if (const auto loc = text(*body, "location")) f.location = *loc;
            f.body_bytes = body->value("bodyBytes", std::size_t{0});
            f.stall_ms = body->value("stallMs", std::uint32_t{0});
            if (body->contains("body") && body->at("body").is_object()) f.body = body->at("body");
            f.cut = body->value("cut", false);
            f.lost = body->value("lost", false);
            state_.faults.push_back(std::move(f));
        }
        // Clears planned faults only; requests already stalled go on waiting until a release or
        // their timeout.
        if (body->value("clear", false)) state_.faults.clear();
        if (body->value("release", false)) {
            ++state_.release_generation;
            state_.stall_cv.notify_all();
        }
        res.status = 204;
    });

    // How many requests wait out a stall now: {"stalled": n}.
    http_.Post("/test/stalled", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state_.mu);
        res.set_content(json{{"stalled", state_.stalled}}.dump(), "application/json");
    });

    // Open event streams by user name: {"streams": {"bob": 1, ...}}. An event
    // queued while an account has none reaches nobody.
    http_.Post("/test/streams", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state_.mu);
        json counts = json::object();
        for (const Subscriber* s : state_.subscribers)
            counts[s->account] = counts.value(s->account, 0) + 1;
        res.set_content(json{{"streams", counts}}.dump(), "application/json");
    });

    // Queues an event, as the server does when another device changes the drive.
    http_.Post("/test/events", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        const auto event = body ? text(*body, "event") : std::nullopt;
        if (!event || !body->contains("data")) return error(res, 400, "bad_request");
        std::lock_guard lock(state_.mu);
        std::string account = body->value("username", "");
        json data = (*body)["data"];
        // A change event without a number takes the account's next one: if the last was 7, the
        // event says 8 and the account stands at 8. An unknown or empty user name gives 0.
        if (*event == "change" && !data.contains("last")) {
            const auto it = state_.accounts.find(account);
            data["last"] = it == state_.accounts.end() ? 0 : ++it->second.change_seq;
        }
        state_.publish(account, *event, data.dump());
        res.status = 204;
        persist(res);
    });

    // Content with this fingerprint now lives in the node's version, as an
    // upload would leave it. Any "version" is taken, so a hit can name one the
    // node no longer has; "malformed" true answers the hit with a node record
    // whose id does not read.
    http_.Post("/test/fingerprints", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        const auto user = body ? text(*body, "username") : std::nullopt;
        const auto fp = body ? text(*body, "fingerprint") : std::nullopt;
        const auto node = body ? text(*body, "node") : std::nullopt;
        const auto version = body ? text(*body, "version") : std::nullopt;
        if (!user || !fp || !node || !version) return error(res, 400, "bad_request");
        std::lock_guard lock(state_.mu);
        const auto it = state_.accounts.find(*user);
        if (it == state_.accounts.end() || !tree::live(it->second, *node))
            return error(res, 404, "not_found");
        const auto malformed = body->find("malformed");
        if (malformed != body->end() && !malformed->is_boolean()) return error(res, 400, "bad_request");
        // Replaces an earlier holder of the same fingerprint.
        it->second.fingerprints[*fp] =
            Holder{*node, *version, malformed != body->end() && malformed->get<bool>()};
        res.status = 204;
        persist(res);
    });

    // Drops a node without a trace in the feed, as a compacted feed would: only a
    // client that reads the feed again from its start notices it is gone.
    http_.Post("/test/forget", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        const auto user = body ? text(*body, "username") : std::nullopt;
        const auto node = body ? text(*body, "node") : std::nullopt;
        if (!user || !node) return error(res, 400, "bad_request");
        std::lock_guard lock(state_.mu);
        const auto it = state_.accounts.find(*user);
        if (it == state_.accounts.end()) return error(res, 404, "not_found");
        Account& a = it->second;
        const auto n = a.nodes.find(*node);
        if (n == a.nodes.end()) return error(res, 404, "not_found");
        // The feed is keyed by the node's change number, which is read from the node, so this must
        // come before the node is erased.
        a.feed.erase(n->second.change);
        a.nodes.erase(n);
        res.status = 204;
        persist(res);
    });

    // Moves the server's clock to "offsetMs" milliseconds from the system's.
    http_.Post("/test/clock", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        if (!body || !body->contains("offsetMs") || !body->at("offsetMs").is_number_integer())
            return error(res, 400, "bad_request");
        state_.clock_offset_ms = body->at("offsetMs").get<std::int64_t>();
        res.status = 204;
    });

    // {"hold": true} stops writing the state after each request; {"hold":
    // false} writes it once at once and writes after each request again.
    http_.Post("/test/persist", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        if (!body || !body->contains("hold") || !body->at("hold").is_boolean())
            return error(res, 400, "bad_request");
        std::lock_guard lock(state_.mu);
        // Set before persist() is called, which is why releasing the hold writes at once and
        // starting it writes nothing.
        persist_held_ = body->at("hold").get<bool>();
        res.status = 204;
        persist(res);
    });

    // Replaces the answer of "/v1/quota"; "readOnly" also holds the tree still.
    http_.Post("/test/quota", [this](const httplib::Request& req, httplib::Response& res) {
        const auto body = parse_object(req.body);
        const auto user = body ? text(*body, "username") : std::nullopt;
        if (!user || !body->contains("quota") || !body->at("quota").is_object())
            return error(res, 400, "bad_request");
        std::lock_guard lock(state_.mu);
        const auto it = state_.accounts.find(*user);
        if (it == state_.accounts.end()) return error(res, 404, "not_found");
        it->second.quota = body->at("quota");
        // Tells "/v1/quota" to stop computing "used", so the test's figures are answered as given.
        it->second.quota_fixed = true;
        res.status = 204;
        persist(res);
    });
}

// Declared for other source files too. A missing member and one that is not text both give
// nothing.
std::optional<std::string> text_field(const nlohmann::json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The text must decode to exactly 16 bytes; the all-zero id is refused, as it stands for no id.
std::optional<kovra_ridez_core::Id> id_of(std::string_view text) {
    const auto raw = kovra_ridez_core::prim::from_base64url(text);
    if (!raw || raw->size() != 16) return std::nullopt;
    kovra_ridez_core::Id id{};
    std::copy(raw->begin(), raw->end(), id.begin());
    if (id == kovra_ridez_core::zero_id) return std::nullopt;
    return id;
}

// The counterpart of error() for handlers in other source files, with the same body but no
// Retry-After.
void refuse(httplib::Response& res, int status, std::string_view code) {
    res.status = status;
    res.set_content(json{{"error", code}}.dump(), "application/json");
}

void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    // dump() throws on text that is not valid UTF-8, which a client then sees as the 500 from the
    // exception handler.
    res.set_content(body.dump(), "application/json");
}

namespace {

// nlohmann's tree builder, refusing values nested deeper than `max_depth`.
class BoundedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
  public:
    // The false turns exceptions off, so a syntax error is noted in the builder and parse_object()
    // can ask for it.
    explicit BoundedBuilder(json& into) : json_sax_dom_parser(into, false) {}
    // These hide the base's functions rather than override them. That is enough because sax_parse
    // is a template and calls the type it is given.
    bool start_object(std::size_t n) { return enter() && json_sax_dom_parser::start_object(n); }
    bool start_array(std::size_t n) { return enter() && json_sax_dom_parser::start_array(n); }
    // Lowers the depth on the way out, so siblings do not add up; only nesting counts.
    bool end_object() { return --depth_, json_sax_dom_parser::end_object(); }
    bool end_array() { return --depth_, json_sax_dom_parser::end_array(); }

  private:
    // Objects and arrays both count. The 64th level is accepted, and at the 65th the false result
    // stops the parse.
    bool enter() { return ++depth_ <= max_depth; }
    std::size_t depth_ = 0;
};

}  // namespace

std::optional<json> parse_object(std::string_view text) {
    // The builder keeps a reference to this value and fills it, so it must exist first and outlive
    // the builder.
    json v;
    BoundedBuilder builder(v);
    // Refuses bad syntax, trailing text, too much depth, and valid JSON that is not an object,
    // such as [] or 1. Callers cannot tell these apart and answer them alike.
    if (!json::sax_parse(text.begin(), text.end(), &builder) || builder.is_errored() ||
        !v.is_object())
        return std::nullopt;
    return v;
}

}  // namespace ridez_testserver
