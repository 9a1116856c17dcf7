#pragma once
// Whole-file reads and writes that never leave a partial file behind and never follow a final link.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

enum class FinalLink { Refuse, Follow };

// A regular file (never a folder, pipe or device); nullopt when it is absent, not regular,
// larger than `maxSize` or unreadable (`reason` says which). A final link is refused unless
// `link` is Follow.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxSize, std::string* reason = nullptr,
                                           FinalLink link = FinalLink::Refuse);
// The same into `data` (whose storage is reused when large enough); false where that gives
// nullopt (`data` then holds no meaning).
bool readRegularFile(const std::string& path, std::size_t maxSize, std::string& data, std::string* reason = nullptr,
                     FinalLink link = FinalLink::Refuse);

// Buffers of at least this size are large: the whole huge pages inside one are asked to be
// backed by huge pages where the system allows, so that filling it costs a page fault per 2 MiB,
// not one per 4 KiB.
inline constexpr std::size_t kLargeBuffer = std::size_t{2} << 20;

// Makes room for `size` bytes in `buffer` (its text is kept); a large one as above.
void reserveBuffer(std::string& buffer, std::size_t size);
// `size` bytes from the C heap (free them with free), null when they cannot be had. A large
// buffer starts on a huge-page boundary, so that all of it can be backed by huge pages.
void* allocateBuffer(std::size_t size);

// Writes all of `data` to `fd`, retrying after interrupts. Uses write(2) only, so it may be
// called from a signal handler.
bool writeAll(int fd, std::string_view data);

// Writes a temporary file in the same folder with mode `mode`, fsyncs it, renames it over `path`
// and syncs the folder. On failure the old file is untouched and no temporary file is left.
bool writeFileAtomically(const std::string& path, std::string_view data, unsigned mode = 0600,
                         std::string* reason = nullptr);
// The same, the content written by `fill` into the temporary file's descriptor (false: a failure),
// for contents made piece by piece.
bool writeFileAtomically(const std::string& path, const std::function<bool(int fd)>& fill, unsigned mode = 0600,
                         std::string* reason = nullptr);

// A user's base folder: $`variable` when it is an absolute path, else `underHome` in the home
// folder ($HOME when absolute, else the user's record); nullopt when there is no home folder.
std::optional<std::string> userBaseFolder(const char* variable, const char* underHome);

}  // namespace platform::files
