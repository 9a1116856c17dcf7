#pragma once
// Hand-made binary property lists for tests of the readers.

#include <cstdint>
#include <string>

namespace testsupport {

// {key: [A, A, ... `outer` times]} where A is [S, S, ... `inner` times] and S one ASCII text of
// `textBytes` bytes: five objects, each stored once, which a reader that copies every reference
// turns into outer * inner * textBytes bytes.
inline std::string sharedReferencePlist(const std::string& key, std::uint32_t outer, std::uint32_t inner,
                                        std::uint32_t textBytes) {
    std::string out = "bplist00";
    auto be = [&](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto marker = [&](std::uint8_t type, std::uint64_t count) {
        if (count < 15) {
            out.push_back(static_cast<char>(type << 4 | count));
        } else {
            out.push_back(static_cast<char>(type << 4 | 0xF));
            out.push_back(static_cast<char>(0x12));
            be(count, 4);
        }
    };
    std::uint64_t offsets[5];
    offsets[0] = out.size();  // the dictionary: key 1, value 2
    marker(0xD, 1);
    out.push_back(1);
    out.push_back(2);
    offsets[1] = out.size();
    marker(0x5, key.size());
    out += key;
    offsets[2] = out.size();
    marker(0xA, outer);
    out.append(outer, static_cast<char>(3));
    offsets[3] = out.size();
    marker(0xA, inner);
    out.append(inner, static_cast<char>(4));
    offsets[4] = out.size();
    marker(0x5, textBytes);
    out.append(textBytes, 'x');
    const std::uint64_t table = out.size();
    for (auto o : offsets) be(o, 4);
    out.append(6, '\0');
    out.push_back(4);  // offset size
    out.push_back(1);  // reference size
    be(5, 8);
    be(0, 8);
    be(table, 8);
    return out;
}

}  // namespace testsupport
