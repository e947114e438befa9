// The game a download job works on and the status record it shares with the UI and post-processing.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The properties a job keeps of its catalog game.
struct GameProp {
    std::string platform_id;
    std::string name;
    std::string game_url;
    std::string image_url;
    bool isExtractable = false;
    bool canBeRenamed = false;
    std::string source_name;
    std::string attributes;
};

enum class DownloadState {
    queued,
    downloading,
    processing,
    scraping,
    completed,
    error,
    cancelling,
    cancelled,
};

// "downloading", "processing" or "scraping": the job holds one of the places that run at once.
bool is_active(DownloadState state);

// "queued", "downloading", ... exactly as the downloads view shows them.
std::string_view download_state_text(DownloadState state);
// The state with that text, or nothing for an unknown text.
std::optional<DownloadState> download_state_from_text(std::string_view text);

// A text that one thread replaces whole while another reads it.
class SharedText {
  public:
    SharedText() = default;
    explicit SharedText(std::string initial) : value_(std::move(initial)) {}
    SharedText(const SharedText&) = delete;
    SharedText& operator=(const SharedText&) = delete;

    std::string get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::string value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

  private:
    mutable std::mutex mutex_;
    std::string value_;
};

// Reconnections a broken transfer gets before the job fails.
inline constexpr int TRANSFER_RETRIES = 3;

// What a card shows of a job, read at one moment: a screen draws these, not the live record, so
// that what it shows changes only when it is told to draw again.
struct DownloadFigures {
    DownloadState state = DownloadState::queued;
    double progress = 0.0;
    std::int64_t total_size = 0;
    std::int64_t current_size = 0;
    double download_speed = 0.0;
    int queue_position = 0;
    std::string current_operation;
    std::string error_message;
    bool is_paused = false;
    int retry_attempt = 0;
    bool waiting_for_network = false;

    bool operator==(const DownloadFigures&) const = default;
    // Whether only the transfer's running numbers differ, which the screen may show a little late.
    bool same_but_numbers(const DownloadFigures& other) const {
        return state == other.state && queue_position == other.queue_position &&
               current_operation == other.current_operation &&
               error_message == other.error_message && is_paused == other.is_paused &&
               retry_attempt == other.retry_attempt &&
               waiting_for_network == other.waiting_for_network;
    }
};

// Written by the job's worker, its size check and the UI thread, read by the UI every frame. Each
// member is replaced whole on its own; no reader needs two members to agree with each other.
struct DownloadStatus {
    std::atomic<DownloadState> state{DownloadState::queued};
    std::atomic<double> progress{0.0};
    std::atomic<std::int64_t> total_size{0};
    std::atomic<std::int64_t> current_size{0};
    std::atomic<double> download_speed{0.0};
    std::atomic<int> queue_position{0};
    SharedText current_operation;
    SharedText error_message;
    std::atomic<bool> is_paused{false};
    // 1 to TRANSFER_RETRIES while a broken transfer waits for or makes that reconnection, else 0.
    std::atomic<int> retry_attempt{0};
    // Set while a transfer whose reconnections ran out waits for the network to come back.
    std::atomic<bool> waiting_for_network{false};
    // What a later request may put in If-Range to go on with the file: the ETag or Last-Modified
    // of the answer that started it, "" when it gave neither.
    SharedText resume_validator;
    // The files the job installed (absolute paths), set before it reports "completed".
    std::vector<std::filesystem::path> installed_files() const {
        std::lock_guard lock(installed_mutex_);
        return installed_files_;
    }
    void set_installed_files(std::vector<std::filesystem::path> files) {
        std::lock_guard lock(installed_mutex_);
        installed_files_ = std::move(files);
    }

    std::string state_text() const { return std::string(download_state_text(state.load())); }
    DownloadFigures figures() const {
        return {state.load(),
                progress.load(),
                total_size.load(),
                current_size.load(),
                download_speed.load(),
                queue_position.load(),
                current_operation.get(),
                error_message.get(),
                is_paused.load(),
                retry_attempt.load(),
                waiting_for_network.load()};
    }
    // Unknown texts are refused (returns false) so a typo cannot put the job in a state no code
    // path knows.
    bool set_state_text(std::string_view text) {
        auto parsed = download_state_from_text(text);
        if (!parsed) return false;
        state.store(*parsed);
        return true;
    }

  private:
    mutable std::mutex installed_mutex_;
    std::vector<std::filesystem::path> installed_files_;
};
