// The process-wide log: one line per entry to "Tilvane.log" and standard error, four channels.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

enum class LogLevel { DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40 };

class Logger {
  public:
    explicit Logger(std::string channel) : channel_(std::move(channel)) {}

    void debug(std::string_view message) const { write(LogLevel::DEBUG, message, false); }
    void info(std::string_view message) const { write(LogLevel::INFO, message, false); }
    void warning(std::string_view message) const { write(LogLevel::WARNING, message, false); }
    // with_details appends the kind and message of the exception being handled (call it inside a
    // catch block).
    void error(std::string_view message, bool with_details = false) const {
        write(LogLevel::ERROR, message, with_details);
    }

    const std::string& channel() const { return channel_; }

  private:
    void write(LogLevel level, std::string_view message, bool with_details) const;
    std::string channel_;
};

// Opens (truncating) the log file named by Config::LOG_FILE in the working directory, creating
// its folder if the name has one, and returns the "utils.logger" channel. Throws on failure.
Logger& setup_logger();
// Same, writing to the given file; used by setup_logger and by tests.
Logger& setup_logger(const std::filesystem::path& file);

// The shared "utils.logger" channel.
Logger& logger();
// One of the named channels ("data.database", "utils.image_cache", "utils.texture_manager").
Logger& get_logger(std::string_view channel);

// Formats one entry as it is written, without the line break; exposed for tests.
std::string format_log_entry(std::string_view channel, LogLevel level, std::string_view message);
