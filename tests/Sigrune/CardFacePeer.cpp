#include "CardFacePeer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace cardface {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kPeers = NORVO_PEERS_DIR "/cardface";
// The system's interpreter: a version manager's wrapper costs seconds on a busy machine.
const std::string kPython = NORVO_CARDFACE_PYTHON;
const std::string kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";

// True once pcscd lists `readers` readers and the slots in `present` hold a card. Asked by a
// child process with a bounded wait: a pcscd that never answers would block its client for good.
bool pcscdReady(std::size_t readers, const std::vector<int>& present) {
    std::vector<std::string> argv = {NORVO_CARDFACE_PROBE, std::to_string(readers)};
    for (int slot : present) argv.push_back(std::to_string(slot));
    testsupport::RunOptions options;
    options.timeout = 10s;
    return testsupport::run(argv, options).exitCode == 0;
}

}  // namespace

std::string socketPath(const testsupport::TempDir& dir) { return dir.file("pcscd.comm"); }

void usePrivateSocket(const testsupport::TempDir& dir) {
    setenv("PCSCLITE_CSOCK_NAME", socketPath(dir).c_str(), 1);
}

bool makeCard(const std::string& folder, const std::vector<std::string>& args, std::string* error) {
    std::vector<std::string> argv = {kPython, kPeers + "/make_card.py", folder, "--keys", NORVO_CARDFACE_KEYS};
    argv.insert(argv.end(), args.begin(), args.end());
    testsupport::RunOptions options;
    options.timeout = 120s;
    testsupport::RunResult result = testsupport::run(argv, options);
    if (result.exitCode != 0) {
        if (error) *error = "make_card.py: " + result.err;
        return false;
    }
    return true;
}

std::string makeResources(const testsupport::TempDir& dir, const std::string& cardFolder) {
    fs::path resources = dir.path() / "Sigrune.resources";
    fs::create_directories(resources);
    fs::copy_file(fs::path(NORVO_SOURCE_DIR) / "Sigrune/Resources/CLCSurfaceInfo.plist",
                  resources / "CLCSurfaceInfo.plist", fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(cardFolder) / "Encrypt_JKY6000033.bin", resources / "Encrypt_JKY6000033.bin",
                  fs::copy_options::overwrite_existing);
    return resources.string();
}

CardFacePeer::~CardFacePeer() { stop(); }

void CardFacePeer::stop() {
    if (pcscd_) {
        pcscd_->stop(5000ms);
        pcscd_.reset();
    }
    if (card_) {
        card_->stop(5000ms);
        card_.reset();
    }
}

bool CardFacePeer::start(const testsupport::TempDir& dir, const CardOptions& options, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        stop();
        return false;
    };
    cardFolder_ = dir.file("card");
    logPath_ = dir.file("apdu.log");
    std::error_code ec;
    fs::remove(dir.file("card.ready"), ec);
    if (!makeCard(cardFolder_, options.makeArgs, error)) return false;

    fs::path config = dir.path() / "reader.conf.d";
    fs::create_directories(config);
    std::vector<std::string> netns;
    if (options.readers) {
        std::vector<std::string> argv = {kPython, kPeers + "/virtual_card.py", cardFolder_ + "/card.json",
                                         "--ready", dir.file("card.ready"), "--log", logPath_};
        for (int slot : options.cardSlots) argv.insert(argv.end(), {"--card-slot", std::to_string(slot)});
        for (int slot : options.refuseSelectSlots) argv.insert(argv.end(), {"--refuse-select-slot", std::to_string(slot)});
        card_ = testsupport::Child::start(argv, {}, dir.file("card.out"), dir.file("card.err"));
        if (!card_) return fail("the virtual card did not start");
        bool up = testsupport::waitUntil(
            [&] { return fs::exists(dir.file("card.ready")) || card_->wait(0ms).has_value(); }, 60s);
        if (!up || !fs::exists(dir.file("card.ready")))
            return fail("the virtual card did not start: " + testsupport::readFile(dir.file("card.err")));
        // "netns PORT" or "shared PORT": the reader driver listens on every interface, so it
        // joins the card's own network namespace when the system gave it one.
        std::istringstream ready(testsupport::readFile(dir.file("card.ready")));
        std::string mode;
        int port = 0;
        ready >> mode >> port;
        if (port <= 0) return fail("the virtual card named no port");
        if (mode == "netns") netns = {"--netns", std::to_string(card_->pid())};
        testsupport::writeFile(config / "vpcd", "FRIENDLYNAME \"Norvo Test Reader\"\nDEVICENAME /dev/null:" +
                                                    std::to_string(port) + "\nLIBPATH " + kVpcdDriver +
                                                    "\nCHANNELID " + std::to_string(port) + "\n");
    }

    usePrivateSocket(dir);
    std::vector<std::string> launch = {kPython, kPeers + "/pcscd_launch.py", socketPath(dir), config.string()};
    launch.insert(launch.end(), netns.begin(), netns.end());
    pcscd_ = testsupport::Child::start(launch, {}, dir.file("pcscd.out"), dir.file("pcscd.err"));
    if (!pcscd_) return fail("pcscd did not start");
    std::vector<int> present;
    if (options.readers) {
        present = options.cardSlots;
        present.insert(present.end(), options.refuseSelectSlots.begin(), options.refuseSelectSlots.end());
    }
    const std::size_t readers = options.readers ? 2 : 0;
    bool ready = testsupport::waitUntil(
        [&] {
            if (pcscd_->wait(0ms).has_value()) return true;
            return fs::exists(socketPath(dir)) && pcscdReady(readers, present);
        },
        60s);
    if (!ready || pcscd_->wait(0ms).has_value())
        return fail("pcscd is not ready: " + testsupport::readFile(dir.file("pcscd.out")) +
                    testsupport::readFile(dir.file("pcscd.err")));
    return true;
}

std::string CardFacePeer::apduLog() const {
    std::error_code ec;
    if (!fs::exists(logPath_, ec)) return {};
    return testsupport::readFile(logPath_);
}

std::vector<std::string> CardFacePeer::commands() const {
    std::vector<std::string> out;
    std::istringstream in(apduLog());
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(" > ") != std::string::npos) out.push_back(line);
    }
    return out;
}

}  // namespace cardface
