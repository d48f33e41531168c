// The name rules from free text and from folders' listings: fitting, folding,
// numbering and conflict names of the drive's changes and of sync pairs, and
// composition. Whatever they are given, a fitted, numbered or conflict name is
// safe, a numbered name is free among the names taken, and composing twice
// changes nothing.
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "changes/conflict.hpp"
#include "changes/names.hpp"
#include "changes/text.hpp"
#include "support.hpp"
#include "syncfolder/names.hpp"

namespace core = kovra_ridez_core;
namespace names = core::changes::names;
namespace text = core::changes::text;
namespace sync_names = ridez_desktop::syncfolder::names;

namespace {

std::string text_of(kovra_fuzz::Input& in, std::size_t max) {
    const auto b = in.bytes(in.u16() % (max + 1));
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A name with one of the suffixes numbering adds, so that taken sets reach
// past the plain name.
std::string numbered(std::string_view name, unsigned n) {
    const auto split = names::split_extension(name);
    return std::string(split.stem) + " (" + std::to_string(n) + ")" + std::string(split.extension);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kovra_fuzz::Input in(data, size);
    const std::uint8_t mode = in.byte();
    const bool whole = mode & 0x80;
    switch (mode % 6) {
        case 0: {
            const std::string given = text_of(in, 1024);
            if (auto fitted = names::fit_name(given, whole))
                if (!text::safe_name(*fitted) || fitted->size() > names::fit_bytes) std::abort();
            break;
        }
        case 1: {
            const std::string name = text_of(in, 300);
            names::TakenSet taken;
            const unsigned run = in.byte();
            for (unsigned n = 0; n < run; ++n)
                taken.insert(names::fold(n == 0 ? name : numbered(name, n + 1)));
            for (std::uint8_t k = in.byte() % 4; k > 0; --k) taken.insert(names::fold(text_of(in, 64)));
            auto got = names::free(name, whole, taken);
            if (got && (!text::safe_name(*got) || taken.contains(names::fold(*got)))) std::abort();
            break;
        }
        case 2: {
            const std::string name = text_of(in, 300), first = text_of(in, 80),
                              second = text_of(in, 80), third = text_of(in, 80);
            auto got = core::changes::conflict::conflict_name(name, first, second, third);
            if (got && !text::safe_name(*got)) std::abort();
            break;
        }
        case 3: {
            const std::string given = text_of(in, 1024);
            if (auto composed = text::nfc(given)) {
                auto again = text::nfc(*composed);
                if (!again || *again != *composed) std::abort();
            }
            const std::string synced = sync_names::nfc(given);
            if (sync_names::nfc(synced) != synced) std::abort();
            (void)names::fold(given);
            (void)sync_names::fold(given, whole);
            break;
        }
        case 4:
        case 5: {
            // A name and a rule of which names are taken: the given ones, and
            // (by a hash) a share of all others the input picks.
            const std::string name = text_of(in, 300);
            const std::string other = text_of(in, 64);
            const unsigned share = in.byte();
            const sync_names::Taken taken = [&](const std::string& s) {
                return s == name || s == other || std::hash<std::string>{}(s) % 256 < share;
            };
            std::optional<std::string> got;
            if (mode % 6 == 4) {
                got = sync_names::free_name(name, taken);
            } else {
                const std::string device = text_of(in, 64);
                const auto time = static_cast<std::int64_t>(std::uint64_t{in.u32()} << 16 | in.u16());
                got = sync_names::conflict_name(name, device, time - (std::int64_t{1} << 46), taken);
            }
            if (got && taken(*got)) std::abort();
            break;
        }
    }
    return 0;
}
