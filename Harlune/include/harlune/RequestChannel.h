#pragma once
// What Harlune tells the host of the request in progress (taken, panel on screen, answered,
// given up), on the channel its URL came with. Main thread only.

#include "stavik/FileDialogs.h"
#include "stavik/HarluneClient.h"

namespace harlune {

// The channel of the request in progress; the one before it closes (its host hears the end).
void setRequestChannel(stavik::HarluneChannel channel);
void tellRequest(stavik::RequestWord word);

// The panels of `dialogs`, each told to the host of the request in progress as it opens and
// closes.
class ReportedPanels : public stavik::FileDialogs {
public:
    explicit ReportedPanels(stavik::FileDialogs& dialogs) : dialogs_(dialogs) {}
    Answer runOpenPanel(const OpenRequest& request) override;
    Answer runSavePanel(const SaveRequest& request) override;

private:
    template <typename Run>
    Answer reported(Run run);
    stavik::FileDialogs& dialogs_;
};

}  // namespace harlune
