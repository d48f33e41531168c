// Finding a key given twice among the keys of one map that a reader does not
// know (and so cannot claim through `Fields`).
#pragma once

#include <set>

#include "cbor.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::cbor {

// Equal values have one encoding, so a set of encodings finds repeats without
// comparing every pair.
class KeySet {
  public:
    // False when an equal key was inserted before.
    bool insert(const Value& key);

  private:
    // Any strict order serves; length first keeps the byte comparison to
    // equal lengths.
    struct Order {
        bool operator()(const SecretBytes& a, const SecretBytes& b) const;
    };
    std::set<SecretBytes, Order> seen_;
};

}  // namespace kovra_ridez_core::cbor
