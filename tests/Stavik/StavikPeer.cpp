// A second process on the exchange store, for the tests.
//   stavik_peer write <uid> <n>       clears the store, writes k0..k<n-1> one by one, "result" last
//   stavik_peer read <uid> <n> <max>  reads the store every 1 ms until "result" is there (at most
//                                     <max> reads); exit 0 when every key was there with it and the
//                                     keys always arrived in order
//   stavik_peer add <uid> <n> <prefix> writes <prefix>0..<prefix><n-1> one by one, nothing cleared
//   stavik_peer answer <uid> <id>     writes "result" "S_OK" answering the request <id>
//   stavik_peer setlog <uid>          switches the debug log, logs a line, prints the variable
//   stavik_peer clear -               empties the container (another page's StartProcess)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/Log.h"
#include "stavik/CLAppGroupsOperation.h"
#include "stavik/CLInitializationExit.h"
#include "stavik/Configuration.h"

using stavik::CLAppGroupsOperation;
using stavik::ErrorOut;

int main(int argc, char** argv) {
    if (argc < 3) return 64;
    stavik::setMainBundleName("Harlune");
    std::string mode = argv[1], uid = argv[2];
    if (mode == "setlog") {
        stavik::CLInitializationExit().setLogFile(uid);
        NORVO_LOG("after the switch");
        const char* v = std::getenv(stavik::debugOutputVariable("org.norvo.Harlune").c_str());
        std::printf("%s\n", v ? v : "(unset)");
        return 0;
    }
    if (mode == "clear") {
        ErrorOut error;
        stavik::CLInitializationExit().deleteAppGroups(&error);
        return error ? 11 : 0;
    }
    if (argc < 4) return 64;
    int n = std::atoi(argv[3]);
    ErrorOut error;
    auto op = CLAppGroupsOperation::create(uid, &error);
    if (!op) return 10;
    if (mode == "answer") {
        op->setAppGroupValues({{"result", "S_OK"}, {stavik::kResultRequestIdKey, argv[3]}}, &error);
        return error ? 11 : 0;
    }
    if (mode == "write") {
        op->clearAppGroup(&error);
        for (int i = 0; i < n && !error; ++i) op->setAppGroup("k" + std::to_string(i), std::to_string(i), &error);
        if (!error) op->setAppGroup("result", "S_OK", &error);
        return error ? 11 : 0;
    }
    if (mode == "add" && argc >= 5) {
        for (int i = 0; i < n && !error; ++i) op->setAppGroup(argv[4] + std::to_string(i), i, &error);
        return error ? 11 : 0;
    }
    if (mode == "read" && argc >= 5) {
        long max = std::atol(argv[4]);
        for (long reads = 0; reads < max; ++reads) {
            auto store = op->getAppGroup(std::nullopt, &error);
            if (!store) return 3;  // a read that failed to parse
            // The keys present form a prefix k0..k<m-1>.
            int m = 0;
            while (store->count("k" + std::to_string(m))) ++m;
            std::size_t expected = static_cast<std::size_t>(m) + (store->count("result") ? 1 : 0);
            if (store->size() != expected) return 4;
            if (store->count("result")) return m == n ? 0 : 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 5;
    }
    return 64;
}
