#pragma once
// A main for benchmark binaries whose figures are ratios: each measured
// benchmark names the plain reference it is compared with (in the same
// binary, so both come from one run on the same machine), and the goal the
// ratio must stay under. After the usual report it prints one line per
// ratio: the medians of the repetitions (CPU time per iteration), the ratio
// and whether it meets its goal. The exit status says nothing of the goals:
// figures on a shared machine are for reading, not for gating.
#include <string>

namespace benchsupport {

// Compares benchmark `name` with benchmark `reference` (names as registered,
// without arguments); `goal` is the largest ratio that meets the goal.
void compare(std::string name, std::string reference, double goal);

} // namespace benchsupport
