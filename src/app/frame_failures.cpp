// Failed frames in the log, once per run of identical failures, and the pauses after them.
#include "app/frame_failures.h"

#include <algorithm>

#include "base/config.h"
#include "base/logger.h"

// Compares each failure with the run under way, by message and by whether drawing failed, to
// choose between counting and logging it, and works out how long the loop pauses or rests. A
// success or a different failure closes the run.
std::uint32_t FrameFailures::failed(const std::exception& error, bool in_render) {
    Failure failure{error.what(), in_render};
    if (run_ == failure) {
        ++repeats_;
        pause_ms_ = std::min(pause_ms_ * 2, LONGEST_PAUSE_MS);
        return pause_ms_;
    }
    // Closes the previous run first, so its repeat count is logged before the new failure.
    _end_run();
    if (in_render) log_.error("Error in render: " + failure.message, true);
    log_.error("Error in main loop: " + failure.message, true);
    run_ = std::move(failure);
    pause_ms_ = static_cast<std::uint32_t>(Config::FRAME_TIME);
    return pause_ms_;
}

void FrameFailures::succeeded() {
    _end_run();
    pause_ms_ = 0;
}

void FrameFailures::_end_run() {
    if (run_ && repeats_ > 0) {
        log_.error("Error in main loop: " + run_->message + " (repeated " +
                   std::to_string(repeats_) + (repeats_ == 1 ? " time)" : " times)"));
    }
    run_.reset();
    repeats_ = 0;
}

std::uint32_t frame_pause_ms(std::uint32_t spent_ms) {
    const auto budget = static_cast<std::uint32_t>(Config::FRAME_TIME);
    return spent_ms < budget ? budget - spent_ms : 1;
}

std::optional<std::uint32_t> frame_rest_ms(const FrameQuiet& quiet, std::uint32_t spent_ms) {
    if (!quiet.input_wakes || quiet.changes_pending) return std::nullopt;
    const std::uint32_t pause = frame_pause_ms(spent_ms);
    // The upper bound is raised to the pause because std::clamp is undefined when its bounds
    // cross. With a 5 ms pause, a change due in 0 ms gives 5 and one in 400 gives 250.
    return std::clamp(quiet.next_change_in.value_or(LONGEST_REST_MS), pause,
                      std::max(pause, LONGEST_REST_MS));
}
