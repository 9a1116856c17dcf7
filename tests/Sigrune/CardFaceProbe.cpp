// Asks pcscd whether it is ready: exit 0 when it lists READERS readers and each SLOT given holds
// a card, 1 otherwise. Run as a child with a bounded wait, since a pcscd that accepted the
// connection but never answers would block its client for good.
#include <winscard.h>

#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::size_t readers = std::strtoul(argv[1], nullptr, 10);
    SCARDCONTEXT context = 0;
    if (SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &context) != SCARD_S_SUCCESS) return 1;
    std::vector<std::string> names;
    DWORD length = 0;
    if (SCardListReaders(context, nullptr, nullptr, &length) == SCARD_S_SUCCESS && length > 0) {
        std::string buffer(length, '\0');
        if (SCardListReaders(context, nullptr, buffer.data(), &length) == SCARD_S_SUCCESS) {
            for (std::size_t pos = 0; pos < buffer.size() && buffer[pos] != '\0'; pos += names.back().size() + 1)
                names.emplace_back(buffer.c_str() + pos);
        }
    }
    bool ready = names.size() == readers;
    for (int i = 2; ready && i < argc; ++i) {
        const std::size_t slot = std::strtoul(argv[i], nullptr, 10);
        if (slot >= names.size()) {
            ready = false;
            break;
        }
        SCARD_READERSTATE state{};
        state.szReader = names[slot].c_str();
        state.dwCurrentState = SCARD_STATE_UNAWARE;
        ready = SCardGetStatusChange(context, 0, &state, 1) == SCARD_S_SUCCESS &&
                (state.dwEventState & SCARD_STATE_PRESENT);
    }
    SCardReleaseContext(context);
    return ready ? 0 : 1;
}
