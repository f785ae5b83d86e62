#pragma once
// Exit status of the views' checks (cli/boot-views.h); the options themselves are declared with
// the others in cli/options.cpp.

namespace velmo::sim {

// Exit status of a run whose boots ended well but did not show what --expect-text or
// --expect-error asked for.
inline constexpr int kExitExpectation = 5;

}  // namespace velmo::sim
