#include "harlune/RequestChannel.h"

namespace harlune {

namespace {

stavik::HarluneChannel& current() {
    static stavik::HarluneChannel channel;
    return channel;
}

}  // namespace

void setRequestChannel(stavik::HarluneChannel channel) { current() = std::move(channel); }

void tellRequest(stavik::RequestWord word) { current().tell(word); }

template <typename Run>
stavik::FileDialogs::Answer ReportedPanels::reported(Run run) {
    tellRequest(stavik::RequestWord::PanelOpen);
    struct Closed {
        ~Closed() { tellRequest(stavik::RequestWord::PanelClosed); }
    } closed;
    return run();
}

stavik::FileDialogs::Answer ReportedPanels::runOpenPanel(const OpenRequest& request) {
    return reported([&] { return dialogs_.runOpenPanel(request); });
}

stavik::FileDialogs::Answer ReportedPanels::runSavePanel(const SaveRequest& request) {
    return reported([&] { return dialogs_.runSavePanel(request); });
}

}  // namespace harlune
