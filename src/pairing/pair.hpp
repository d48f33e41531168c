// Adding this computer to the account through a device already on its list.
// The new device publishes a pairing request on the Ridez server and waits;
// the approving device reads the code, seals an approval to the requester,
// waits for its proof and appends it to the device chain. The two meet only
// under "/v1/pairing/{id}" with its "/approval" and "/proof".
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "bytes.hpp"
#include "device/device.hpp"
#include "pairing.hpp"
#include "setup/connection.hpp"
#include "setup/env.hpp"
#include "setup/error.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::pairing {

// How long a request waits for its approval, and a new device to be listed.
inline constexpr std::uint64_t expiry_ms = 120'000;
inline constexpr std::uint64_t poll_ms = 2'000;
// The approving device waits for the proof this long past its deadline.
inline constexpr std::uint64_t proof_grace_ms = 60'000;
inline constexpr std::uint64_t proof_first_delay_ms = 1'000;
inline constexpr std::uint64_t proof_max_delay_ms = 5'000;
// A request this close to its end still gets this long to be confirmed.
inline constexpr std::uint64_t least_left_ms = 30'000;

struct PairingError {
    enum class Kind : std::uint8_t {
        Setup,
        Expired,
        TooMany,
        ApprovalRefused,
        NotACode,
        Mismatch,
        Refused,
        ProofFailed,
        ListChanged,
        ListFull,
    };
    Kind kind = Kind::Setup;
    std::optional<setup::SetupError> setup;  // exactly with `Kind::Setup`

    static PairingError of(Kind kind) { return PairingError{kind, std::nullopt}; }
    static PairingError from(setup::SetupError e) {
        return PairingError{Kind::Setup, std::move(e)};
    }
    static PairingError api(api::ApiError e) { return from(setup::SetupError::api(std::move(e))); }

    friend bool operator==(const PairingError&, const PairingError&) = default;
};

template <class T>
using Result = std::expected<T, PairingError>;

// The new device's text: handles Expired, TooMany, ApprovalRefused and the
// set-up errors itself, the rest as `explain_approval`.
std::string explain(const PairingError& error);
// The approving device's text.
std::string explain_approval(const PairingError& error);

// The text with every Unicode white-space character removed, wherever it is.
std::string clean_code(std::string_view text);

// ---- the new device ------------------------------------------------------------

class NewDevice {
  public:
    // Makes the request at the clock's time; a core failure is `Setup`.
    static Result<std::shared_ptr<NewDevice>> create(std::shared_ptr<setup::Connection> connection,
                                                     setup::Context context);

    // "/v1/pairing/{id}".
    std::string path() const;
    // The code to show and draw as a QR image.
    std::string_view text() const { return {request_.text.data(), request_.text.size()}; }
    const std::string& security_code() const { return request_.code; }
    std::uint64_t created_ms() const { return created_ms_; }
    std::uint64_t expires_ms() const { return created_ms_ + expiry_ms; }

    // Publishes the request: 429 is `TooMany`, any other failure `Setup`.
    Result<void> start(std::stop_token stop = {});

    // Waits for the approval until 120 s after creation, proves, waits up to
    // 120 s more to be listed and builds the session. A stop request ends it
    // with `Setup` carrying the network kind. The account key is stored in the
    // keychain as soon as the approval opens.
    Result<std::shared_ptr<session::RidezSession>> wait(std::stop_token stop = {});

    NewDevice(const NewDevice&) = delete;
    NewDevice& operator=(const NewDevice&) = delete;

  private:
    NewDevice(setup::Context context, kovra_ridez_core::pairing::Pending request,
              std::shared_ptr<setup::Connection> connection, std::uint64_t created_ms)
        : context_(std::move(context)),
          request_(std::move(request)),
          connection_(std::move(connection)),
          created_ms_(created_ms) {}

    Result<kovra_ridez_core::Bytes> approval(std::stop_token stop);
    Result<kovra_ridez_core::devices::DeviceList> listed(index::Index& index, std::stop_token stop);

    setup::Context context_;
    kovra_ridez_core::pairing::Pending request_;
    std::shared_ptr<setup::Connection> connection_;
    std::uint64_t created_ms_ = 0;
};

// ---- the approving device ---------------------------------------------------------

// The approving device's progress, sent to the page as "send", "wait", "add".
enum class Stage : std::uint8_t { Send, Wait, Add };
std::string_view stage_text(Stage stage);

class Incoming {
  public:
    // The code check: not a code is `NotACode`, a request the server no longer
    // has `Expired`; the server's copy must be the request the code names
    // (`Mismatch`), of this account and fresh (`Refused`).
    static Result<Incoming> read(std::shared_ptr<session::RidezSession> session,
                                 std::string_view code);

    // The requester's name; none when its bytes are not a name record.
    std::optional<device::DeviceName> name() const;
    const std::string& security_code() const { return request_.code; }
    const kovra_ridez_core::Id& device() const { return request_.device; }
    std::uint64_t time_ms() const { return request_.time; }
    std::uint64_t deadline_ms() const { return deadline_ms_; }
    // The clock has reached the deadline.
    bool expired() const;
    const std::string& path() const { return path_; }
    // The session that read the request; every later step works through it.
    const std::shared_ptr<session::RidezSession>& session() const { return session_; }

    // The requester is on the session's list with its signing key.
    Result<bool> listed() const;

    // Seals the approval and puts it on the server: 404 is `Expired`, 409 means
    // it is already there.
    Result<void> approve(std::stop_token stop = {});
    // Waits for the new device's proof until 60 s past the deadline; a
    // missing proof or no answer is "not yet".
    Result<kovra_ridez_core::Bytes> await_proof(std::stop_token stop = {});
    // Checks the proof and appends the requester to the device chain, with
    // one more try when the chain moved on meanwhile.
    Result<void> add(kovra_ridez_core::ByteView proof, std::stop_token stop = {});

  private:
    Incoming(kovra_ridez_core::pairing::Request request, std::string path,
             std::shared_ptr<session::RidezSession> session, std::uint64_t deadline_ms)
        : request_(std::move(request)),
          path_(std::move(path)),
          session_(std::move(session)),
          deadline_ms_(deadline_ms) {}

    kovra_ridez_core::pairing::Request request_;
    std::string path_;
    std::shared_ptr<session::RidezSession> session_;
    std::uint64_t deadline_ms_ = 0;
    std::optional<kovra_ridez_core::pairing::Approval> approval_;
};

// The confirm command's road: approve, wait for the proof, add; `stage` hears
// each stage as it is reached.
Result<void> confirm(Incoming& incoming, const std::function<void(Stage)>& stage,
                     std::stop_token stop = {});

}  // namespace ridez_desktop::pairing
