/*
 * A single thread turns numbered requests into certificates. prepare() raises wanted_, run() makes
 * a certificate with lock_ released and sets made_ to the number it started from, and current()
 * hands it out once both numbers agree.
 */
#include "link/webrtc/certificate_maker.h"

#include <utility>

#include "log/log.h"

namespace corvane::link::webrtc {

CertificateMaker::CertificateMaker(Make make) : make_(std::move(make)), thread_([this] { run(); }) {}

CertificateMaker::~CertificateMaker() { stop(); }

void CertificateMaker::prepare(const std::string& pairing_id) {
    std::lock_guard guard(lock_);
    // Asking for ids A, A, B leaves wanted_ at 1, 1, 2.
    if (stopping_ || (wanted_ != 0 && pairing_id_ == pairing_id)) return;
    pairing_id_ = pairing_id;
    ++wanted_;
    changed_.notify_all();
}

DtlsCertificate CertificateMaker::current(std::chrono::milliseconds patience) {
    std::unique_lock guard(lock_);
    if (wanted_ == 0 || stopping_) return {};
    if (!changed_.wait_for(guard, patience, [this] { return made_ == wanted_ || stopping_; })) {
        log::line("webrtc: the pairing's DTLS certificate is not ready; this connection presents the shared one");
        return {};
    }
    if (stopping_ || made_ != wanted_) return {};
    return certificate_;
}

void CertificateMaker::stop() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        changed_.notify_all();
    }
    // lock_ is free by now, because run() must take it to see stopping_; joining under it would
    // deadlock. A second caller waits here, then finds nothing to join.
    std::lock_guard joining(joining_);
    if (thread_.joinable()) thread_.join();
}

void CertificateMaker::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return stopping_ || made_ != wanted_; });
        if (stopping_) return;
        const std::uint64_t request = wanted_;
        guard.unlock();
        DtlsCertificate made = make_();
        if (made.empty()) log::line("webrtc: could not make a DTLS certificate");
        guard.lock();
        // A certificate for a request since replaced is never handed out: current() wants the
        // latest, and the loop makes that one next.
        made_ = request;
        // An empty result is stored too, so current() returns at once instead of waiting out its
        // patience.
        certificate_ = std::move(made);
        changed_.notify_all();
    }
}

}  // namespace corvane::link::webrtc
