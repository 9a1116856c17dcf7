/*
 * Holds the run's state in one process-wide object, built on the first call to shared(), where
 * every getter and setter takes the same mutex for its one step. Getters return copies of whole
 * dictionaries or single values. Setting a single value treats a null Value as removal. reset
 * returns the result and the other two dictionaries to their start-up values.
 */
#include "AppState.h"

namespace torvane {

using platform::Value;
using Lock = std::lock_guard<std::mutex>;

AppState& AppState::shared() {
    static AppState state;
    return state;
}

void AppState::reset() {
    Lock l(mutex_);
    // Only these five members change here; the digests, dairiCountFlg, screenCleanFlg,
    // appErrorKinouName, resultCodeProcessName and the notice flag keep their values.
    receiveDataDic_ = {{"ResultCode", Value(-1)}, {"NoticeErrInfo", Value("")}};
    appInfoDic_.clear();
    sendDataDic_.clear();
    pkcsReConnectionFlg_ = false;
    appErrorScreenType_ = 0;
}

namespace {
// A missing key gives a default-constructed Value and inserts nothing, unlike operator[].
Value lookup(const AppState::Dictionary& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? Value() : it->second;
}
void store(AppState::Dictionary& d, const std::string& key, Value v) {
    // After a null value the key is absent, not stored with a null value.
    if (v.isNull()) d.erase(key);
    else d[key] = std::move(v);
}
}  // namespace

AppState::Dictionary AppState::sendDataDic() const { Lock l(mutex_); return sendDataDic_; }
void AppState::setSendDataDic(Dictionary d) { Lock l(mutex_); sendDataDic_ = std::move(d); }
Value AppState::sendDataValue(const std::string& key) const { Lock l(mutex_); return lookup(sendDataDic_, key); }

AppState::Dictionary AppState::receiveDataDic() const { Lock l(mutex_); return receiveDataDic_; }
void AppState::setReceiveDataDic(Dictionary d) { Lock l(mutex_); receiveDataDic_ = std::move(d); }
Value AppState::receiveDataValue(const std::string& key) const { Lock l(mutex_); return lookup(receiveDataDic_, key); }
void AppState::setReceiveDataValue(const std::string& key, Value v) { Lock l(mutex_); store(receiveDataDic_, key, std::move(v)); }
// The callback runs with the mutex held, so readers see all its changes or none; it must not call
// back into AppState, since relocking a std::mutex on the same thread is undefined.
void AppState::updateReceiveData(const std::function<void(Dictionary&)>& change) { Lock l(mutex_); change(receiveDataDic_); }

AppState::Dictionary AppState::appInfoDic() const { Lock l(mutex_); return appInfoDic_; }
void AppState::setAppInfoDic(Dictionary d) { Lock l(mutex_); appInfoDic_ = std::move(d); }
Value AppState::appInfoValue(const std::string& key) const { Lock l(mutex_); return lookup(appInfoDic_, key); }
void AppState::setAppInfoValue(const std::string& key, Value v) { Lock l(mutex_); store(appInfoDic_, key, std::move(v)); }

// Defines, for one field, a getter that copies it out and a setter that moves the argument in,
// both under the lock.
#define TORVANE_STATE_MEMBER(Type, getter, setter, member) \
    Type AppState::getter() const { Lock l(mutex_); return member; } \
    void AppState::setter(Type v) { Lock l(mutex_); member = std::move(v); }

TORVANE_STATE_MEMBER(bool, pkcsReConnectionFlg, setPkcsReConnectionFlg, pkcsReConnectionFlg_)
TORVANE_STATE_MEMBER(platform::Bytes, digestSHA2, setDigestSHA2, digestSHA2_)
TORVANE_STATE_MEMBER(platform::Bytes, signedInfoDigestSHA2, setSignedInfoDigestSHA2, signedInfoDigestSHA2_)
TORVANE_STATE_MEMBER(bool, dairiCountFlg, setDairiCountFlg, dairiCountFlg_)
TORVANE_STATE_MEMBER(bool, screenCleanFlg, setScreenCleanFlg, screenCleanFlg_)
TORVANE_STATE_MEMBER(std::int64_t, appErrorScreenType, setAppErrorScreenType, appErrorScreenType_)
TORVANE_STATE_MEMBER(std::int64_t, appErrorKinouName, setAppErrorKinouName, appErrorKinouName_)
TORVANE_STATE_MEMBER(std::int64_t, resultCodeProcessName, setResultCodeProcessName, resultCodeProcessName_)
TORVANE_STATE_MEMBER(bool, codeErrHasReceiveNoticeInfoFlg, setCodeErrHasReceiveNoticeInfoFlg, codeErrHasReceiveNoticeInfoFlg_)

#undef TORVANE_STATE_MEMBER

bool AppState::takeCodeErrHasReceiveNoticeInfoFlg() {
    Lock l(mutex_);
    // Reading and clearing under one lock means that of two concurrent callers, at most one gets
    // true.
    bool v = codeErrHasReceiveNoticeInfoFlg_;
    codeErrHasReceiveNoticeInfoFlg_ = false;
    return v;
}

}  // namespace torvane
