#pragma once
#include <string>

// HOME, or the home folder of the account when the environment has none (a service, a bare su).
// Empty when neither is known.
std::string HomeDirectory();
