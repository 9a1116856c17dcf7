#pragma once
// The host's main loop: reads the browser's messages, handles them on a bounded set of worker
// threads (those of one uid one after another) and writes the replies under a lock.

namespace quellbrook {

// Runs until the input ends or breaks; running handlers then end their waits, clear their
// folders and finish. Returns the exit status.
int runHost(int inputFd, int outputFd);

}  // namespace quellbrook
