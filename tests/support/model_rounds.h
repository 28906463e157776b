#pragma once

// The rounds of the threaded units' model tests: each round has a seed of its own, the same on
// every run unless TAMRISK_SEED says otherwise, named in the round's failures and by a watchdog
// when the round hangs.

#include <cstdint>
#include <functional>

namespace tamrisk::testing {

// Runs `round` once for each of `rounds` seeds in a row, inside a test: from seed 1, so that a
// failure repeats; from the seed N where TAMRISK_SEED=N, to repeat the failure of another run; from
// a random seed, printed on stderr, where TAMRISK_SEED=random, as CI's stress run has it. A failure
// inside a round names its seed, and the rounds stop after the first round that fails. A round that
// has not come back after a minute ends the process with a message that names the test and the
// seed.
void ForEachSeed(std::uint32_t rounds, const std::function<void(std::uint32_t seed)>& round);

}  // namespace tamrisk::testing
