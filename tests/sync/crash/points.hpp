// What the counting crash points offer tests beyond the steps' count: a
// change of the world made at one named step, as if another program made
// it at that moment.
#pragma once

#include <functional>
#include <string>

namespace kovra_ridez_core::crash {

// Runs `hook` once, in the thread that reaches it, just before the next step
// labelled `label` is counted; a later call replaces a hook not run yet, and
// an empty `hook` drops it.
void before_next(std::string label, std::function<void()> hook);

}  // namespace kovra_ridez_core::crash
