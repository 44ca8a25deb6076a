#pragma once
// How many password-based key derivations this test program has run.

namespace yelk::testing {

/// The number of PBKDF2 derivations run so far, by any code of the program.
int derivationCount();

}  // namespace yelk::testing
