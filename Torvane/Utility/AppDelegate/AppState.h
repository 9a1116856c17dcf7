#pragma once
// The state of one run: the launcher's request, the result in the making, the values typed on the
// screens and the flags the screens, the procedure driver and the composer share. Every member sits
// behind one mutex; getters return copies.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/Value.h"

namespace torvane {

class AppState {
public:
    using Dictionary = platform::Value::Dictionary;

    // The one state of the process (the application delegate's).
    static AppState& shared();

    // Start-up values: "ResultCode" -1 and "NoticeErrInfo" empty, everything else empty or off.
    void reset();

    Dictionary sendDataDic() const;
    void setSendDataDic(Dictionary d);
    platform::Value sendDataValue(const std::string& key) const;

    Dictionary receiveDataDic() const;
    void setReceiveDataDic(Dictionary d);
    platform::Value receiveDataValue(const std::string& key) const;
    // A null value removes the key.
    void setReceiveDataValue(const std::string& key, platform::Value v);
    // Several changes to the result as one step.
    void updateReceiveData(const std::function<void(Dictionary&)>& change);

    Dictionary appInfoDic() const;
    void setAppInfoDic(Dictionary d);
    platform::Value appInfoValue(const std::string& key) const;
    void setAppInfoValue(const std::string& key, platform::Value v);

    bool pkcsReConnectionFlg() const;
    void setPkcsReConnectionFlg(bool v);
    platform::Bytes digestSHA2() const;
    void setDigestSHA2(platform::Bytes v);
    platform::Bytes signedInfoDigestSHA2() const;
    void setSignedInfoDigestSHA2(platform::Bytes v);
    bool dairiCountFlg() const;
    void setDairiCountFlg(bool v);
    bool screenCleanFlg() const;
    void setScreenCleanFlg(bool v);
    std::int64_t appErrorScreenType() const;
    void setAppErrorScreenType(std::int64_t v);
    std::int64_t appErrorKinouName() const;
    void setAppErrorKinouName(std::int64_t v);
    std::int64_t resultCodeProcessName() const;
    void setResultCodeProcessName(std::int64_t v);
    bool codeErrHasReceiveNoticeInfoFlg() const;
    void setCodeErrHasReceiveNoticeInfoFlg(bool v);
    // Reads the flag and clears it in one step.
    bool takeCodeErrHasReceiveNoticeInfoFlg();

private:
    mutable std::mutex mutex_;
    Dictionary sendDataDic_;
    Dictionary receiveDataDic_;
    Dictionary appInfoDic_;
    bool pkcsReConnectionFlg_ = false;
    platform::Bytes digestSHA2_;
    platform::Bytes signedInfoDigestSHA2_;
    bool dairiCountFlg_ = false;
    bool screenCleanFlg_ = false;
    std::int64_t appErrorScreenType_ = 0;
    std::int64_t appErrorKinouName_ = 0;
    std::int64_t resultCodeProcessName_ = 0;
    bool codeErrHasReceiveNoticeInfoFlg_ = false;
};

}  // namespace torvane
