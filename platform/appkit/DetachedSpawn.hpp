// Starting a program detached: in a session of its own, standard input from
// /dev/null, adopted by init so that no child is left to reap.
#pragma once

#include <string>
#include <vector>

namespace appkit::detail {

// Runs argv[0] (a path) with `argv`. True once exec succeeded; false with
// `error` set when it could not start.
bool spawnDetached(const std::vector<std::string>& argv, std::string& error);

}  // namespace appkit::detail
