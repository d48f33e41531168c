// The one error type of the core library and its result alias.
#pragma once

#include <expected>
#include <string_view>

namespace kovra_ridez_core::error {

// Kinds in their stated order; callers may compare and switch on them.
enum class Error {
    Verify,   // a tag, MAC, signature, digest or hash link does not verify
    Format,   // malformed input, a broken limit or rule of a format, protocol misuse
    Random,   // the operating system's random source failed
    Refused,  // well-formed input that the rules refuse
};

constexpr std::string_view name(Error e) {
    switch (e) {
        case Error::Verify:
            return "Verify";
        case Error::Format:
            return "Format";
        case Error::Random:
            return "Random";
        case Error::Refused:
            return "Refused";
    }
    return "Format";
}

}  // namespace kovra_ridez_core::error

namespace kovra_ridez_core {

using error::Error;

template <class T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error: `return fail(Error::Format);`
inline std::unexpected<Error> fail(Error e) {
    return std::unexpected<Error>(e);
}

}  // namespace kovra_ridez_core
