/*
 * Restores a stored password only while screenCleanFlg is off, and clears a set flag afterwards,
 * so the flag blocks a single restore.
 */
#include "SignedCertLoginViewController.h"

#include "AppDelegate.h"

namespace torvane {

bool SignedCertLoginViewController::mayRestore() const { return !app().state().screenCleanFlg(); }

void SignedCertLoginViewController::afterRestore() {
    if (app().state().screenCleanFlg()) app().state().setScreenCleanFlg(false);
}

}  // namespace torvane
