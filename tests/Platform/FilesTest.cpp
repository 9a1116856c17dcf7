// Large buffers: whole, writable, and their huge pages asked for where the kernel has them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/Files.h"

namespace {

using platform::files::kLargeBuffer;

bool kernelHasHugePages() { return std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"); }

// Whether the mapping that holds `p` is marked for huge pages (VmFlags "hg" in smaps).
bool markedForHugePages(const void* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return (line + " ").find(" hg ") != std::string::npos;
        }
    }
    return false;
}

constexpr std::size_t kSizes[] = {1, 4096, kLargeBuffer - 1, kLargeBuffer, kLargeBuffer + 1, 3 * kLargeBuffer + 17,
                                  9 * kLargeBuffer};

}  // namespace

TEST(LargeBuffers, AllocatedWholeAndLargeOnesOnHugePages) {
    for (const std::size_t size : kSizes) {
        SCOPED_TRACE(size);
        std::unique_ptr<char, decltype(&std::free)> buffer(static_cast<char*>(platform::files::allocateBuffer(size)),
                                                           &std::free);
        ASSERT_TRUE(buffer);
        std::memset(buffer.get(), 'x', size);
        EXPECT_EQ(buffer.get()[size - 1], 'x');
        if (size < kLargeBuffer) continue;
        // A large buffer starts on a huge page, and its whole huge pages are asked for.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.get()) % kLargeBuffer, 0u);
        if (kernelHasHugePages()) {
            EXPECT_TRUE(markedForHugePages(buffer.get()));
            EXPECT_TRUE(markedForHugePages(buffer.get() + (size & ~(kLargeBuffer - 1)) - 1));
        }
    }
    // A size no allocation can have is refused, not wrapped around.
    EXPECT_EQ(platform::files::allocateBuffer(SIZE_MAX - 1), nullptr);
}

TEST(LargeBuffers, ReservedTextKeptAndLargeOnesOnHugePages) {
    for (const std::size_t size : kSizes) {
        SCOPED_TRACE(size);
        std::string text = "abc";
        platform::files::reserveBuffer(text, size);
        EXPECT_EQ(text, "abc");
        EXPECT_GE(text.capacity(), size);
        // Filled to the size reserved, and asked for less: the buffer stays where it is.
        const char* before = text.data();
        text.resize(std::max<std::size_t>(size, 3), 'y');
        platform::files::reserveBuffer(text, size / 2);
        EXPECT_EQ(text.data(), before);
        EXPECT_EQ(text.compare(0, 3, "abc"), 0);
        // The whole huge pages inside a large buffer are asked for (a buffer of two holds one
        // wherever it starts).
        if (size >= 2 * kLargeBuffer && kernelHasHugePages()) {
            const auto first = (reinterpret_cast<std::uintptr_t>(text.data()) + kLargeBuffer - 1) & ~(kLargeBuffer - 1);
            EXPECT_TRUE(markedForHugePages(reinterpret_cast<const void*>(first)));
        }
    }
}
