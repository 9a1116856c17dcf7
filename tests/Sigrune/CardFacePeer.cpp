/*
 * Starts and stops the peer processes a card-face test needs, in a fixed order: make_card.py
 * writes the card folder, virtual_card.py serves it behind a vpcd reader entry, pcscd_launch.py
 * runs pcscd on the test folder's socket, and a probe child confirms what pcscd sees. start waits
 * for each step under kStepBound and stops waiting early once any child has ended. Every failure
 * goes through report and formatReport to form one message, then stop. The three Child handles are
 * state shared by start, stop and report; apduLog and commands read the card's log afterwards.
 */
#include "CardFacePeer.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>

namespace cardface {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kPeers = NORVO_PEERS_DIR "/cardface";
// The system's interpreter: a version manager's wrapper costs seconds on a busy machine.
const std::string kPython = NORVO_CARDFACE_PYTHON;
const std::string kVpcdDriver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";

// The bound of each step of a start. Beside three busy processes per core no step took a
// second; a machine that also builds and swaps is given far more.
constexpr auto kStepBound = 60s;

// A missing path gives false through the error_code, not an exception, so a step can poll before
// the file appears.
bool contains(const std::string& path, const std::string& text) {
    std::error_code ec;
    return fs::exists(path, ec) && testsupport::readFile(path).find(text) != std::string::npos;
}

// The launcher's status when pcscd cannot run here, with the reason on its stderr.
constexpr int kUnavailable = 77;

// pcscd run as a user beside the system's folder (no private one to be had) cannot write its
// pid file there; it goes on all the same.
bool harmless(const std::string& line) { return line.find("/pcscd.pid: Permission denied") != std::string::npos; }

}  // namespace

std::string socketPath(const testsupport::TempDir& dir) { return dir.file("pcscd.comm"); }

void usePrivateSocket(const testsupport::TempDir& dir) {
    setenv("PCSCLITE_CSOCK_NAME", socketPath(dir).c_str(), 1);
}

// options.makeArgs come after the fixed arguments; the 120 s bound is separate from kStepBound,
// and only a nonzero exit counts as failure, with stderr put in `error`.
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

// The key file is copied out of cardFolder, so makeCard must have run into that folder first;
// overwrite_existing lets a second call in the same folder succeed.
std::string makeResources(const testsupport::TempDir& dir, const std::string& cardFolder) {
    fs::path resources = dir.path() / "Sigrune.resources";
    fs::create_directories(resources);
    fs::copy_file(fs::path(NORVO_SOURCE_DIR) / "Sigrune/Resources/CLCSurfaceInfo.plist",
                  resources / "CLCSurfaceInfo.plist", fs::copy_options::overwrite_existing);
    fs::copy_file(fs::path(cardFolder) / "Encrypt_JKY6000033.bin", resources / "Encrypt_JKY6000033.bin",
                  fs::copy_options::overwrite_existing);
    return resources.string();
}

// Ended processes lead, joined by "; " and followed by ": " and `missing`; running ones are
// appended after. For example, pcscd with status 1 and the card still running gives "pcscd exited
// with status 1: X; the virtual card is running".
std::string formatReport(const StartReport& report, std::size_t lines) {
    std::string ended;
    std::string running;
    for (const auto& [name, status] : report.processes) {
        if (status)
            ended += (ended.empty() ? "" : "; ") + name + " exited with status " + std::to_string(*status);
        else
            running += "; " + name + " is running";
    }
    std::string out = !ended.empty() ? ended + ": " + report.missing
                      : report.waited.count() > 0
                          ? report.missing + " (waited " + std::to_string(report.waited.count()) + " s)"
                          : report.missing;
    out += running;
    for (const auto& [name, text] : report.logs) {
        std::vector<std::string> kept;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && !harmless(line)) kept.push_back(line);
        if (kept.empty()) continue;
        const std::size_t from = kept.size() > lines ? kept.size() - lines : 0;
        out += "\n--- " + name + (from > 0 ? " (last " + std::to_string(lines) + " lines)" : "") + " ---";
        for (std::size_t i = from; i < kept.size(); ++i) out += "\n" + kept[i];
    }
    return out;
}

CardFacePeer::~CardFacePeer() { stop(); }

void CardFacePeer::stop() {
    // Each child gets 5 s to stop and is then reset, so a later call (the destructor after a
    // failed start) finds nothing to stop.
    for (auto* child : {&probe_, &pcscd_, &card_}) {
        if (*child) {
            (*child)->stop(5000ms);
            child->reset();
        }
    }
}

// wait(0ms) only polls, giving nullopt while a child runs; a child that never started is left out,
// as is any log file that does not exist.
StartReport CardFacePeer::report(const testsupport::TempDir& dir, const std::string& missing, bool waited) {
    StartReport out{missing, waited ? std::chrono::duration_cast<std::chrono::seconds>(kStepBound) : 0s, {}, {}};
    const std::pair<const char*, std::optional<testsupport::Child>*> processes[] = {
        {"pcscd", &pcscd_}, {"the virtual card", &card_}, {"the probe", &probe_}};
    for (const auto& [name, child] : processes)
        if (*child) out.processes.emplace_back(name, (*child)->wait(0ms));
    for (const char* name : {"pcscd.out", "pcscd.err", "card.out", "card.err", "probe.out", "probe.err"}) {
        std::error_code ec;
        if (fs::exists(dir.file(name), ec)) out.logs.emplace_back(name, testsupport::readFile(dir.file(name)));
    }
    return out;
}

bool CardFacePeer::start(const testsupport::TempDir& dir, const CardOptions& options, std::string* error) {
    // The report is built before stop so that it holds the exit statuses and logs as they were at
    // the failure; waited is false for failures that came without a wait.
    auto fail = [&](const std::string& missing, bool waited = true) {
        if (error) *error = formatReport(report(dir, missing, waited));
        stop();
        return false;
    };
    // Waits for one step; false at its bound, or at once when a process it needs has ended.
    auto step = [&](const std::function<bool()>& done) {
        // The final done() tells a finished step from an early return caused by an ended child, so
        // a step that completes just as a process exits still succeeds.
        return testsupport::waitUntil(
                   [&] {
                       if (done()) return true;
                       for (auto* child : {&card_, &pcscd_, &probe_})
                           if (*child && (*child)->wait(0ms).has_value()) return true;
                       return false;
                   },
                   kStepBound) &&
               done();
    };
    // Cleared first so unavailable() speaks only of this start.
    unavailable_.clear();
    cardFolder_ = dir.file("card");
    logPath_ = dir.file("apdu.log");
    // Left by an earlier start in the same folder, they would be taken for this one's.
    std::error_code ec;
    fs::remove(dir.file("card.ready"), ec);
    fs::remove(socketPath(dir), ec);
    // No child runs yet, so this failure skips fail(); `error` already holds make_card.py's
    // stderr.
    if (!makeCard(cardFolder_, options.makeArgs, error)) return false;

    fs::path config = dir.path() / "reader.conf.d";
    fs::create_directories(config);
    std::vector<std::string> netns;
    if (options.readers) {
        std::vector<std::string> argv = {kPython, kPeers + "/virtual_card.py", cardFolder_ + "/card.json",
                                         "--ready", dir.file("card.ready"), "--log", logPath_};
        // Each slot adds its own flag pair: cardSlots {0,1} gives "--card-slot 0 --card-slot 1".
        for (int slot : options.cardSlots) argv.insert(argv.end(), {"--card-slot", std::to_string(slot)});
        for (int slot : options.refuseSelectSlots) argv.insert(argv.end(), {"--refuse-select-slot", std::to_string(slot)});
        card_ = testsupport::Child::start(argv, {}, dir.file("card.out"), dir.file("card.err"));
        if (!card_) return fail("the virtual card did not start", false);
        if (!step([&] { return fs::exists(dir.file("card.ready")); })) return fail("the virtual card did not set itself up");
        // "netns PORT" or "shared PORT": the reader driver listens on every interface, so it
        // joins the card's own network namespace when the system gave it one.
        std::istringstream ready(testsupport::readFile(dir.file("card.ready")));
        std::string mode;
        int port = 0;
        ready >> mode >> port;
        // A ready file without a number leaves port at 0; no wait is reported, since the file
        // itself has come.
        if (port <= 0) return fail("the virtual card named no port", false);
        if (mode == "netns") netns = {"--netns", std::to_string(card_->pid())};
        // The port appears twice in the vpcd entry, after "/dev/null:" in DEVICENAME and as
        // CHANNELID.
        testsupport::writeFile(config / "vpcd", "FRIENDLYNAME \"Norvo Test Reader\"\nDEVICENAME /dev/null:" +
                                                    std::to_string(port) + "\nLIBPATH " + kVpcdDriver +
                                                    "\nCHANNELID " + std::to_string(port) + "\n");
    }

    // Set in the test process's own environment, so the test's later PC/SC calls reach this pcscd
    // and not the system's.
    usePrivateSocket(dir);
    std::vector<std::string> launch = {kPython, kPeers + "/pcscd_launch.py", socketPath(dir), config.string()};
    launch.insert(launch.end(), netns.begin(), netns.end());
    launch.push_back("--info");
    pcscd_ = testsupport::Child::start(launch, {}, dir.file("pcscd.out"), dir.file("pcscd.err"));
    if (!pcscd_) return fail("pcscd did not start", false);
    if (!step([&] { return fs::exists(socketPath(dir)); })) {
        // Only the launcher's status 77 means pcscd cannot run here; its first stderr line becomes
        // unavailable_ so a test can skip. Any other outcome is reported as a missing socket.
        if (pcscd_->wait(0ms) == kUnavailable) {
            std::istringstream err(testsupport::readFile(dir.file("pcscd.err")));
            std::getline(err, unavailable_);
            if (unavailable_.empty()) unavailable_ = "pcscd cannot run here";
            return fail(unavailable_, false);
        }
        return fail("pcscd's socket never came");
    }

    std::vector<int> present;
    if (options.readers) {
        // Slots whose card refuses the SELECT still hold a card, so the probe must see them
        // present too.
        present = options.cardSlots;
        present.insert(present.end(), options.refuseSelectSlots.begin(), options.refuseSelectSlots.end());
    }
    // The vpcd entry gives pcscd two readers; without readers the probe waits for zero.
    const std::size_t readers = options.readers ? 2 : 0;
    // The probe's own bound covers all its steps; each step still has its own here.
    const auto probeSeconds = std::chrono::duration_cast<std::chrono::seconds>(kStepBound).count() * 4;
    std::vector<std::string> probe = {NORVO_CARDFACE_PROBE, std::to_string(probeSeconds), std::to_string(readers)};
    for (int slot : present) probe.push_back(std::to_string(slot));
    probe_ = testsupport::Child::start(probe, {}, dir.file("probe.out"), dir.file("probe.err"));
    if (!probe_) return fail("the probe did not start", false);
    const std::string said = dir.file("probe.out");
    // The awaited texts end in a newline so that only a whole line matches: "readers 2\n" does not
    // match a line "readers 20".
    if (!step([&] { return contains(said, "context\n"); })) return fail("pcscd never answered");
    const std::string listed = "readers " + std::to_string(readers) + "\n";
    if (!step([&] { return contains(said, listed); })) {
        // The last "readers N" line the probe printed, or "0" when it printed none, shows how far
        // pcscd got.
        std::string last = "0";
        std::istringstream in(testsupport::readFile(said));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("readers ", 0) == 0) last = line.substr(8);
        return fail("pcscd lists " + last + " of " + std::to_string(readers) + " readers");
    }
    const std::string cardSaid = dir.file("card.out");
    // For each slot, three steps in order: the card's log says it is in the reader, then that it
    // was asked for its ATR, then the probe prints "present K".
    for (int slot : present) {
        const std::string name = "slot " + std::to_string(slot);
        if (!step([&] { return contains(cardSaid, name + ": in the reader"); }))
            return fail("the card never got into the reader's " + name);
        if (!step([&] { return contains(cardSaid, name + ": asked for its ATR"); }))
            return fail("the card in " + name + " was never asked for its ATR");
        if (!step([&] { return contains(said, "present " + std::to_string(slot) + "\n"); }))
            return fail("no card seen in " + name);
    }
    // The probe exiting 0 confirms every step it made; it has ended, so it is reset without stop.
    if (!step([&] { return probe_->wait(0ms) == 0; })) return fail("pcscd is not ready");
    probe_.reset();
    return true;
}

std::string CardFacePeer::apduLog() const {
    std::error_code ec;
    // Empty when the card never wrote a log, for example after a start without readers.
    if (!fs::exists(logPath_, ec)) return {};
    return testsupport::readFile(logPath_);
}

std::vector<std::string> CardFacePeer::commands() const {
    std::vector<std::string> out;
    std::istringstream in(apduLog());
    std::string line;
    while (std::getline(in, line)) {
        // Only lines containing " > " are commands sent to the card; the " < " status lines are
        // dropped.
        if (line.find(" > ") != std::string::npos) out.push_back(line);
    }
    return out;
}

}  // namespace cardface
