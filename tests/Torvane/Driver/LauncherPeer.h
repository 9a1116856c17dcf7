#pragma once
// Starts Torvane through the launcher peer (tests/peers/torvane_launcher.py) in a fresh config home.

#include <string>
#include <vector>

#include "Process.h"
#include "platform/Value.h"

namespace testpeer {

// The launcher's report, after checking that it ran to its end; a null value when it did not.
// `arguments` follow --program and --config-home; `options` add to the launcher's environment.
platform::Value runLauncher(const std::string& program, const std::vector<std::string>& arguments,
                            testsupport::RunOptions options);

}  // namespace testpeer
