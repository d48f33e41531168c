// Every backup journal that reads writes bytes that read as the same journal
// and write again to the same bytes. The ledger's changes it carries travel
// as the ledger writes them: applied to a ledger, written as its changes and
// carried by the journal again, they read back to the same ledger.
#include <cstdlib>
#include <optional>
#include <utility>

#include "backup/ledger.hpp"
#include "backup/store.hpp"

namespace backup = ridez_desktop::backup;
namespace ledger = ridez_desktop::backup::ledger;

namespace {

// The ledger the changes make of an empty one.
ledger::Ledger journal_applied(ledger::Changes changes) {
    ledger::Ledger l;
    l.apply(std::move(changes));
    return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = backup::read_journal(kovra_ridez_core::ByteView(data, size));
    if (!read) return 0;
    std::optional<ledger::Changes> changes = std::exchange(read->changes, std::nullopt);

    auto bytes = backup::write_journal(*read);
    if (!bytes) std::abort();
    auto again = backup::read_journal(*bytes);
    if (!again || !(*again == *read)) std::abort();
    auto twice = backup::write_journal(*again);
    if (!twice || *twice != *bytes) std::abort();
    if (!changes) return 0;

    const std::uint64_t upto = changes->upto;
    const auto applied = journal_applied(std::move(*changes));
    kovra_ridez_core::SecretBytes written;
    auto any = ledger::write_changes_to(applied, upto, written);
    if (!any) std::abort();  // what was read as text is UTF-8
    if (!*any) return 0;
    auto carried =
        backup::write_journal(*read, kovra_ridez_core::ByteView(written.data(), written.size()));
    if (!carried) std::abort();
    auto back = backup::read_journal(*carried);
    if (!back || back->open != read->open || !back->changes || back->changes->upto != upto)
        std::abort();
    if (!(journal_applied(std::move(*back->changes)) == applied)) std::abort();
    return 0;
}
