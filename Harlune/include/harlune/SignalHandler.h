#pragma once
// Harlune's signals, by name. SIGTERM, SIGINT, SIGHUP and SIGQUIT are taken on a sigwait thread:
// every request not yet answered gets the shared failure error, then the process exits with
// 128 + the signal. Crash signals write the failure prepared for the request in progress with
// async-signal-safe calls only and re-raise. SIGPIPE is ignored; SIGCHLD and SIGCONT keep their
// default handling.

#include <functional>
#include <string>

#include "platform/Value.h"

namespace harlune {

// Blocks the termination signals in the calling thread; call first in main(), before any thread
// starts, so that every thread inherits the mask.
void blockTerminationSignals();

// Starts the sigwait thread and installs the crash handlers. `onSignal` runs on that thread
// before the exit.
void installSignalHandlers(std::function<void(int)> onSignal);

// The store that a crash writes for the request in progress: `store` with the shared failure
// keys added, prepared now and written by the handler as it is.
void prepareCrashFailure(const std::string& storePath, const platform::Value::Dictionary& store);
void clearCrashFailure();

// Only the crash handlers (for tests that crash a child process on purpose).
void installCrashHandlers();

}  // namespace harlune
