// The byte array and the TLV reader of the card-face data: the element forms, look-ups, every
// truncation and seeded mutations (run under AddressSanitizer with the parser suites).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "CLCSurfaceByteArray.h"
#include "CLCTlvBox.h"

namespace {

using sigrune::CLCSurfaceByteArray;
using sigrune::CLCTlvBox;
using Bytes = std::vector<unsigned char>;

Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        if (text[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes valueOf(const CLCTlvBox& box, int32_t tag) {
    const auto* element = box.find(tag);
    if (!element) return {};
    return Bytes(element->GetValue(), element->GetValue() + element->GetLength());
}

TEST(SurfaceByteArray, CopyAppendCompare) {
    CLCSurfaceByteArray a;
    EXPECT_EQ(a.getValue(), nullptr);
    EXPECT_EQ(a.getSize(), 0u);
    const unsigned char ab[] = {1, 2};
    const unsigned char cd[] = {3, 4, 5};
    ASSERT_TRUE(a.Memcat(ab, 2));  // on an empty array, a copy
    ASSERT_TRUE(a.Memcat(cd, 3));
    EXPECT_EQ(Bytes(a.getValue(), a.getValue() + a.getSize()), (Bytes{1, 2, 3, 4, 5}));
    CLCSurfaceByteArray b(ab, 2);
    EXPECT_FALSE(a.IsEqual(b));
    ASSERT_TRUE(b.Memcpy(a.getValue(), a.getSize()));
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_TRUE(CLCSurfaceByteArray().IsEqual(CLCSurfaceByteArray()));
    ASSERT_TRUE(b.Alloc(4));
    EXPECT_EQ(Bytes(b.getValue(), b.getValue() + 4), (Bytes{0, 0, 0, 0}));
    b.Clear();
    EXPECT_EQ(b.getSize(), 0u);

    // Sizes of 65,536 bytes and more are appended whole.
    CLCSurfaceByteArray big;
    ASSERT_TRUE(big.Alloc(70000));
    CLCSurfaceByteArray joined(ab, 2);
    ASSERT_TRUE(joined.Memcat(big));
    EXPECT_EQ(joined.getSize(), 70002u);
    ASSERT_TRUE(joined.Memcat(joined));
    EXPECT_EQ(joined.getSize(), 140004u);
}

TEST(SurfaceByteArray, HexText) {
    struct Row {
        std::string text;
        bool ok;
        Bytes bytes;
    };
    const Row rows[] = {
        {"0A1b", true, {0x0A, 0x1B}},
        {"ffFF00", true, {0xFF, 0xFF, 0x00}},
        {"ABC", true, {0xAB, 0x0C}},  // an odd final digit is converted alone
        {"0G", false, {}},
        {"G0", false, {}},
        {"1 ", false, {}},
        {"", false, {}},
    };
    for (const Row& row : rows) {
        CLCSurfaceByteArray a(reinterpret_cast<const unsigned char*>(row.text.data()), row.text.size());
        EXPECT_EQ(a.ConvertBytesFromHexString(), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(Bytes(a.getValue(), a.getValue() + a.getSize()), row.bytes) << row.text;
        } else {
            // Refused text stays as it was.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(a.getValue()), a.getSize()), row.text);
        }
    }
}

TEST(SurfaceTlv, ElementForms) {
    CLCTlvBox box;
    Bytes data = hex("DF2203414243DF2300");
    ASSERT_TRUE(box.Parse(data.data(), data.size()));
    ASSERT_NE(box.find(0xDF22), nullptr);
    EXPECT_EQ(valueOf(box, 0xDF22), hex("414243"));
    EXPECT_EQ(box.find(0xDF22)->GetOffset(), 0u);
    ASSERT_NE(box.find(0xDF23), nullptr);
    EXPECT_EQ(box.find(0xDF23)->GetLength(), 0u);
    EXPECT_EQ(box.find(0xDF23)->GetOffset(), 6u);

    // A value of 300 bytes in the 0x82 form, after a one-byte-tag element.
    Bytes longForm = hex("9001AA91 82012C");
    longForm.insert(longForm.end(), 300, 0x5A);
    CLCTlvBox keyBox;
    ASSERT_TRUE(keyBox.ParseKey(longForm.data(), longForm.size()));
    EXPECT_EQ(valueOf(keyBox, 0x90), hex("AA"));
    EXPECT_EQ(valueOf(keyBox, 0x91), Bytes(300, 0x5A));
    EXPECT_EQ(keyBox.find(0x91)->GetOffset(), 3u);

    // The later of two equal tags is the one found.
    CLCTlvBox twice;
    Bytes same = hex("DF2201AADF2201BB");
    ASSERT_TRUE(twice.Parse(same.data(), same.size()));
    EXPECT_EQ(valueOf(twice, 0xDF22), hex("BB"));
    EXPECT_EQ(twice.find(0xDF22)->GetOffset(), 4u);
}

TEST(SurfaceTlv, RefusedData) {
    const char* rows[] = {
        "DF2280",          // length forms other than 0x00-0x7F and 0x82
        "DF228101AA",
        "DF2283000001AA",
        "DF22FF",
        "DF2203AAAA",      // value past the end
        "DF228201",        // length field past the end
        "DF22",            // no length
        "DF",              // half a tag
        "DF2201AADF",      // a second element cut in its tag
    };
    for (const char* row : rows) {
        CLCTlvBox box;
        Bytes data = hex(row);
        EXPECT_FALSE(box.Parse(data.data(), data.size())) << row;
        EXPECT_EQ(box.find(0xDF22), nullptr) << row;
        // Nothing is kept, so the box can parse again.
        Bytes good = hex("DF2201AA");
        EXPECT_TRUE(box.Parse(good.data(), good.size())) << row;
    }
    CLCTlvBox box;
    EXPECT_FALSE(box.Parse(nullptr, 3));
}

TEST(SurfaceTlv, ParsesOnceUntilCleared) {
    CLCTlvBox box;
    Bytes first = hex("DF2201AA");
    Bytes second = hex("DF2301BB");
    ASSERT_TRUE(box.Parse(first.data(), first.size()));
    EXPECT_FALSE(box.Parse(second.data(), second.size()));
    EXPECT_EQ(box.find(0xDF23), nullptr);
    box.ClearBuffer();
    ASSERT_TRUE(box.Parse(second.data(), second.size()));
    EXPECT_EQ(valueOf(box, 0xDF22), hex("AA"));  // old elements stay until the map is cleared
    box.ClearTlvMap();
    EXPECT_EQ(box.find(0xDF23), nullptr);
}

TEST(SurfaceTlv, BytesValueLookUps) {
    CLCTlvBox box;
    Bytes data = hex("DF2203414243DF2400");
    ASSERT_TRUE(box.Parse(data.data(), data.size()));
    unsigned char buffer[8];
    std::memset(buffer, 0xEE, sizeof buffer);
    std::size_t size = 2;  // one less than the value
    EXPECT_FALSE(box.GetBytesValue(0xDF22, buffer, &size));
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(buffer[0], 0xEE);
    size = 5;
    std::size_t offset = 99;
    ASSERT_TRUE(box.GetBytesValue(0xDF22, buffer, &size, &offset));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{0x41, 0x42, 0x43, 0, 0, 0xEE}));
    size = sizeof buffer;
    EXPECT_FALSE(box.GetBytesValue(0x1234, buffer, &size));
    size = sizeof buffer;
    ASSERT_TRUE(box.GetBytesValue(0xDF24, buffer, &size));
    EXPECT_EQ(size, 0u);
    CLCSurfaceByteArray array;
    ASSERT_TRUE(box.GetBytesValue(0xDF22, array));
    EXPECT_EQ(array.getSize(), 3u);
    EXPECT_FALSE(box.GetBytesValue(0x1234, array));
}

// Every prefix and thousands of mutations of a well-formed run: a parse either succeeds with
// elements that lie inside the data, or fails leaving nothing.
TEST(SurfaceTlv, TruncationsAndMutations) {
    Bytes good = hex("DF2203414243DF2382012C");
    good.insert(good.end(), 300, 0x33);
    Bytes tail = hex("DF2400DF2501 31");
    good.insert(good.end(), tail.begin(), tail.end());
    for (int tagSize : {1, 2}) {
        for (std::size_t cut = 0; cut <= good.size(); ++cut) {
            CLCTlvBox box;
            Bytes prefix(good.begin(), good.begin() + cut);
            bool ok = box.ParseTLV(prefix.data(), prefix.size(), tagSize);
            if (tagSize == 2 && (cut == 6 || cut == 311 || cut == 314 || cut == good.size())) {
                EXPECT_TRUE(ok) << cut;
            }
            if (!ok) {
                EXPECT_EQ(box.find(0xDF22), nullptr) << cut;
            }
        }
    }
    std::mt19937 random(18);
    for (int round = 0; round < 5000; ++round) {
        Bytes data = good;
        int changes = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < changes; ++i) data[random() % data.size()] = static_cast<unsigned char>(random());
        data.resize(random() % (data.size() + 1));
        CLCTlvBox box;
        if (box.ParseTLV(data.data(), data.size(), 1 + static_cast<int>(random() % 2))) {
            for (int32_t tag : {0xDF22, 0xDF23, 0xDF24, 0xDF25}) {
                const auto* element = box.find(tag);
                if (element) {
                    ASSERT_LE(element->GetOffset() + element->GetLength(), data.size());
                }
            }
        }
    }
}

}  // namespace
