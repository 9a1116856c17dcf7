// The card commands of the reader over PC/SC.
#include <openssl/crypto.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CLCDebugDump.h"
#include "CLCSurfaceInfo.h"
#include "CLCSurfaceInfoInternal.h"

namespace NORVO_LIB_NS {

namespace {

// pcsclite's codes are 64-bit here; the system speaks their 32-bit values.
int32_t code32(LONG rv) { return static_cast<int32_t>(static_cast<uint32_t>(rv)); }

// Answers are never longer than 256 data bytes and the status word; the rest is headroom.
constexpr std::size_t kAnswerBuffer = 1024;
constexpr std::size_t kReadChunk = 0xFA;

void log(int line, const char* method, const std::string& message) {
    CLCDebugDump::OutputLog(kSurfaceSourceFile, line, method, message.c_str());
}

std::string hex4(uint8_t p1, uint8_t p2) { return surface::hex2(p1) + surface::hex2(p2); }

}  // namespace

int64_t CLCSurfaceInfo::transmit(SCARDHANDLE card, const std::vector<unsigned char>& command,
                                 std::vector<unsigned char>& answer) {
    const SCARD_IO_REQUEST* pci = m_protocol == SCARD_PROTOCOL_T0 ? SCARD_PCI_T0 : SCARD_PCI_T1;
    answer.assign(kAnswerBuffer, 0);
    DWORD length = static_cast<DWORD>(answer.size());
    LONG rv = SCardTransmit(card, pci, command.data(), static_cast<DWORD>(command.size()), nullptr, answer.data(),
                            &length);
    if (rv != SCARD_S_SUCCESS) {
        answer.clear();
        return code32(rv);
    }
    answer.resize(std::min<std::size_t>(length, kAnswerBuffer));
    return 0;
}

int32_t CLCSurfaceInfo::ConnectCard(SCARDCONTEXT* context, SCARDHANDLE* card) {
    static const char* method = "ConnectCard";
    LONG rv = SCardEstablishContext(SCARD_SCOPE_USER, nullptr, nullptr, &m_context);
    if (rv != SCARD_S_SUCCESS) {
        log(__LINE__, method, "SCardEstablishContext Failed.");
        return code32(rv);
    }
    m_hasContext = true;
    if (context) *context = m_context;

    DWORD length = 0;
    rv = SCardListReaders(m_context, nullptr, nullptr, &length);
    if (rv != SCARD_S_SUCCESS) {
        log(__LINE__, method, "SCardListReaders get size Failed.");
        return code32(rv);
    }
    std::vector<char> names(static_cast<std::size_t>(length) + 2, '\0');
    rv = SCardListReaders(m_context, nullptr, names.data(), &length);
    if (rv != SCARD_S_SUCCESS) {
        log(__LINE__, method, "SCardListReaders get value Failed.");
        return code32(rv);
    }
    std::vector<std::string> readers;
    const std::size_t end = std::min<std::size_t>(length, names.size() - 2);
    for (std::size_t pos = 0; pos < end && names[pos] != '\0';) {
        std::string name(names.data() + pos);
        pos += name.size() + 1;
        readers.push_back(std::move(name));
    }
    if (readers.empty()) {
        log(__LINE__, method, "readerWriter is not found.");
        return code32(SCARD_E_NO_READERS_AVAILABLE);
    }

    for (const std::string& reader : readers) {
        SCARDHANDLE handle = 0;
        DWORD protocol = 0;
        rv = SCardConnect(m_context, reader.c_str(), SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &handle,
                          &protocol);
        if (rv != SCARD_S_SUCCESS) {
            log(__LINE__, method, reader + " is cardConnect Failed.");
            continue;
        }
        m_card = handle;
        m_hasCard = true;
        m_protocol = protocol;
        unsigned char sw[2] = {0, 0};
        int64_t sent = -1;
        try {
            sent = CommandSend(SELECT_FILE, handle, sw, nullptr);
        } catch (const CLCSignerException&) {
            log(__LINE__, method, reader + " is selectfile Exception.");
        }
        if (sent == 0 && sw[0] == 0x90 && sw[1] == 0x00) {
            log(__LINE__, method, reader + " is cardConnect & selectfile Success.");
            if (card) *card = handle;
            return 0;
        }
        log(__LINE__, method, reader + " is selectfile Failed(returnValue or status error).");
        SCardDisconnect(handle, SCARD_LEAVE_CARD);
        m_hasCard = false;
        m_card = 0;
    }
    return code32(SCARD_W_REMOVED_CARD);
}

int32_t CLCSurfaceInfo::DisconnectCard(SCARDCONTEXT context, SCARDHANDLE card) {
    int32_t result = 0;
    if (m_hasCard) {
        LONG rv = SCardDisconnect(card, SCARD_LEAVE_CARD);
        m_hasCard = false;
        m_card = 0;
        if (rv != SCARD_S_SUCCESS) result = code32(rv);
    }
    if (m_hasContext) {
        LONG rv = SCardReleaseContext(context);
        m_hasContext = false;
        m_context = 0;
        if (rv != SCARD_S_SUCCESS && result == 0) result = code32(rv);
    }
    return result;
}

int64_t CLCSurfaceInfo::CommandSend(int command, SCARDHANDLE card, unsigned char status[2],
                                   const CLCSurfaceByteArray* data) {
    static const char* method = "CLCSurfaceInfo::CommandSend";
    std::vector<unsigned char> apdu;
    std::vector<unsigned char> answer;
    try {
        const char* name = nullptr;
        switch (command) {
        case SELECT_FILE:
            name = "【SELECT_FILE】";
            apdu.assign(command_select_file_AP, command_select_file_AP + sizeof command_select_file_AP);
            break;
        case VERIFY_PIN:
            name = "【VERIFY_PIN】";
            // An empty PIN or one that no length byte can carry never reaches the card.
            if (!data || data->getSize() == 0 || data->getSize() > kMaxPinLength)
                SURFACE_FAIL(method, "【VERIFY_PIN】PIN length error.", kSurfaceErrorUnexpected, 0);
            apdu.assign(command_verify_pin, command_verify_pin + sizeof command_verify_pin);
            apdu.push_back(static_cast<unsigned char>(data->getSize()));
            apdu.insert(apdu.end(), data->getValue(), data->getValue() + data->getSize());
            break;
        case COMPUTE_DIGITAL_SIG:
            name = "【COMPUTE_DIGITAL_SIG】";
            if (!data || data->getSize() == 0 || data->getSize() > 255)
                SURFACE_FAIL(method, "【COMPUTE_DIGITAL_SIG】data length error.", kSurfaceErrorUnexpected, 0);
            apdu.assign(command_compute_signature, command_compute_signature + 4);
            apdu.push_back(static_cast<unsigned char>(data->getSize()));
            apdu.insert(apdu.end(), data->getValue(), data->getValue() + data->getSize());
            apdu.push_back(0x00);
            break;
        case READ_AP_BASIC_INFO:
        case READ_INTERNAL_AUTH_PUBLIC_KEY:
        case READ_SIGN_VERIFY_PUBLIC_KEY_CERT:
        case READ_PERSONAL_NUMBER:
        case READ_BASIC_4_INFO: {
            static const uint8_t sfi[] = {0, 5, 0, 7, 4, 1, 2};
            CLCSurfaceByteArray file;
            command_readBinary(static_cast<uint8_t>(0x80 + sfi[command]), 0x00, card, status, file);
            // A file that answered an error status is judged by the caller, not analysed.
            if (status[0] != 0x90 || status[1] != 0x00) return 0;
            const unsigned char* bytes = file.getValue();
            const std::size_t size = file.getSize();
            switch (command) {
            case READ_AP_BASIC_INFO: AnalyzeAPBasicInfo(bytes, size); break;
            case READ_INTERNAL_AUTH_PUBLIC_KEY: AnalyzeInternalAuthPublicKey(bytes, size); break;
            case READ_SIGN_VERIFY_PUBLIC_KEY_CERT: AnalyzePublicKeyCert(bytes, size); break;
            case READ_PERSONAL_NUMBER: AnalyzePersonalNumber(bytes, size); break;
            default: Analyze4Infomation(bytes, size); break;
            }
            return 0;
        }
        default:
            SURFACE_FAIL(method, "commandError.", kSurfaceErrorUnexpected, 0);
        }

        int64_t rv = transmit(card, apdu, answer);
        OPENSSL_cleanse(apdu.data(), apdu.size());
        if (rv != 0) {
            log(__LINE__, method, std::string(name) + "SCardTransmit failed.");
            return rv;
        }
        if (answer.size() < 2) SURFACE_FAIL(method, std::string(name) + "responseSizeError statusCode nothing.", kSurfaceErrorUnexpected, 0);
        status[0] = answer[answer.size() - 2];
        status[1] = answer[answer.size() - 1];
        if (command == COMPUTE_DIGITAL_SIG && !m_internalAuthAnswer.Memcpy(answer.data(), answer.size() - 2))
            SURFACE_FAIL(method, "Exception [enCommand] = [07]. ", kSurfaceErrorUnexpected, 0);
        return 0;
    } catch (const CLCSurfaceInfoException&) {
        if (!apdu.empty()) OPENSSL_cleanse(apdu.data(), apdu.size());
        throw;
    } catch (...) {
        if (!apdu.empty()) OPENSSL_cleanse(apdu.data(), apdu.size());
        SURFACE_FAIL(method, "Exception [enCommand] = [" + surface::hex2(static_cast<unsigned>(command)) + "]. ",
                     kSurfaceErrorUnexpected, 0);
    }
}

int32_t CLCSurfaceInfo::command_readBinary(uint8_t p1, uint8_t p2, SCARDHANDLE card, unsigned char status[2],
                                           CLCSurfaceByteArray& out) {
    static const char* method = "CLCSurfaceInfo::command_readBinary";
    try {
        const unsigned char firstLe = (p1 == 0x81 && p2 == 0x00) ? 0x0F : static_cast<unsigned char>(kReadChunk);
        std::vector<unsigned char> apdu = {0x00, 0xB0, p1, p2, firstLe};
        std::vector<unsigned char> answer;
        std::size_t gathered = 0;
        std::size_t expected = 0;
        bool first = true;
        while (true) {
            if (transmit(card, apdu, answer) != 0)
                SURFACE_FAIL(method, "SCardTransmit ERR. [P1P2] = [" + hex4(p1, p2) + "]. ", kSurfaceErrorUnexpected, 0);
            if (answer.size() < 2) SURFACE_FAIL(method, "responseSizeError statusCode nothing.", kSurfaceErrorUnexpected, 0);
            const std::size_t count = answer.size() - 2;
            status[0] = answer[count];
            status[1] = answer[count + 1];
            // An error status ends the reading; the caller judges it.
            if (status[0] != 0x90 || status[1] != 0x00) return 0;
            if (count > 0 && !out.Memcat(answer.data(), count))
                SURFACE_FAIL(method, "CLCSurfaceInfo::command_readBinary Exception [P1P2] = [" + hex4(p1, p2) + "]. ",
                             kSurfaceErrorUnexpected, 0);
            gathered += count;
            if (first) {
                first = false;
                // The file's outer header gives its whole length.
                const unsigned char* head = out.getValue() + (out.getSize() - gathered);
                if (gathered < 3 || (head[2] == 0x82 && gathered < 5))
                    SURFACE_FAIL(method, "responseSizeError first answer too short. [P1P2] = [" + hex4(p1, p2) + "]. ",
                                 kSurfaceErrorUnexpected, 0);
                expected = head[2] == 0x82 ? 5 + (static_cast<std::size_t>(head[3]) << 8 | head[4]) : 3 + head[2];
            }
            if (count == 0 || expected <= gathered) return 0;
            if (gathered > kMaxReadOffset)
                SURFACE_FAIL(method, "file too long. [P1P2] = [" + hex4(p1, p2) + "]. ", kSurfaceErrorUnexpected, 0);
            apdu = {0x00, 0xB0, static_cast<unsigned char>(gathered >> 8), static_cast<unsigned char>(gathered & 0xFF),
                    static_cast<unsigned char>(std::min(expected - gathered, kReadChunk))};
        }
    } catch (const CLCSurfaceInfoException&) {
        throw;
    } catch (...) {
        SURFACE_FAIL(method, "CLCSurfaceInfo::command_readBinary Exception [P1P2] = [" + hex4(p1, p2) + "]. ",
                     kSurfaceErrorUnexpected, 0);
    }
}

}  // namespace NORVO_LIB_NS
