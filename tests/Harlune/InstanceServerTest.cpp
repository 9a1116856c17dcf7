// Harlune's socket in this process: what each sender hears, by what it sends and when, and the
// client's reading of each answer.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HarluneFixture.h"
#include "harlune/InstanceServer.h"

namespace harlune::test {
namespace {

using Answer = stavik::HandOverAnswer;

void pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QCoreApplication& coreApplication() {
    static int argc = 1;
    static char name[] = "HarluneTest";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// A connection to the socket, as another process of the user makes it. What it hears is read
// without waiting; the event loop turns in between (see hear()).
class Sender : public SocketSender {
public:
    Sender() : SocketSender(SOCK_NONBLOCK) {}

    // Reads what has come; true once there is an answer line or the other end has closed.
    bool hear() {
        char buf[64];
        while (!closed_ && heard_.find('\n') == std::string::npos) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != ECONNRESET) break;  // nothing yet
            if (n <= 0) closed_ = true;               // closed, or reset with our line unread
            if (n > 0) heard_.append(buf, static_cast<std::size_t>(n));
        }
        return closed_ || heard_.find('\n') != std::string::npos;
    }
    const std::string& heard() const { return heard_; }
    bool closed() const { return closed_; }

private:
    std::string heard_;
    bool closed_ = false;
};

class InstanceServerTest : public HarluneTest {
protected:
    void SetUp() override {
        HarluneTest::SetUp();
        coreApplication();
        std::string reason;
        ASSERT_EQ(InstanceServer::claim(std::nullopt, {}, &server_, &reason), InstanceServer::Claim::Primary)
            << reason;
        server_->setReceiver([this](std::string url, stavik::HarluneChannel& channel) {
            received_.push_back(url);
            // A URL taken keeps its channel, as Harlune's queue does.
            if (answer_ == Answer::Taken) taken_.push_back(std::move(channel));
            return answer_;
        });
    }
    void TearDown() override {
        server_.reset();
        pump();
        HarluneTest::TearDown();
    }

    // Turns the event loop until every sender has heard its answer or its end (bounded).
    static bool allHeard(std::vector<std::unique_ptr<Sender>>& senders) {
        return testsupport::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                bool all = true;
                for (auto& s : senders) all = s->hear() && all;
                return all;
            },
            20s);
    }

    std::unique_ptr<InstanceServer> server_;
    std::vector<std::string> received_;
    std::vector<stavik::HarluneChannel> taken_;
    Answer answer_ = Answer::Taken;
};

struct LineCase {
    const char* what;
    std::string sent;
    Answer receiver;     // what the receiver answers a URL
    const char* heard;   // "" when closed unanswered
};

// A whole line gets the receiver's answer; an empty or too long line is refused without asking
// it; a sender without a whole line in time is closed unanswered.
TEST_F(InstanceServerTest, EachSenderHearsWhatBecameOfItsLine) {
    const std::string url = "Harlune://HSCsvClear?uid=a";
    const LineCase cases[] = {
        {"a URL taken", url + "\n", Answer::Taken, "OK\n"},
        {"a URL refused", url + "\n", Answer::Refused, "NO\n"},
        {"a URL as Harlune ends", url + "\n", Answer::Ending, "ENDING\n"},
        {"an empty line", "\n", Answer::Taken, "NO\n"},
        {"a line too long", "Harlune://HSCsvClear?uid=" + std::string(4080, 'a') + "\n", Answer::Taken, "NO\n"},
        {"no line end within the longest line", std::string(5000, 'a'), Answer::Taken, "NO\n"},
        {"part of a line", url, Answer::Taken, ""},
        {"nothing", "", Answer::Taken, ""},
    };
    server_->setLineLimits(InstanceServer::kMaxConnections, 300ms);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer_ = c.receiver;
        received_.clear();
        std::vector<std::unique_ptr<Sender>> one;
        one.push_back(std::make_unique<Sender>());
        ASSERT_TRUE(one[0]->connected());
        ASSERT_TRUE(c.sent.empty() || one[0]->send(c.sent));
        ASSERT_TRUE(allHeard(one));
        EXPECT_EQ(one[0]->heard(), c.heard);
        const bool asked = c.sent == url + "\n";
        EXPECT_EQ(received_, asked ? std::vector<std::string>{url} : std::vector<std::string>{});
        EXPECT_TRUE(*c.heard || one[0]->closed());
    }
}

// Past the bound, a new connection closes the one that has waited longest for its line; a
// sender whose line is there takes no one's place.
TEST_F(InstanceServerTest, TheSenderWaitingLongestMakesRoom) {
    server_->setLineLimits(4, std::chrono::hours(1));
    std::vector<std::unique_ptr<Sender>> silent;
    for (int i = 0; i < 5; ++i) {
        silent.push_back(std::make_unique<Sender>());
        ASSERT_TRUE(silent.back()->connected());
    }
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return silent[0]->hear();
        },
        20s));
    EXPECT_EQ(silent[0]->heard(), "");
    std::vector<std::unique_ptr<Sender>> page;
    page.push_back(std::make_unique<Sender>());
    ASSERT_TRUE(page[0]->send("Harlune://HSCsvClear?uid=a\n"));
    ASSERT_TRUE(allHeard(page));
    EXPECT_EQ(page[0]->heard(), "OK\n");
    pump();
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(silent[i]->hear()) << i;
}

// Closing tells the senders whose line has not come, whether accepted or still in the listen
// queue, that this Harlune ends; the socket is gone at once.
TEST_F(InstanceServerTest, ClosingTellsTheWaitingSendersThatItEnds) {
    server_->setLineLimits(InstanceServer::kMaxConnections, std::chrono::hours(1));
    std::vector<std::unique_ptr<Sender>> waiting;
    waiting.push_back(std::make_unique<Sender>());
    ASSERT_TRUE(waiting[0]->send("Harlune://HSCsvClear"));
    // Accepted: the URL after it, in the same queue, has been read.
    Sender page;
    ASSERT_TRUE(page.send("Harlune://HSCsvClear?uid=a\n"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            QCoreApplication::processEvents();
            return !received_.empty();
        },
        20s));
    waiting.push_back(std::make_unique<Sender>());  // not accepted
    ASSERT_TRUE(waiting[1]->connected());
    server_->close();
    ASSERT_TRUE(allHeard(waiting));
    EXPECT_EQ(waiting[0]->heard(), "ENDING\n");
    EXPECT_EQ(waiting[1]->heard(), "ENDING\n");
    std::string reason;
    EXPECT_EQ(stavik::handOverHarluneUrl("Harlune://HSCsvClear?uid=a", 5s, &reason), stavik::HandOver::NoInstance)
        << reason;
}

struct ClientCase {
    const char* what;
    Answer receiver;
    stavik::HandOver outcome;
};

// The client's reading of each answer: only a URL that no Harlune looked at is handed on.
TEST_F(InstanceServerTest, TheClientTellsEachAnswer) {
    const ClientCase cases[] = {
        {"taken", Answer::Taken, stavik::HandOver::Delivered},
        {"refused", Answer::Refused, stavik::HandOver::Failed},
        {"ending", Answer::Ending, stavik::HandOver::Ending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer_ = c.receiver;
        auto outcome = std::async(std::launch::async, [] {
            return stavik::handOverHarluneUrl("Harlune://HSCsvClear?uid=a", 20s);
        });
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                QCoreApplication::processEvents();
                return outcome.wait_for(0s) == std::future_status::ready;
            },
            20s));
        EXPECT_EQ(outcome.get(), c.outcome);
    }
    // A listener of its own in Harlune's place: a connection closed unanswered, and one that
    // hears nothing in time.
    server_.reset();
    auto paths = stavik::harluneInstancePaths(true);
    ASSERT_TRUE(paths);
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, paths->socket.c_str(), paths->socket.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::promise<void> heardNothing;
    std::thread other([listener, over = heardNothing.get_future()] {
        ::close(::accept(listener, nullptr, nullptr));
        int held = ::accept(listener, nullptr, nullptr);
        over.wait();
        ::close(held);
    });
    std::string reason;
    EXPECT_EQ(stavik::handOverHarluneUrl("Harlune://HSCsvClear?uid=a", 20s, &reason), stavik::HandOver::Dropped)
        << reason;
    EXPECT_EQ(stavik::handOverHarluneUrl("Harlune://HSCsvClear?uid=a", 300ms, &reason), stavik::HandOver::Failed)
        << reason;
    heardNothing.set_value();
    other.join();
    ::close(listener);
}

}  // namespace
}  // namespace harlune::test
