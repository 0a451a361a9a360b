// An independent X client that stamps every pointer motion (and button press) the X server reports with the
// wall-clock time it arrived: a full-screen override-redirect window on its own connection,
// read by a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct _XDisplay;

namespace corvane::bench {

struct MotionStamp {
    std::chrono::system_clock::time_point at;         // when this client read it
    std::chrono::system_clock::time_point generated;  // the server's own time stamp (ms)
    int x;
    int y;
};

class MotionRecorder {
public:
    // Null when no X server is reachable through DISPLAY.
    static std::unique_ptr<MotionRecorder> open();
    ~MotionRecorder();

    void warp(int x, int y);
    // Every motion seen since the last call.
    std::vector<MotionStamp> take();
    // Every button press seen since the last call (the window is on top of everything).
    std::vector<MotionStamp> take_presses();

private:
    MotionRecorder(_XDisplay* display, unsigned long window);
    void run();

    _XDisplay* display_;
    unsigned long window_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<MotionStamp> seen_;
    std::vector<MotionStamp> presses_;
    std::thread reader_;
};

}  // namespace corvane::bench
