#pragma once
// What Harlune writes into a uid folder outside the handler frame.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Value.h"
#include "stavik/CLAppGroupsOperation.h"
#include "stavik/HarluneClient.h"

namespace harlune {

// Held by the main thread while it touches a store and by termination while it answers the
// requests left, so that the two never interleave.
std::mutex& storeMutex();

// A URL waiting to run, and the channel to tell its sender about it.
struct QueuedUrl {
    std::string url;
    stavik::HarluneChannel channel;
};

// The requests of the process: the one in progress and the URLs waiting. Read and changed with
// storeMutex() held.
struct Ledger {
    std::optional<std::string> current;  // uid of the request in progress
    std::optional<stavik::RequestGuard> currentRequest;  // its id (from the URL) and function
    bool answered = false;               // its "result" is written
    std::deque<QueuedUrl> queued;        // URLs not yet started
};
Ledger& ledger();

// "errorCode", "errCode", "detailErrorInfo" with the shared failure error, then "result" "E_FAIL".
std::vector<std::pair<std::string, platform::Value>> sharedFailureKeys();

// Writes the shared failure keys into the uid's folder when it exists (a folder that is gone is
// never made again) and its store still holds `request` (see stavik::RequestGuard), "result"
// with the request's id. The caller holds storeMutex().
void writeSharedFailure(const std::string& uid, const stavik::RequestGuard& request);

// Writes "result" `value` into the uid's folder when it exists. The caller holds storeMutex().
void writeResultOnly(const std::string& uid, const std::string& value);

}  // namespace harlune
