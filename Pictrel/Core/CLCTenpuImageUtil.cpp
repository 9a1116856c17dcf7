#include "CLCTenpuImageUtil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>

#include "PictrelNative.h"
#include "platform/Text.h"

namespace pictrel {

namespace {

constexpr int kMaxRandomDigits = 1000;

// One generator for the process, seeded once from the system's entropy.
std::mt19937_64& generator(std::unique_lock<std::mutex>& lock) {
    static std::mutex mutex;
    static std::mt19937_64 engine([] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device(), device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }());
    lock = std::unique_lock<std::mutex>(mutex);
    return engine;
}

std::string join(const std::string& folder, const char* name) {
    return CLCMacOSNative::appendFilePath(folder.c_str(), name);
}

}  // namespace

CLCTenpuImageUtil::~CLCTenpuImageUtil() = default;

std::string CLCTenpuImageUtil::Now(const char* dateFormat, const char* timeFormat) {
    return CLCMacOSNative::dateTimeNow(dateFormat, timeFormat);
}

bool CLCTenpuImageUtil::MakeRandomStringNum(int length, std::string& out) {
    try {
        if (length > kMaxRandomDigits) {
            PICTREL_LOG("CLCTenpuImageUtil::MakeRandomStringNum", "想定外エラーが発生しました。");
            return false;
        }
        std::string text;
        if (length > 0) {
            std::unique_lock<std::mutex> lock;
            auto& engine = generator(lock);
            std::uniform_int_distribution<int> digit(0, 9);
            text.reserve(static_cast<std::size_t>(length));
            while (static_cast<int>(text.size()) < length) text += static_cast<char>('0' + digit(engine));
        }
        out = std::move(text);
        return true;
    } catch (...) {
        PICTREL_LOG("CLCTenpuImageUtil::MakeRandomStringNum", "予期せぬ例外が発生しました。");
        return false;
    }
}

bool CLCTenpuImageUtil::CreateFilePath(const char* base, const char* folder, const char* name, int digits,
                                       int trials, bool /*overwrite*/, std::string& out) {
    static const char* const kMethod = "CLCTenpuImageUtil::CreateFilePath";
    try {
        if (!base || !*base) {
            PICTREL_LOG(kMethod, "想定外エラーが発生しました。");
            return false;
        }
        std::string path = base;
        if (folder && *folder) path = join(path, folder);
        if (path.empty()) {
            PICTREL_LOG(kMethod, "想定外エラーが発生しました。");
            return false;
        }
        const bool named = name && *name;
        if (digits < 1) {
            out = named ? join(path, name) : path;
            return !out.empty();
        }
        if (trials < 1) {
            PICTREL_LOG(kMethod, "想定外エラーが発生しました。");
            return false;
        }
        if (!MakeDirectory(join(path, "x").c_str())) return false;
        for (int i = 0; i < trials; ++i) {
            std::string digitsText;
            if (!MakeRandomStringNum(digits, digitsText)) {
                PICTREL_LOG(kMethod, "乱数文字列の作成に失敗しました。");
                return false;
            }
            std::string candidate = join(path, digitsText.c_str());
            if (::mkdir(candidate.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                PICTREL_LOG(kMethod, "フォルダ作成に失敗しました。");
                return false;
            }
            out = named ? join(candidate, name) : candidate;
            return true;
        }
        PICTREL_LOG(kMethod, "想定外エラーが発生しました。");
        return false;
    } catch (...) {
        PICTREL_LOG(kMethod, "予期せぬ例外が発生しました。");
        return false;
    }
}

bool CLCTenpuImageUtil::MakeDirectory(const char* path) {
    static const char* const kMethod = "CLCTenpuImageUtil::MakeDirectory";
    try {
        if (!path) {
            PICTREL_LOG(kMethod, "想定外エラーが発生しました。");
            return false;
        }
        std::string folder;
        if (CLCMacOSNative::createDirectory(path, folder)) return true;
        std::string message = "フォルダ作成に失敗しました。(" + (folder.empty() ? std::string(path) : folder) + ")";
        PICTREL_LOG(kMethod, message.c_str());
        return false;
    } catch (...) {
        PICTREL_LOG(kMethod, "予期せぬ例外が発生しました。");
        return false;
    }
}

bool CLCTenpuImageUtil::IsPlainRelativePath(const std::string& path, bool single) {
    if (path.empty() || path.front() == '/' || !platform::text::isValidUtf8(path)) return false;
    if (single && path.find('/') != std::string::npos) return false;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        std::size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        std::string part = path.substr(pos, next - pos);
        if (part == "..") return false;
        if (single && part == ".") return false;
        pos = next + 1;
    }
    return true;
}

bool CLCTenpuImageUtil::IsBelowWithoutLinks(const std::string& base, const std::string& path) {
    if (base.empty() || base.front() != '/') return false;
    std::string root = base;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    if (path.size() <= root.size() + 1 || path.compare(0, root.size(), root) != 0 || path[root.size()] != '/') {
        return false;
    }
    std::string level = root;
    std::size_t pos = root.size() + 1;
    while (pos < path.size()) {
        std::size_t next = path.find('/', pos);
        bool last = next == std::string::npos;
        if (last) next = path.size();
        std::string part = path.substr(pos, next - pos);
        pos = next + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        level += "/" + part;
        struct stat st {};
        if (::lstat(level.c_str(), &st) != 0) {
            if (errno == ENOENT) return true;  // nothing below a missing level
            return false;
        }
        if (last ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

}  // namespace pictrel
