// What the frame loop sleeps between frames. After a failed frame the log learns of each run of
// identical failures once, and the loop pauses longer after each failure in a row, so a frame
// that fails every time neither floods the log nor keeps a core busy. At rest the loop sleeps
// until an event comes or the screen changes by itself.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

class Logger;

class FrameFailures {
  public:
    static constexpr std::uint32_t LONGEST_PAUSE_MS = 1000;

    explicit FrameFailures(const Logger& log) : log_(log) {}
    FrameFailures(const FrameFailures&) = delete;
    FrameFailures& operator=(const FrameFailures&) = delete;
    // Logs a run still under way.
    ~FrameFailures() { _end_run(); }

    // Call inside the catch of a failed frame. The first failure of a run is logged with its
    // details as "Error in main loop: {error}", after "Error in render: {error}" when drawing
    // failed; the same failure in the frames after it is only counted. Returns the pause before
    // the next frame: a frame's time, doubled by each further failure in a row, at most 1 s.
    std::uint32_t failed(const std::exception& error, bool in_render);
    // A frame went through: a run of failures ends, and one line tells how often it repeated.
    void succeeded();

  private:
    struct Failure {
        std::string message;
        bool in_render = false;
        bool operator==(const Failure&) const = default;
    };
    void _end_run();

    const Logger& log_;
    std::optional<Failure> run_;  // the failure being repeated
    int repeats_ = 0;
    std::uint32_t pause_ms_ = 0;
};

// The pause after a frame whose work took spent_ms: the rest of the frame's budget, and never
// less than 1 ms, so that the loop always lets the other threads and processes have the core.
std::uint32_t frame_pause_ms(std::uint32_t spent_ms);

// What decides whether the loop may rest after a frame instead of keeping its pace.
struct FrameQuiet {
    // A wait ends at once on input: the video driver waits on its events, and no joystick needs
    // SDL to poll it (SDL then polls every millisecond while it waits).
    bool input_wakes = false;
    // Something is marked for the next frame, or may change with no event to tell of it (a job,
    // a size check, the hold before a game's picture).
    bool changes_pending = false;
    // Milliseconds until a view's look changes by itself, when one does.
    std::optional<std::uint32_t> next_change_in;
};

// The longest rest, which also bounds how late the loop sees a stop request.
inline constexpr std::uint32_t LONGEST_REST_MS = 250;

// How long the loop may wait for an event after a frame whose work took spent_ms, or nothing
// when it keeps its pace: until the next change by itself, never longer than the longest rest and
// never shorter than the pace's pause.
std::optional<std::uint32_t> frame_rest_ms(const FrameQuiet& quiet, std::uint32_t spent_ms);
