#pragma once
// The run's side of the process-wide HTTP client.

#include <memory>

#include "NetworkManagerDelegate.h"

namespace torvane {

class AppDelegate;

// Request and result values from the run's state, and the HTTP failure page.
class AppNetworkRunFrame : public NetworkRunFrame {
public:
    std::optional<std::string> sendDataText(const std::string& key) const override;
    std::optional<std::string> receiveDataText(const std::string& key) const override;
    void showHttpFailurePage() override;
    std::optional<platform::Value> bundlePropertyList(const std::string& name) const override;
};

// Connects the run to the HTTP client: the run frame, the trusted CA file, the filing server's
// hosts from the bundle and the hand-over token handed back at exit. Called once at start-up.
void connectServerExchange(AppDelegate& delegate);

}  // namespace torvane
