#include "stavik/CLInitializationExit.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "Internal.h"
#include "StoreParts.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Text.h"
#include "stavik/CLAppGroupsOperation.h"

namespace stavik {

using platform::Value;

namespace {

constexpr std::size_t kMaxIniSize = 4096;

#define STAVIK_CATCH_LOG(text)                                                               \
    catch (const std::exception& e) {                                                        \
        NORVO_LOGF(text "(%s:%s)", detail::exceptionName(e).c_str(), e.what());              \
    }                                                                                        \
    catch (...) {                                                                            \
        NORVO_LOGF(text "(%s:%s)", "unknown", "");                                           \
    }

// Length of a line-end character at the start of `s` (U+000A-U+000D, U+0085, U+2028, U+2029).
std::size_t lineEndAtStart(std::string_view s) {
    if (!s.empty() && s[0] >= '\n' && s[0] <= '\r') return 1;
    if (s.size() >= 2 && s.substr(0, 2) == "\xC2\x85") return 2;
    if (s.size() >= 3 && (s.substr(0, 3) == "\xE2\x80\xA8" || s.substr(0, 3) == "\xE2\x80\xA9")) return 3;
    return 0;
}

std::size_t lineEndAtEnd(std::string_view s) {
    if (!s.empty() && s.back() >= '\n' && s.back() <= '\r') return 1;
    if (s.size() >= 2 && s.substr(s.size() - 2) == "\xC2\x85") return 2;
    if (s.size() >= 3 && (s.substr(s.size() - 3) == "\xE2\x80\xA8" || s.substr(s.size() - 3) == "\xE2\x80\xA9")) {
        return 3;
    }
    return 0;
}

std::string trimLineEnds(std::string_view s) {
    while (std::size_t n = lineEndAtStart(s)) s.remove_prefix(n);
    while (std::size_t n = lineEndAtEnd(s)) s.remove_suffix(n);
    return std::string(s);
}

std::optional<std::string> container(bool* absent, std::string* reason) {
    auto groupId = appGroupIdentifier();
    if (!groupId) {
        *reason = "no bundleGroupId";
        *absent = false;
        return std::nullopt;
    }
    return groupContainerPath(*groupId, false, reason, absent);
}

}  // namespace

std::optional<std::string> CLInitializationExit::iniFileFolder() {
    const Value info(detail::stavikInfo());
    const Value& v = info["iniFileFolder"];
    if (!v.isString() || v.string().empty()) return std::nullopt;
    if (v.string()[0] == '/') return v.string();
    auto config = platform::files::userBaseFolder("XDG_CONFIG_HOME", ".config");
    if (!config) return std::nullopt;
    return *config + "/" + v.string();
}

void CLInitializationExit::deleteAppGroups(ErrorOut* error) {
    detail::reset(error);
    try {
        bool absent = false;
        std::string reason;
        auto folder = container(&absent, &reason);
        if (!folder) {
            if (absent) {
                NORVO_LOG("削除対象ファイルが存在しない。");
            } else {
                NORVO_LOGF("AppGroups領域を削除に失敗(%s)", reason.c_str());
                detail::fail(error);
            }
            return;
        }
        // No host makes or marks a folder while the clearing decides and removes. This process's
        // own marks go first: its page starts anew, so the pages it held before have ended.
        detail::ContainerLock exclusive(*folder, true);
        if (!exclusive.held()) {
            NORVO_LOGF("AppGroups領域を削除に失敗(%s)", "the container stays locked");
            return;
        }
        detail::releaseLiveFolders();
        ErrorOut listError;
        for (const auto& entry : getAllFilesPath(*folder, &listError)) {
            // A uid folder that another live page holds stays, unclaimed: its host's claim does
            // not wait. Of the others, one whose request a host has claimed stays too; the rest go
            // with their claim held, so that no host writes a request into one while it goes.
            std::optional<RequestClaim> claim;
            struct stat st {};
            if (::lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
                if (CLAppGroupsOperation::folderLive(entry)) {
                    NORVO_LOGF("AppGroups領域を削除せず(%s: a live page holds it)", entry.c_str());
                    continue;
                }
                bool pending = false;
                claim = CLAppGroupsOperation::claimFolder(entry, &pending);
                if (pending) {
                    NORVO_LOGF("AppGroups領域を削除せず(%s: a request is pending)", entry.c_str());
                    continue;
                }
            }
            std::string why;
            if (!detail::removeTree(entry, &why)) NORVO_LOGF("AppGroups領域を削除に失敗(%s)", why.c_str());
        }
    }
    catch (const std::exception& e) {
        NORVO_LOGF("AppGroups領域を削除に失敗(%s:%s)", detail::exceptionName(e).c_str(), e.what());
        detail::fail(error);
    }
    catch (...) {
        NORVO_LOGF("AppGroups領域を削除に失敗(%s:%s)", "unknown", "");
        detail::fail(error);
    }
}

std::vector<std::string> CLInitializationExit::getAllFilesPath(const std::string& folder, ErrorOut* error) {
    detail::reset(error);
    try {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            NORVO_LOG("各処理初期化終了処理に失敗");
            detail::fail(error);
            return {};
        }
        std::vector<std::string> paths;
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                paths.push_back(folder + "/" + e->d_name);
            }
        }
        ::closedir(dir);
        std::sort(paths.begin(), paths.end());
        return paths;
    }
    catch (const std::exception& e) {
        NORVO_LOGF("各処理初期化終了処理に失敗(%s:%s)", detail::exceptionName(e).c_str(), e.what());
        detail::fail(error);
    }
    return {};
}

std::optional<std::string> CLInitializationExit::getIniFileVersion(const std::string& name, ErrorOut* error) {
    detail::reset(error);
    try {
        std::string reason = "not a bare file name: " + name;
        std::optional<std::string> text;
        auto folder = iniFileFolder();
        if (!folder) {
            reason = "no iniFileFolder";
        } else if (detail::isBareFileName(name)) {
            text = platform::files::readRegularFile(*folder + name, kMaxIniSize, &reason);
            if (text && !platform::text::isValidUtf8(*text)) {
                reason = "not UTF-8";
                text.reset();
            }
        }
        if (!text) {
            NORVO_LOGF("iniファイルのバージョン番号の取得に失敗(%s)", reason.c_str());
            detail::fail(error);
            return std::nullopt;
        }
        std::string rest;
        const std::string marker = "Version=";
        for (std::size_t pos = 0;;) {
            auto hit = text->find(marker, pos);
            rest.append(*text, pos, hit == std::string::npos ? std::string::npos : hit - pos);
            if (hit == std::string::npos) break;
            pos = hit + marker.size();
        }
        return trimLineEnds(rest);
    }
    catch (const std::exception& e) {
        NORVO_LOGF("iniファイルのバージョン番号の取得に失敗(%s:%s)", detail::exceptionName(e).c_str(), e.what());
        detail::fail(error);
    }
    return std::nullopt;
}

void CLInitializationExit::exit(const std::string& uid) {
    try {
        bool absent = false;
        std::string reason = "invalid uid";
        std::optional<std::string> folder;
        if (isValidUid(uid)) folder = container(&absent, &reason);
        if (!folder || !CLAppGroupsOperation::removeFolder(*folder + "/" + uid, &reason)) {
            NORVO_LOGF("終了処理に失敗(%s)", reason.c_str());
        }
        // The page has ended: this process holds its folder no more.
        if (folder) detail::releaseLiveFolder(*folder + "/" + uid);
    }
    STAVIK_CATCH_LOG("終了処理に失敗")
}

void CLInitializationExit::setLogFile(const std::string& uid) {
    try {
        ErrorOut openError;
        // Only an existing folder: one removed since its page ended is not made again.
        if (!CLAppGroupsOperation::create(uid, &openError, false)) {
            NORVO_LOG("ログファイル設定に失敗");
            return;
        }
        switchDebugOutput();
    }
    STAVIK_CATCH_LOG("ログファイル設定に失敗")
}

bool CLInitializationExit::switchDebugOutput() {
    try {
        auto folder = iniFileFolder();
        struct stat st {};
        if (!folder || ::stat((*folder + "DebugOutput.ini").c_str(), &st) != 0) return false;
        auto bundleId = mainBundleIdentifier();
        std::string reason;
        auto logs = platform::log::stateFolder(&reason);
        if (!bundleId || !detail::isBareFileName(*bundleId) || !logs) {
            NORVO_LOGF("ログファイル設定に失敗(%s)", logs ? "no bundle identifier" : reason.c_str());
            return false;
        }
        std::time_t now = std::time(nullptr);
        std::tm local {};
        char date[16] = "";
        if (::localtime_r(&now, &local)) std::strftime(date, sizeof date, "%Y%m%d", &local);
        std::string path = *logs + "/" + *bundleId + "_" + date + ".log";
        if (!platform::log::redirectToFile(path)) {
            NORVO_LOG("ログファイル設定に失敗");
            return false;
        }
        ::setenv(debugOutputVariable(*bundleId).c_str(), "1", 1);
        return true;
    }
    STAVIK_CATCH_LOG("ログファイル設定に失敗")
    return false;
}

bool CLInitializationExit::isAppGroupsUidDir(const std::string& uid) {
    try {
        if (!isValidUid(uid)) return false;
        bool absent = false;
        std::string reason;
        auto folder = container(&absent, &reason);
        struct stat st {};
        return folder && ::lstat((*folder + "/" + uid).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    STAVIK_CATCH_LOG("AppGroupsにユニークIDフォルダが存在するかの判定に失敗")
    return false;
}

}  // namespace stavik
