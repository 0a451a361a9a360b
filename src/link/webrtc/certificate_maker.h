// Makes each pairing's DTLS certificate on a thread of its own, so that neither the worker nor
// a phone's offer waits for OpenSSL. The thread is the object's: stop() (or the destructor)
// joins it, so that no thread is inside OpenSSL once its owner is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "link/webrtc/dtls_certificate.h"

namespace corvane::link::webrtc {

class CertificateMaker {
public:
    using Make = std::function<DtlsCertificate()>;

    // Starts the thread, which waits for the first pairing id. `make` is what makes one
    // certificate (tests slow it down to catch the owner's exit mid-way).
    explicit CertificateMaker(Make make = make_dtls_certificate);
    ~CertificateMaker();
    CertificateMaker(const CertificateMaker&) = delete;
    CertificateMaker& operator=(const CertificateMaker&) = delete;

    // Asks for this pairing id's certificate, unless it is the one asked for last; returns at
    // once. A certificate being made for an earlier id is finished, then dropped.
    void prepare(const std::string& pairing_id);

    // The certificate of the pairing id prepared last, waiting for it at most `patience`.
    // Empty when none was prepared, when it could not be made, when it is not made in time
    // (logged) or once stopped.
    DtlsCertificate current(std::chrono::milliseconds patience);

    // Lets a certificate being made finish, then ends and joins the thread; later requests
    // are ignored. Safe to call more than once, from any thread but the maker's own.
    void stop();

private:
    void run();

    const Make make_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string pairing_id_;       // lock_: the id asked for last
    std::uint64_t wanted_ = 0;     // lock_: requests so far; 0: none
    std::uint64_t made_ = 0;       // lock_: the request `certificate_` answers
    DtlsCertificate certificate_;  // lock_
    bool stopping_ = false;        // lock_
    std::mutex joining_;           // held while the thread is joined
    std::thread thread_;
};

}  // namespace corvane::link::webrtc
