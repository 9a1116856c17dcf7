#pragma once
// Thread-local converters and the end of the process.

#include <unistd.h>

#include "CLCLibrary.h"

namespace NORVO_LIB_NS {

// False on the process's first thread, whose thread-local converters end only with the process:
// the process's end takes them back. Closing them then would have the allocator first sort out
// all that was freed last (a signed document's tree), most of a large signature's exit.
inline bool closesAtThreadEnd() { return ::gettid() != ::getpid(); }

}  // namespace NORVO_LIB_NS
