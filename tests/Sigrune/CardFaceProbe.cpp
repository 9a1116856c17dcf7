// Waits until pcscd is ready for a test: it answers, lists READERS readers, and each SLOT given
// holds a card. Prints each step on stdout as it comes ("context", "readers N", "present K",
// "ready"), so that the caller can tell which one did not; exits 0 when all came, 1 on an error
// or after SECONDS. Run as a child, since a pcscd that accepted the connection but never answers
// would block its client for good.
//
// Usage: cardface_probe SECONDS READERS [SLOT...]
#include <winscard.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void sayError(const char* call, LONG rv) {
    char text[128];
    std::snprintf(text, sizeof text, "error %s 0x%08lX", call, static_cast<unsigned long>(rv));
    say(text);
}

std::vector<std::string> listReaders(SCARDCONTEXT context) {
    std::vector<std::string> names;
    DWORD length = 0;
    if (SCardListReaders(context, nullptr, nullptr, &length) != SCARD_S_SUCCESS || length == 0) return names;
    std::string buffer(length, '\0');
    if (SCardListReaders(context, nullptr, buffer.data(), &length) != SCARD_S_SUCCESS) return names;
    for (std::size_t pos = 0; pos < buffer.size() && buffer[pos] != '\0'; pos += names.back().size() + 1)
        names.emplace_back(buffer.c_str() + pos);
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const auto deadline = Clock::now() + std::chrono::seconds(std::strtoul(argv[1], nullptr, 10));
    const std::size_t readers = std::strtoul(argv[2], nullptr, 10);
    std::vector<std::size_t> slots;
    for (int i = 3; i < argc; ++i) {
        slots.push_back(std::strtoul(argv[i], nullptr, 10));
        if (slots.back() >= readers) return 2;
    }
    // Each blocking call waits a second at most, so that the deadline holds.
    auto slice = [&]() -> DWORD {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, 1000));
    };

    SCARDCONTEXT context = 0;
    LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (rv != SCARD_S_SUCCESS) {
        sayError("SCardEstablishContext", rv);
        return 1;
    }
    say("context");

    // Readers of the configuration are listed by the time pcscd answers; a late one is waited for.
    std::vector<std::string> names;
    SCARD_READERSTATE plugged{};
    plugged.szReader = "\\\\?PnP?\\Notification";
    plugged.dwCurrentState = SCARD_STATE_UNAWARE;
    for (long listed = -1;;) {
        names = listReaders(context);
        if (static_cast<long>(names.size()) != listed) {
            listed = static_cast<long>(names.size());
            say("readers " + std::to_string(listed));
        }
        if (names.size() == readers) break;
        if (slice() == 0) {
            SCardReleaseContext(context);
            return 1;
        }
        rv = SCardGetStatusChange(context, slice(), &plugged, 1);
        if (rv == SCARD_S_SUCCESS)
            plugged.dwCurrentState = plugged.dwEventState & ~SCARD_STATE_CHANGED;
        else if (rv != SCARD_E_TIMEOUT)
            usleep(50 * 1000);
    }

    std::vector<SCARD_READERSTATE> states(slots.size());
    std::vector<bool> seen(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        states[i].szReader = names[slots[i]].c_str();
        states[i].dwCurrentState = SCARD_STATE_UNAWARE;
    }
    while (!states.empty()) {
        rv = SCardGetStatusChange(context, slice(), states.data(), static_cast<DWORD>(states.size()));
        if (rv != SCARD_S_SUCCESS && rv != SCARD_E_TIMEOUT) {
            sayError("SCardGetStatusChange", rv);
            SCardReleaseContext(context);
            return 1;
        }
        bool all = true;
        for (std::size_t i = 0; i < states.size(); ++i) {
            const bool present = (states[i].dwEventState & SCARD_STATE_PRESENT) != 0;
            if (present && !seen[i]) say("present " + std::to_string(slots[i]));
            seen[i] = seen[i] || present;
            all = all && present;
            states[i].dwCurrentState = states[i].dwEventState & ~SCARD_STATE_CHANGED;
        }
        if (all) break;
        if (slice() == 0) {
            SCardReleaseContext(context);
            return 1;
        }
    }
    SCardReleaseContext(context);
    say("ready");
    return 0;
}
