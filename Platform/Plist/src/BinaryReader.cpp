#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "PlistReader.h"
#include "platform/Text.h"

namespace platform::plist::detail {

namespace {

constexpr double kEpochOffset = 978307200.0;
constexpr int kMaxDepth = 512;
// What a value costs beyond its payload, for the output budget.
constexpr std::uint64_t kNodeCost = 16;
constexpr std::uint64_t kRefCost = 8;

class Reader {
public:
    // Objects referenced many times are produced once per reference, so the output is bounded by
    // a budget in bytes made from the input's size, not by the number of objects.
    Reader(std::string_view d, const Limits& limits)
        : d_(d),
          budget_(kMinBudget + kBudgetPerInputByte * d.size()),
          values_(limits.maxValues ? limits.maxValues : UINT64_MAX),
          payload_(limits.maxBytes ? limits.maxBytes : UINT64_MAX) {}

    static constexpr std::uint64_t kMinBudget = 16u << 20;
    static constexpr std::uint64_t kBudgetPerInputByte = 8;

    std::optional<Value> read(std::string& why) {
        if (d_.size() < 8 + 32 || d_.substr(0, 6) != "bplist") return fail(why, "not a binary property list");
        const std::size_t t = d_.size() - 32;
        offsetSize_ = byte(t + 6);
        refSize_ = byte(t + 7);
        std::uint64_t count = be(t + 8, 8), top = be(t + 16, 8), table = be(t + 24, 8);
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return fail(why, "bad trailer");
        if (count == 0 || top >= count || table < 8 || table > t || count > (t - table) / offsetSize_) {
            return fail(why, "bad trailer");
        }
        count_ = count;
        table_ = table;
        end_ = table;  // objects lie between the header and the offset table
        std::vector<bool> onPath(count, false);
        onPath_ = &onPath;
        return object(top, 0, why);
    }

private:
    std::optional<Value> fail(std::string& why, const char* what) {
        why = what;
        return std::nullopt;
    }
    bool spend(std::uint64_t bytes) {
        if (bytes > budget_) return false;
        budget_ -= bytes;
        return true;
    }
    bool spendPayload(std::uint64_t bytes) {
        if (bytes > payload_ || !spend(bytes)) return false;
        payload_ -= bytes;
        return true;
    }
    std::uint8_t byte(std::size_t at) const { return static_cast<std::uint8_t>(d_[at]); }
    std::uint64_t be(std::size_t at, std::size_t n) const {
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i) v = (v << 8) | byte(at + i);
        return v;
    }
    bool has(std::size_t at, std::uint64_t n) const { return at <= end_ && n <= end_ - at; }

    // The UTF-8 size of `n` big-endian UTF-16 units at `at` (an unpaired surrogate as three bytes).
    std::uint64_t utf8Size(std::size_t at, std::uint64_t n) const {
        const auto unit = [&](std::uint64_t i) { return be(at + 2 * i, 2); };
        std::uint64_t size = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint64_t u = unit(i);
            if (u < 0x80) {
                size += 1;
            } else if (u < 0x800) {
                size += 2;
            } else if ((u & 0xFC00) == 0xD800 && i + 1 < n && (unit(i + 1) & 0xFC00) == 0xDC00) {
                size += 4;
                ++i;
            } else {
                size += 3;
            }
        }
        return size;
    }

    // The length that follows a marker whose low nibble is 0xF: an integer object.
    bool length(std::size_t& at, std::uint64_t info, std::uint64_t& out) const {
        if (info != 0xF) {
            out = info;
            return true;
        }
        if (!has(at, 1)) return false;
        std::uint8_t m = byte(at);
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return false;
        std::size_t n = std::size_t{1} << (m & 0x0F);
        if (!has(at + 1, n)) return false;
        out = be(at + 1, n);
        at += 1 + n;
        return true;
    }

    std::optional<Value> object(std::uint64_t index, int depth, std::string& why) {
        if (index >= count_) return fail(why, "object reference out of range");
        if (depth > kMaxDepth) return fail(why, "nested too deeply");
        if ((*onPath_)[index]) return fail(why, "object refers to itself");
        if (!spend(kNodeCost)) return fail(why, "expands beyond its size limit");
        if (values_-- == 0) return fail(why, "holds more values than its limit");
        std::uint64_t off = be(table_ + index * offsetSize_, offsetSize_);
        if (off < 8 || off >= end_) return fail(why, "object offset out of range");
        std::size_t at = static_cast<std::size_t>(off);
        std::uint8_t m = byte(at++);
        std::uint8_t type = m >> 4, info = m & 0x0F;
        switch (type) {
        case 0x0:
            if (info == 0x8 || info == 0x9) return Value(info == 0x9);
            return fail(why, "unsupported simple object");
        case 0x1: {
            if (info > 4) return fail(why, "bad integer");
            std::size_t n = std::size_t{1} << info;
            if (!has(at, n)) return fail(why, "truncated integer");
            if (n == 16) return Value(static_cast<std::int64_t>(be(at + 8, 8)));
            std::uint64_t v = be(at, n);
            return Value(static_cast<std::int64_t>(v));
        }
        case 0x2: {
            if (info != 2 && info != 3) return fail(why, "bad real");
            std::size_t n = std::size_t{1} << info;
            if (!has(at, n)) return fail(why, "truncated real");
            std::uint64_t bits = be(at, n);
            if (n == 4) {
                auto b32 = static_cast<std::uint32_t>(bits);
                float f;
                std::memcpy(&f, &b32, 4);
                return Value(static_cast<double>(f));
            }
            double d;
            std::memcpy(&d, &bits, 8);
            return Value(d);
        }
        case 0x3: {
            if (info != 3 || !has(at, 8)) return fail(why, "bad date");
            std::uint64_t bits = be(at, 8);
            double d;
            std::memcpy(&d, &bits, 8);
            if (!std::isfinite(d)) return fail(why, "bad date");
            return Value(Date{kEpochOffset + d});
        }
        case 0x4:
        case 0x5:
        case 0x6: {
            std::uint64_t n;
            if (!length(at, info, n)) return fail(why, "bad length");
            std::uint64_t bytes = type == 0x6 ? n * 2 : n;
            if ((type == 0x6 && n > (UINT64_MAX / 2)) || !has(at, bytes)) return fail(why, "truncated object");
            // A UTF-16 text is held as UTF-8: up to three bytes for each unit.
            if (!spendPayload(type == 0x6 ? utf8Size(at, n) : bytes)) return fail(why, "expands beyond its size limit");
            if (type == 0x4) {
                auto p = reinterpret_cast<const std::uint8_t*>(d_.data() + at);
                return Value(Bytes(p, p + bytes));
            }
            if (type == 0x5) {
                std::string s(d_.substr(at, bytes));
                for (unsigned char c : s) {
                    if (c >= 0x80) return fail(why, "non-ASCII byte in ASCII string");
                }
                return Value(std::move(s));
            }
            std::u16string u;
            u.reserve(n);
            for (std::uint64_t i = 0; i < n; ++i) u += static_cast<char16_t>(be(at + 2 * i, 2));
            auto s = text::fromUtf16(u);
            if (!s) return fail(why, "bad UTF-16 string");
            return Value(std::move(*s));
        }
        case 0x8: {
            std::size_t n = info + 1u;
            if (n > 8 || !has(at, n)) return fail(why, "bad uid");
            return Value(static_cast<std::int64_t>(be(at, n)));
        }
        case 0xA:
        case 0xD: {
            std::uint64_t n;
            if (!length(at, info, n)) return fail(why, "bad length");
            std::uint64_t refs = type == 0xD ? 2 * n : n;
            if (n > end_ || !has(at, refs * refSize_)) return fail(why, "truncated container");
            if (!spend(refs * kRefCost)) return fail(why, "expands beyond its size limit");
            (*onPath_)[index] = true;
            std::optional<Value> result;
            if (type == 0xA) {
                Value::Array a;
                a.reserve(static_cast<std::size_t>(n));
                for (std::uint64_t i = 0; i < n; ++i) {
                    auto v = object(be(at + i * refSize_, refSize_), depth + 1, why);
                    if (!v) return std::nullopt;
                    a.push_back(std::move(*v));
                }
                result = Value(std::move(a));
            } else {
                Value::Dictionary dict;
                for (std::uint64_t i = 0; i < n; ++i) {
                    auto k = object(be(at + i * refSize_, refSize_), depth + 1, why);
                    if (!k) return std::nullopt;
                    if (!k->isString()) return fail(why, "dictionary key is not a string");
                    auto v = object(be(at + (n + i) * refSize_, refSize_), depth + 1, why);
                    if (!v) return std::nullopt;
                    dict.insert_or_assign(k->string(), std::move(*v));
                }
                result = Value(std::move(dict));
            }
            (*onPath_)[index] = false;
            return result;
        }
        default:
            return fail(why, "unknown object type");
        }
    }

    std::string_view d_;
    std::size_t offsetSize_ = 0, refSize_ = 0;
    std::uint64_t count_ = 0;
    std::size_t table_ = 0, end_ = 0;
    std::vector<bool>* onPath_ = nullptr;
    std::uint64_t budget_;
    std::uint64_t values_;   // values still allowed
    std::uint64_t payload_;  // bytes of texts and data still allowed
};

}  // namespace

std::optional<Value> readBinary(std::string_view data, const Limits& limits, std::string& why) {
    return Reader(data, limits).read(why);
}

}  // namespace platform::plist::detail
