// The driver's reception pages over the run.

#include "DriverRun.h"
#include "ReceptionResults.h"

namespace torvane {

void ProcessingViewController::immediateNotificationParser(const ReplyPairList& pairs) {
    AppDelegate* a = AppDelegate::shared();
    if (!a) return;
    // A DriverRun over this driver and the delegate is built for the length of the call and handed
    // to the free function of the same name. Without a delegate nothing is parsed.
    DriverRun run(*this, *a);
    torvane::immediateNotificationParser(pairs, run);
}

bool ProcessingViewController::uketsukeKekkaParse(const ReplyPairList& pairs) {
    AppDelegate* a = AppDelegate::shared();
    if (!a) return false;
    DriverRun run(*this, *a);
    return torvane::uketsukeKekkaParse(pairs, run);
}

platform::Value::Dictionary ProcessingViewController::getUketsukeKekkaDictionary(const ReplyPairList& pairs) {
    AppDelegate* a = AppDelegate::shared();
    // Without a delegate the result is an empty dictionary.
    if (!a) return {};
    DriverRun run(*this, *a);
    return torvane::getUketsukeKekkaDictionary(pairs, run);
}

platform::Value::Array ProcessingViewController::getReceiveNoticeDetailList(const ReplyPairList& pairs) const {
    // This one needs no run, so it works without a delegate.
    return torvane::getReceiveNoticeDetailList(pairs);
}

}  // namespace torvane
