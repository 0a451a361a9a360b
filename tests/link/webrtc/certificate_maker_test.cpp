// The certificate maker's own thread: which pairing's certificate it hands out while requests
// overtake each other, and that nothing of it is left inside OpenSSL once its owner is gone or
// the process exits. Run it under ThreadSanitizer too (a build dir of its own).
#include "link/webrtc/certificate_maker.h"
#include "link/webrtc/pairing_certificates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log/log.h"

namespace corvane::link::webrtc {
namespace {

using namespace std::chrono_literals;

const std::string kNotReady = "webrtc: the pairing's DTLS certificate is not ready; this connection presents the shared one";
const std::string kCouldNotMake = "webrtc: could not make a DTLS certificate";

// Stands in for making a certificate: each one waits until the test lets it through, and its
// pem names its order ("made 1", "made 2", ...).
class Gate {
public:
    CertificateMaker::Make make() {
        return [this] {
            std::unique_lock guard(lock_);
            const int number = ++begun_;
            changed_.notify_all();
            changed_.wait(guard, [&] { return released_ >= number; });
            return DtlsCertificate{"made " + std::to_string(number), "fingerprint " + std::to_string(number)};
        };
    }
    bool wait_begun(int count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, 10s, [&] { return begun_ >= count; });
    }
    int begun() {
        std::lock_guard guard(lock_);
        return begun_;
    }
    void release(int count) {
        std::lock_guard guard(lock_);
        released_ = count;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int begun_ = 0;
    int released_ = 0;
};

class Lines {
public:
    Lines() {
        log::set_capture([this](std::string_view line) {
            std::lock_guard guard(lock_);
            lines_.emplace_back(line);
        });
    }
    ~Lines() { log::set_capture({}); }
    std::vector<std::string> take() {
        std::lock_guard guard(lock_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};

TEST(CertificateMakerTest, HandsOutOnlyTheLatestPairingIdsCertificateAndKeepsItForThatId) {
    Lines lines;
    Gate gate;
    CertificateMaker maker(gate.make());
    EXPECT_TRUE(maker.current(0ms).empty()) << "nothing was prepared";
    EXPECT_EQ(lines.take(), std::vector<std::string>{});

    maker.prepare("first");
    ASSERT_TRUE(gate.wait_begun(1));
    // "Change link" while the first is being made: the first must never be handed out now.
    maker.prepare("second");
    gate.release(1);
    EXPECT_TRUE(maker.current(50ms).empty());
    EXPECT_EQ(lines.take(), std::vector<std::string>{kNotReady});
    ASSERT_TRUE(gate.wait_begun(2));
    gate.release(2);
    EXPECT_EQ(maker.current(10s).pem, "made 2");

    // The same id again (a restart that keeps the link) keeps its certificate...
    maker.prepare("second");
    EXPECT_EQ(maker.current(0ms).pem, "made 2");
    EXPECT_EQ(gate.begun(), 2);
    // ...and an id used before, but not last, is a new pairing.
    maker.prepare("first");
    gate.release(3);
    EXPECT_EQ(maker.current(10s).fingerprint, "fingerprint 3");
    EXPECT_EQ(lines.take(), std::vector<std::string>{});
}

TEST(CertificateMakerTest, StopLetsTheOneBeingMadeFinishThenHandsOutNothing) {
    Gate gate;
    CertificateMaker maker(gate.make());
    maker.prepare("pairing");
    ASSERT_TRUE(gate.wait_begun(1));
    auto stopped = std::async(std::launch::async, [&] { maker.stop(); });
    EXPECT_EQ(stopped.wait_for(100ms), std::future_status::timeout) << "stop returned while the thread was making one";
    gate.release(1);
    EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);

    EXPECT_TRUE(maker.current(0ms).empty());
    maker.prepare("another");
    EXPECT_TRUE(maker.current(0ms).empty());
    EXPECT_EQ(gate.begun(), 1);
    maker.stop();  // again, and the destructor a third time
}

TEST(CertificateMakerTest, ACertificateThatCannotBeMadeIsLoggedAndNoneIsHandedOut) {
    Lines lines;
    CertificateMaker maker([] { return DtlsCertificate{}; });
    maker.prepare("pairing");
    EXPECT_TRUE(maker.current(10s).empty());
    maker.stop();
    EXPECT_EQ(lines.take(), std::vector<std::string>{kCouldNotMake});
}

// Real certificates, slowly: the owner's end or the process's exit comes while one is made.
CertificateMaker::Make slow_real_make(std::shared_ptr<std::promise<void>> begun) {
    return [begun] {
        if (begun) begun->set_value();
        DtlsCertificate made;
        for (int i = 0; i < 20; ++i) made = make_dtls_certificate();
        return made;
    };
}

TEST(PairingCertificatesTest, ReachesTheMakerWhileItsOwnerLivesAndNothingAfter) {
    EXPECT_TRUE(current_dtls_certificate(0ms).empty());
    {
        PairingCertificates certificates;
        prepare_dtls_certificate("pairing");
        EXPECT_FALSE(current_dtls_certificate(10s).empty());
    }
    prepare_dtls_certificate("pairing after");
    EXPECT_TRUE(current_dtls_certificate(0ms).empty());
    // A new owner starts afresh.
    for (int round = 0; round < 10; ++round) {
        auto begun = std::make_shared<std::promise<void>>();
        PairingCertificates certificates(slow_real_make(begun));
        prepare_dtls_certificate("pairing " + std::to_string(round));
        begun->get_future().wait();
        // Ends here, while the maker is inside OpenSSL.
    }
}

// Every way the process can end with the maker inside OpenSSL: its owner gone first (main
// returns), or still alive (std::exit, from the main thread or another). OpenSSL's exit
// handler then frees what the maker's thread is using, unless that thread is stopped first;
// under AddressSanitizer that shows as a crash or an error exit.
enum class Exit { owner_gone_first, exit_with_owner_alive, exit_from_another_thread };

[[noreturn]] void end_while_making(Exit how) {
    auto begun = std::make_shared<std::promise<void>>();
    auto owner = std::make_unique<PairingCertificates>(slow_real_make(begun));
    prepare_dtls_certificate("pairing");
    begun->get_future().wait();
    switch (how) {
    case Exit::owner_gone_first: owner.reset(); std::exit(0);
    case Exit::exit_with_owner_alive: std::exit(0);
    case Exit::exit_from_another_thread:
        std::thread([] { std::exit(0); }).join();
        break;
    }
    std::abort();
}

class ProcessExitTest : public testing::TestWithParam<Exit> {};

TEST_P(ProcessExitTest, EndsCleanlyWhileACertificateIsBeingMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < 3; ++round) {
        EXPECT_EXIT(end_while_making(GetParam()), testing::ExitedWithCode(0), "") << "round " << round;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ProcessExitTest,
                         testing::Values(Exit::owner_gone_first, Exit::exit_with_owner_alive,
                                         Exit::exit_from_another_thread),
                         [](const auto& info) {
                             switch (info.param) {
                             case Exit::owner_gone_first: return "OwnerGoneFirst";
                             case Exit::exit_with_owner_alive: return "ExitWithOwnerAlive";
                             case Exit::exit_from_another_thread: return "ExitFromAnotherThread";
                             }
                             return "";
                         });

}  // namespace
}  // namespace corvane::link::webrtc
