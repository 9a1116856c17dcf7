#pragma once
// Starts Torvane through the launcher peer (tests/peers/torvane_launcher.py) in a fresh config home.

#include <string>
#include <vector>

#include "Process.h"
#include "platform/Value.h"

namespace testpeer {

// The launcher's report, after checking that it ran to its end and removed its screen script; a
// null value when it did not. `arguments` follow --program, --config-home and --timeout 40 (a
// later --timeout wins); `options` add to the launcher's environment; `printed`, when given, gets
// what the launcher printed (Torvane's stderr passes through it).
platform::Value runLauncher(const std::string& program, const std::vector<std::string>& arguments,
                            testsupport::RunOptions options, std::string* printed = nullptr);

}  // namespace testpeer
