// A small logger of our own: the line format is fixed and the two sinks are trivial, so a logging
// library would add more configuration than code it saves.
#include "base/logger.h"

#include <cxxabi.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <typeinfo>

#include "base/config.h"

namespace fs = std::filesystem;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Serialises whole entries from every thread onto both outputs, flushing each one.
struct LogSink {
    std::mutex mutex;
    std::unique_ptr<std::FILE, FileCloser> file;
    LogLevel threshold = LogLevel::INFO;

    // The lock spans both outputs, so entries from two threads cannot interleave. Until
    // setup_logger has opened a file, entries go to standard error alone.
    void write(const std::string& text) {
        std::lock_guard lock(mutex);
        if (file) {
            std::fwrite(text.data(), 1, text.size(), file.get());
            std::fflush(file.get());
        }
        std::fwrite(text.data(), 1, text.size(), stderr);
        std::fflush(stderr);
    }
};

// Built on the first call, so an entry logged before setup_logger still finds a working sink.
LogSink& sink() {
    static LogSink instance;
    return instance;
}

LogLevel level_from_name(const std::string& name) {
    if (name == "DEBUG") return LogLevel::DEBUG;
    if (name == "WARNING") return LogLevel::WARNING;
    if (name == "ERROR") return LogLevel::ERROR;
    return LogLevel::INFO;
}

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::DEBUG:
            return "DEBUG";
        case LogLevel::INFO:
            return "INFO";
        case LogLevel::WARNING:
            return "WARNING";
        case LogLevel::ERROR:
            return "ERROR";
    }
    return "INFO";
}

// __cxa_demangle returns memory from malloc, hence std::free as the deleter. If it fails, the
// mangled name is returned instead.
std::string demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> text(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && text ? text.get() : name;
}

// Rethrows the exception being handled to learn its type. Catching by reference keeps the dynamic
// type, so typeid names the derived class. Outside a catch block the result is empty.
std::string current_exception_details() {
    std::exception_ptr current = std::current_exception();
    if (!current) return "";
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return demangle(typeid(e).name()) + ": " + e.what() + "\n";
    } catch (...) {
        // Reached for thrown values not derived from std::exception, which have no what(): throw
        // 42 is reported as "int".
        const std::type_info* type = abi::__cxa_current_exception_type();
        return (type ? demangle(type->name()) : std::string("unknown error")) + "\n";
    }
}

}  // namespace

std::string format_log_entry(std::string_view channel, LogLevel level, std::string_view message) {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // The remainder is the part of the current second: 1700000000123 ms gives 123, written after
    // the comma as ",123".
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    // localtime_r fills the caller's own struct, where localtime would share one buffer between
    // threads.
    std::tm local{};
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char with_millis[40];
    std::snprintf(with_millis, sizeof with_millis, "%s,%03d", stamp, static_cast<int>(millis));
    std::string entry = with_millis;
    entry.append(" - ")
        .append(channel)
        .append(" - ")
        .append(level_name(level))
        .append(" - ")
        .append(message);
    return entry;
}

void Logger::write(LogLevel level, std::string_view message, bool with_details) const {
    LogSink& out = sink();
    if (level < out.threshold) return;
    std::string text = format_log_entry(channel_, level, message) + "\n";
    // The text already ends in a line break, so the exception's details start on a line of their
    // own.
    if (with_details) text += current_exception_details();
    out.write(text);
}

Logger& setup_logger(const fs::path& file) {
    if (file.has_parent_path()) fs::create_directories(file.parent_path());
    // The "e" closes the descriptor in child processes on exec. Opening comes before the sink is
    // touched, so a failure leaves the previous file and threshold in place.
    std::unique_ptr<std::FILE, FileCloser> handle(std::fopen(file.c_str(), "we"));
    if (!handle) throw std::runtime_error("Cannot open log file " + file.string());
    LogSink& out = sink();
    {
        std::lock_guard lock(out.mutex);
        // The move closes a file opened by an earlier call; holding the lock keeps that from
        // happening in the middle of a write.
        out.file = std::move(handle);
        out.threshold = level_from_name(Config::LOG_LEVEL);
    }
    return logger();
}

Logger& setup_logger() {
    return setup_logger(fs::path(Config::LOG_FILE));
}

Logger& logger() {
    return get_logger("utils.logger");
}

Logger& get_logger(std::string_view channel) {
    // Channels live for the whole process; a deque keeps references stable as it grows.
    static std::mutex mutex;
    static std::deque<Logger> channels;
    // Search and insertion share one lock, so two threads asking for the same new channel get the
    // same Logger.
    std::lock_guard lock(mutex);
    for (Logger& existing : channels) {
        if (existing.channel() == channel) return existing;
    }
    return channels.emplace_back(std::string(channel));
}
