/*
 * Runs both sides of a pairing over one server path and turns each way it can fail into text for
 * the user. On the new device, create makes the request, start publishes it and wait carries it
 * through approval, proof and listing to a session, so start comes before wait. On the approving
 * device, read turns a code into an Incoming, and confirm drives approve, await_proof and add in
 * that order. approve leaves behind the approval that add checks the proof against. Deadlines are
 * measured on the connection's or session's clock, and a stop token cuts the polling short.
 */
#include "pairing/pair.hpp"

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "b64/b64.hpp"
#include "devices.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "lanes/clock.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"

namespace ridez_desktop::pairing {

namespace core = kovra_ridez_core;
using api::ApiError;
using Kind = PairingError::Kind;

namespace {

// The fail overloads return std::unexpected rather than a Result, so the same call converts to a
// Result of whatever type the caller returns. This one leaves setup empty, so Kind::Setup has to
// come through the two overloads that take an error.
std::unexpected<PairingError> fail(Kind kind) {
    return std::unexpected(PairingError::of(kind));
}

std::unexpected<PairingError> fail(ApiError e) {
    return std::unexpected(PairingError::api(std::move(e)));
}

std::unexpected<PairingError> fail(setup::SetupError e) {
    return std::unexpected(PairingError::from(std::move(e)));
}

// A wait that a stop request ended.
std::unexpected<PairingError> stopped() {
    return fail(ApiError::network());
}

// True only for an HTTP answer with this status. For other kinds of error, such as no answer at
// all, the Http pointer is null and the result is false.
bool is_status(const ApiError& e, std::uint16_t status) {
    const auto* http = e.as<ApiError::Http>();
    return http && http->status == status;
}

// The text member `name` of a JSON answer, decoded from base64url.
Result<core::Bytes> member_bytes(const api::Reply& reply, const char* name) {
    auto value = reply.json<json::Value>();
    if (!value || !value->is_object()) return fail(ApiError::unexpected());
    const auto it = value->find(name);
    // get_ref throws on a value that is not a string, so the type is tested first. A missing
    // member, a member of another type and text that does not decode all end as the same
    // unexpected error.
    if (it == value->end() || !it->is_string()) return fail(ApiError::unexpected());
    auto bytes = b64::decode(it->get_ref<const std::string&>());
    if (!bytes) return fail(ApiError::unexpected());
    return std::move(*bytes);
}

// The counterpart of member_bytes: an object with one member that holds the bytes as text, as in
// {"proof": "..."}.
json::Value body_of(const char* name, core::ByteView bytes) {
    return json::Value{{name, b64::encode(bytes)}};
}

std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

}  // namespace

std::string explain_approval(const PairingError& error) {
    switch (error.kind) {
        case Kind::Setup:
            // A Setup error that carries no detail still gets a text.
            return error.setup ? setup::explain(*error.setup) : text_of("api.unexpected");
        case Kind::Expired:
            return text_of("approve.expired");
        case Kind::TooMany:
            return text_of("pairing.too_many");
        case Kind::ApprovalRefused:
        case Kind::NotACode:
            return text_of("approve.not_a_code");
        case Kind::Mismatch:
            return text_of("approve.mismatch");
        case Kind::Refused:
            return text_of("approve.refused");
        case Kind::ProofFailed:
            return text_of("approve.proof_failed");
        case Kind::ListChanged:
            return text_of("approve.list_changed");
        case Kind::ListFull:
            return text_of("approve.list_full");
    }
    // Reached only when kind holds a value outside the enum, since each case above returns.
    return text_of("api.unexpected");
}

std::string explain(const PairingError& error) {
    switch (error.kind) {
        case Kind::Expired:
            return text_of("pairing.expired");
        case Kind::TooMany:
            return text_of("pairing.too_many");
        case Kind::ApprovalRefused:
            return text_of("pairing.approval_refused");
        // The remaining kinds read the same on both devices. A kind that needs its own words on
        // the new device must get a case above, or it shows the approver's text.
        default:
            return explain_approval(error);
    }
}

std::string clean_code(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    // U8_NEXT works with signed 32-bit indexes, so the length is capped at INT32_MAX and bytes
    // beyond that are dropped.
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Moves i past one whole character and makes c negative for an ill-formed sequence.
        // Copying from start to i keeps multi-byte characters in one piece: "AB 12" with a line
        // break at its end comes out as "AB12", and a three-byte ideographic space is dropped as a
        // unit.
        U8_NEXT(s, i, length, c);
        // Bytes that are not UTF-8 stay as they are; the scan refuses them.
        if (c >= 0 && u_isUWhiteSpace(c)) continue;
        out.append(text.data() + start, static_cast<std::size_t>(i - start));
    }
    return out;
}

// ---- the new device ------------------------------------------------------------

Result<std::shared_ptr<NewDevice>> NewDevice::create(std::shared_ptr<setup::Connection> connection,
                                                     setup::Context context) {
    // One clock reading dates the request and becomes created_ms_, so the expiry counted here
    // matches the time the approving device sees in the request.
    const std::uint64_t now = connection->env().clock->now_ms();
    const auto name = connection->env().device_name.encoded();
    const auto& device = connection->device();
    auto request = core::pairing::request(context.id, device.id, device.signing.public_key(),
                                          device.receiving, name, now);
    if (!request) return fail(ApiError::core(request.error()));
    // The constructor is private, so std::make_shared could not call it. context and connection
    // are moved only in this last step because the request above still reads from both.
    return std::shared_ptr<NewDevice>(
        new NewDevice(std::move(context), std::move(*request), std::move(connection), now));
}

std::string NewDevice::path() const {
    return "/v1/pairing/" + b64::encode(request_.id);
}

Result<void> NewDevice::start(std::stop_token stop) {
    auto sent = connection_->api().send_json("PUT", path(), body_of("request", request_.record),
                                             api::RidezApi::kOrdinary, stop);
    if (!sent) {
        if (is_status(sent.error(), 429)) return fail(Kind::TooMany);
        return fail(std::move(sent.error()));
    }
    return {};
}

Result<core::Bytes> NewDevice::approval(std::stop_token stop) {
    auto& clock = *connection_->env().clock;
    const std::string at = path() + "/approval";
    for (;;) {
        // Tested before each request, so nothing is asked once the time is up. With instant
        // answers the requests go out at 0, 2, 4 and so on up to 118 s, and the test at 120 s ends
        // the wait.
        if (clock.now_ms() >= expires_ms()) return fail(Kind::Expired);
        auto reply = connection_->api().send("GET", at, {}, api::RidezApi::kOrdinary, stop);
        if (reply) return member_bytes(*reply, "approval");
        // 404 means the approval is not there yet. Any other failure ends the wait at once, a lost
        // connection included, whereas await_proof keeps trying through those.
        if (!is_status(reply.error(), 404)) return fail(std::move(reply.error()));
        if (!clock.sleep(poll_ms, stop)) return stopped();
    }
}

Result<core::devices::DeviceList> NewDevice::listed(index::Index& index, std::stop_token stop) {
    auto& clock = *connection_->env().clock;
    // Counted from now and not from the request's creation, so a late approval does not shorten
    // the time for being listed.
    const std::uint64_t deadline = lanes::saturating_add(clock.now_ms(), expiry_ms);
    for (;;) {
        auto links = connection_->device_links();
        if (!links) return fail(std::move(links.error()));
        // No links, or a verified list without this device, means asking again. A chain that fails
        // verification ends the wait at once.
        if (!links->empty()) {
            auto list = connection_->verify(*links, context_, index);
            if (!list) return fail(std::move(list.error()));
            if (connection_->is_listed(*list)) return std::move(*list);
        }
        // Tested after the fetch, so the list is looked at once more before the wait expires.
        if (clock.now_ms() >= deadline) return fail(Kind::Expired);
        if (!clock.sleep(poll_ms, stop)) return stopped();
    }
}

Result<std::shared_ptr<session::RidezSession>> NewDevice::wait(std::stop_token stop) {
    auto sealed = approval(stop);
    if (!sealed) return std::unexpected(std::move(sealed.error()));
    const auto& device = connection_->device();
    auto accepted = core::pairing::accept(request_, device.receiving, device.signing, *sealed);
    // Whatever reason accept gives, the caller gets this one kind.
    if (!accepted) return fail(Kind::ApprovalRefused);

    const auto& env = connection_->env();
    // The key goes to the keychain before the proof goes out, so this device cannot be proved and
    // then listed without having stored its account key. A failed write ends the pairing here,
    // with nothing sent.
    if (auto w = env.secrets->write(secrets::item::account_key(context_.id),
                                    accepted->account_key.view());
        !w)
        return fail(ApiError::message(std::move(w.error())));
    // The approving device appends this one only after checking this proof, so waiting for the
    // list before sending it would run into the timeout.
    auto proved =
        connection_->api().send_json("PUT", path() + "/proof", body_of("proof", accepted->proof),
                                     api::RidezApi::kOrdinary, stop);
    if (!proved) return fail(std::move(proved.error()));

    auto index = connection_->open_index(context_);
    if (!index) return fail(std::move(index.error()));
    auto list = listed(*index, stop);
    if (!list) return std::unexpected(std::move(list.error()));
    // Runs only after a verified list has shown this device. The index and the list are handed
    // over to the session in the step after it.
    if (auto made = connection_->ensure_identity_and_roots(context_, accepted->account_key, false);
        !made)
        return fail(std::move(made.error()));
    return session::RidezSession::create(connection_, context_, accepted->account_key,
                                         std::move(*index), std::move(*list));
}

// ---- the approving device ---------------------------------------------------------

std::string_view stage_text(Stage stage) {
    switch (stage) {
        case Stage::Send:
            return "send";
        case Stage::Wait:
            return "wait";
        case Stage::Add:
            return "add";
    }
    return "send";
}

Result<Incoming> Incoming::read(std::shared_ptr<session::RidezSession> session,
                                std::string_view code) {
    // White space goes first, so a code pasted with spaces or line breaks in it scans like the
    // plain one.
    auto scanned = core::pairing::scan(clean_code(code));
    if (!scanned) return fail(Kind::NotACode);
    std::string path = "/v1/pairing/" + b64::encode(scanned->id);
    auto reply = session->api().send("GET", path, {}, api::RidezApi::kOrdinary);
    if (!reply) {
        if (is_status(reply.error(), 404)) return fail(Kind::Expired);
        return fail(std::move(reply.error()));
    }
    auto record = member_bytes(*reply, "request");
    if (!record) return std::unexpected(std::move(record.error()));

    const std::uint64_t now = session->api().clock().now_ms();
    auto checked = core::pairing::check(*scanned, *record, session->context().id, now);
    if (!checked) {
        switch (checked.error()) {
            case core::Error::Verify:
                return fail(Kind::Mismatch);
            case core::Error::Refused:
                return fail(Kind::Refused);
            // Every core error other than the two above is reported as a bad code.
            default:
                return fail(Kind::NotACode);
        }
    }
    // The request's own end, but at least 30 s and at most 120 s from now. A request dated 100 s
    // ago has 20 s left and gets 30; one dated 10 s ago gets 110; one dated 15 s ahead of this
    // clock would get 135 and is cut to 120. Must be worked out before checked is moved below.
    const std::uint64_t deadline =
        std::min(lanes::saturating_add(now, expiry_ms),
                 std::max(lanes::saturating_add(checked->time, expiry_ms),
                          lanes::saturating_add(now, least_left_ms)));
    return Incoming(std::move(*checked), std::move(path), std::move(session), deadline);
}

std::optional<device::DeviceName> Incoming::name() const {
    return device::DeviceName::decode(request_.name);
}

Result<bool> Incoming::listed() const {
    auto found = session_->with_list([&](const core::devices::DeviceList& list) {
        const auto* entry = list.device(request_.device);
        // The id alone is not enough: an entry with this id but another signing key counts as not
        // listed.
        return entry && entry->key == request_.signing_key;
    });
    if (!found) return fail(std::move(found.error()));
    return *found;
}

bool Incoming::expired() const {
    return session_->api().clock().now_ms() >= deadline_ms_;
}

Result<void> Incoming::approve(std::stop_token stop) {
    // Tested before sealing, so an expired request never gets the account key sealed for it.
    if (expired()) return fail(Kind::Expired);
    auto approval = core::pairing::approve(request_, session_->account_key());
    if (!approval) return fail(ApiError::core(approval.error()));
    auto sent =
        session_->api().send_json("PUT", path_ + "/approval", body_of("approval", approval->sealed),
                                  api::RidezApi::kOrdinary, stop);
    if (!sent) {
        if (is_status(sent.error(), 404)) return fail(Kind::Expired);
        // Another device approved first: its proof decides.
        if (!is_status(sent.error(), 409)) return fail(std::move(sent.error()));
    }
    // Set only once the server has taken the approval or answered 409. In both cases it is the
    // approval made here that add checks the proof against; after any other failure approval_
    // keeps its earlier state.
    approval_ = std::move(*approval);
    return {};
}

Result<core::Bytes> Incoming::await_proof(std::stop_token stop) {
    auto& clock = session_->api().clock();
    const std::uint64_t deadline = lanes::saturating_add(deadline_ms_, proof_grace_ms);
    const std::string at = path_ + "/proof";
    std::uint64_t delay = proof_first_delay_ms;
    for (;;) {
        auto reply = session_->api().send("GET", at, {}, api::RidezApi::kOrdinary, stop);
        if (reply) return member_bytes(*reply, "proof");
        // No answer and 404 both count as "not yet", so a short loss of connection does not end a
        // pairing whose approval is already out.
        if (!reply.error().is<ApiError::Network>() && !is_status(reply.error(), 404))
            return fail(std::move(reply.error()));
        const std::uint64_t now = clock.now_ms();
        if (now >= deadline) return fail(Kind::Expired);
        // The sleep is cut to the time left, which gives one last request at the deadline itself.
        // The test above guarantees now < deadline, so the unsigned subtraction cannot wrap.
        if (!clock.sleep(std::min(delay, deadline - now), stop)) return stopped();
        // Grows by half up to the cap: 1000, 1500, 2250, 3375 and then 5000 ms, as 5062 is over
        // it.
        delay = std::min(delay * 3 / 2, proof_max_delay_ms);
    }
}

Result<void> Incoming::add(core::ByteView proof, std::stop_token stop) {
    // Nothing is built or posted before the proof holds. Without a successful approve there is no
    // approval to check against, and that fails the same way.
    if (!approval_ || !core::pairing::check_proof(request_, *approval_, proof))
        return fail(Kind::ProofFailed);
    const auto& context = session_->context();
    auto label = core::devices::seal_label(session_->account_key(), context.id, request_.device,
                                           request_.name);
    if (!label) return fail(ApiError::core(label.error()));
    const core::devices::DeviceEntry entry{request_.device, request_.signing_key,
                                           std::move(*label)};
    const auto& signer = session_->connection().device().signing;

    // The requester on a freshly verified list, or the list changed under us.
    auto settle = [&]() -> Result<void> {
        if (auto fresh = session_->refresh_devices(); !fresh) return fail(std::move(fresh.error()));
        auto now_listed = listed();
        if (!now_listed) return std::unexpected(std::move(now_listed.error()));
        if (!*now_listed) return fail(Kind::ListChanged);
        return {};
    };

    constexpr int attempts = 2;
    for (int attempt = 1;; ++attempt) {
        // Each attempt starts from a fresh list. After a 409 the held list may lack the link that
        // got in first, and a new link built on it would follow the wrong predecessor.
        if (auto fresh = session_->refresh_devices(); !fresh) return fail(std::move(fresh.error()));
        auto already = listed();
        if (!already) return std::unexpected(std::move(already.error()));
        // The requester is already on the list, for example through another approving device, so
        // this is a success with nothing to post.
        if (*already) return {};

        // The limit and the link's predecessor come from the same list.
        auto link =
            session_->with_list([&](const core::devices::DeviceList& list) -> Result<core::Bytes> {
                if (list.current().size() >= core::devices::max_devices)
                    return fail(Kind::ListFull);
                auto made =
                    core::devices::append(list, context.id, core::devices::Add{entry}, signer);
                if (!made) return fail(Kind::Refused);
                return std::move(*made);
            });
        // Two layers of failure: the outer one is with_list failing to run the function, the inner
        // one is the function's own ListFull or Refused.
        if (!link) return fail(std::move(link.error()));
        if (!*link) return std::unexpected(std::move(link->error()));

        auto posted = session_->api().send_json("POST", "/v1/devices", body_of("link", **link),
                                                api::RidezApi::kOrdinary, stop);
        // An accepted post is not taken as the end; the requester must also show up on the list
        // fetched afterwards.
        if (posted) return settle();
        const auto* http = posted.error().as<ApiError::Http>();
        if (!http || http->status != 409) return fail(std::move(posted.error()));
        if (http->code == "list_full") return fail(Kind::ListFull);
        // A first 409 other than list_full goes round again on the newer chain. After the second,
        // settle decides: success if the requester got listed some other way, ListChanged if not.
        if (attempt >= attempts) return settle();
    }
}

Result<void> confirm(Incoming& incoming, const std::function<void(Stage)>& stage,
                     std::stop_token stop) {
    // Tested before the first stage is reported, so an expired request shows no progress at all.
    // stage must hold a function, as calling an empty std::function throws.
    if (incoming.expired()) return fail(Kind::Expired);
    stage(Stage::Send);
    if (auto sent = incoming.approve(stop); !sent) return sent;
    stage(Stage::Wait);
    auto proof = incoming.await_proof(stop);
    if (!proof) return std::unexpected(std::move(proof.error()));
    stage(Stage::Add);
    return incoming.add(*proof, stop);
}

}  // namespace ridez_desktop::pairing
