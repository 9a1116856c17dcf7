#pragma once
// Documents drawn from XML 1.0's grammar and from the settings of Java's reader, from a seed: the
// prolog, the document type and its internal subset, names over every code point, attributes
// declared and not, entities of every kind, ids, white space and line ends, byte-order marks, the
// encodings the signer takes, Java's limits, and the shapes of the service's documents. Each
// document names the productions it used (docs/developing.md lists them).

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace sigrune_test {

// splitmix64: the same numbers on every platform.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <typename T>
    const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

private:
    std::uint64_t state_;
};

struct GeneratedDocument {
    std::string bytes;     // the file
    std::string encoding;  // the name declared, "" for none
    std::string what;      // the shape, and the limit when the document is one of Java's limits
    std::set<std::string> productions;  // the productions it holds, by their names in docs/developing.md
};

// The run CI makes: its seed, its number of documents, and how often a document is one of Java's
// limits (in percent).
constexpr std::uint64_t kCiSeed = 20261214;
constexpr std::size_t kCiCount = 3000;
constexpr unsigned kLimitPercent = 1;

// The seed of document `number` of a run.
std::uint64_t documentSeed(std::uint64_t seed, std::uint64_t number);

// Every encoding name the signer takes that libxml2 can write.
std::vector<std::string> signedEncodings();

// `encodings`: the names to draw from beside UTF-8 (each one libxml2 has a handler for).
// `limitPercent`: how often a document is one of Java's limits, at or one past it.
GeneratedDocument generateDocument(std::uint64_t seed, const std::vector<std::string>& encodings,
                                   unsigned limitPercent);

}  // namespace sigrune_test
