#include "ServerExchange.h"

#include "AppDelegate.h"
#include "NetworkManager.h"
#include "ProcessingViewController.h"
#include "ServerAddresses.h"

namespace torvane {

namespace {
std::optional<std::string> textOf(const platform::Value& v) {
    if (v.isNull()) return std::nullopt;
    return v.stringValue();
}
}  // namespace

std::optional<std::string> AppNetworkRunFrame::sendDataText(const std::string& key) const {
    AppDelegate* a = AppDelegate::shared();
    return a ? textOf(a->state().sendDataValue(key)) : std::nullopt;
}

std::optional<std::string> AppNetworkRunFrame::receiveDataText(const std::string& key) const {
    AppDelegate* a = AppDelegate::shared();
    return a ? textOf(a->state().receiveDataValue(key)) : std::nullopt;
}

void AppNetworkRunFrame::showHttpFailurePage() { torvane::showHttpFailurePage(); }

std::optional<platform::Value> AppNetworkRunFrame::bundlePropertyList(const std::string& name) const {
    AppDelegate* a = AppDelegate::shared();
    return a ? a->bundle().propertyList(name) : std::nullopt;
}

void connectServerExchange(AppDelegate& delegate) {
    NetworkManager& network = NetworkManager::sharedInstance();
    NetworkSettings settings;
    settings.extraCaFile = NetworkSettings::fromEnvironment().extraCaFile;
    settings.filingServerHosts = ServerAddresses(delegate.bundle()).filingServerHosts();
    settings.idleTimeout = std::chrono::seconds(60);
    network.setSettings(std::move(settings));
    network.setRunFrame(std::make_shared<AppNetworkRunFrame>());
    delegate.setHktgInfoProvider([] { return NetworkManager::sharedInstance().getHktgInfo(); });
}

}  // namespace torvane
