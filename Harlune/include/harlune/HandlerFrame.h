#pragma once
// The frame every handler of a page function runs in: open the uid's store, read the arguments,
// open the user's files through their grants, run the work, end the access, and write every
// result key with "result" last. Any failure of these steps becomes the shared failure error.

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Error.h"
#include "platform/Value.h"
#include "stavik/CLAppGroupsOperation.h"
#include "stavik/PageFunctions.h"

namespace harlune {

class HandlerFrame {
public:
    // `requestId`: the id the launch URL gives the request (none for a URL without one). The
    // frame runs, and writes, only while the store holds that request (stavik::RequestGuard).
    HandlerFrame(const stavik::PageFunction& function, std::string uid,
                 std::optional<std::string> requestId = std::nullopt);
    ~HandlerFrame();

    // Runs `body` inside the frame and writes the results. Answers whether the store was opened
    // and held the request (otherwise nothing runs and nothing is written). Tells the request's
    // host when it is taken, answered, or given up (its answer cannot be written).
    bool run(const std::function<void(HandlerFrame&)>& body);

    const stavik::PageFunction& function() const { return function_; }
    const std::string& uid() const { return uid_; }
    stavik::CLAppGroupsOperation& store() { return *store_; }

    // The store as read before `body` ran; "password" and arguments of 1 MiB or more are no
    // longer in the store by then (the grants stay).
    const platform::Value::Dictionary& arguments() const { return arguments_; }
    // The argument under `key`; a null value when absent.
    const platform::Value& argument(const std::string& key) const;
    // The id the host gave the request; echoed with "result".
    const std::optional<std::string>& requestId() const { return requestId_; }

    // The user's file opened for reading through its grant (or inside the uid folder); the
    // descriptor stays open until `body` returns. nullptr (and the frame failed) otherwise. Pass
    // descriptorPath() to code that takes a path: a file swapped in later cannot be read.
    const stavik::GrantedFile* openFile(const std::string& path);

    // Tests only: runs with the path as sent each time a user's file has passed its check,
    // before the file is used.
    static void setFileCheckedHook(std::function<void(const std::string&)> hook);

    // The user's file opened as by openFile(), for code that takes a path and checks its name: a
    // link named as the granted file, in a private folder of the uid folder, to the open
    // descriptor. The link goes when `body` returns. nullopt (and the frame failed) otherwise.
    std::optional<std::string> openFileAsPath(const std::string& path);

    // A new private folder of the uid folder for a file handed to another program that outlives
    // the request (the viewer). It goes when the uid's next request starts. nullopt (and the
    // frame failed) otherwise.
    std::optional<std::string> makeHandedOnFolder();

    // Outputs. A key without a value is written as the empty string.
    void setResult(std::string name) { result_ = std::move(name); }
    void setMessageCode(std::string code) { messageCode_ = std::move(code); }
    void setDetail(std::string detail) { detail_ = std::move(detail); }
    void setOutput(const std::string& key, platform::Value value) { outputs_[key] = std::move(value); }
    // The XTX document, written as the data file named by the reply name; written empty when the
    // request fails.
    void setDataOutput(std::string text) { dataOutput_ = std::move(text); }

    // Fails the request with `error` (the shared failure error): "E_FAIL", its message code
    // and detail; the library's outputs are dropped.
    void fail(const platform::Error& error);
    bool failed() const { return failed_; }

    // The log texts of an exception in the work and in the writing of the results (before
    // "(name:reason)"); by default "「<function>」例外発生" and "「<function>」処理結果登録 例外発生".
    void setExceptionTexts(std::string work, std::string write) {
        workExceptionText_ = std::move(work);
        writeExceptionText_ = std::move(write);
    }

    // Result keys written when the function's table lists none ("StartProcess").
    void setResultKeys(std::vector<std::string> keys) { resultKeys_ = std::move(keys); }

private:
    // Closes the opened files and removes their links.
    void closeFiles();
    void write();
    std::vector<std::string> resultKeys() const;

    const stavik::PageFunction& function_;
    std::string uid_;
    std::optional<std::string> requestId_;
    std::unique_ptr<stavik::CLAppGroupsOperation> store_;
    platform::Value::Dictionary arguments_;
    std::list<stavik::GrantedFile> openedDescriptors_;
    std::vector<std::string> linkFolders_;
    std::string result_ = "E_FAIL";
    std::string messageCode_;
    std::string detail_;
    std::map<std::string, platform::Value> outputs_;
    std::optional<std::string> dataOutput_;
    std::optional<std::vector<std::string>> resultKeys_;
    bool failed_ = false;
    std::optional<std::string> workExceptionText_;
    std::optional<std::string> writeExceptionText_;
};

}  // namespace harlune
