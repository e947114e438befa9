// The process-wide alert, kept under one lock so the three fields always belong to one alert.
#include "ui/alert_manager.h"

#include <utility>

#include "base/clock.h"

// Keeps the current alert and a change counter behind one mutex. Showing or hiding replaces the
// state, raises the counter and calls wake_event_wait while the lock is still held. Readers return
// copies, so what they hold stays as it was when another thread replaces the alert.
AlertManager& AlertManager::get_instance() {
    static AlertManager instance;
    return instance;
}

void AlertManager::show_alert(const std::string& message,
                              std::optional<std::vector<ColoredLine>> additional_info) {
    std::lock_guard lock(mutex_);
    state_.showing = true;
    state_.message = message;
    state_.additional_info = std::move(additional_info);
    ++revision_;
    wake_event_wait();
}

void AlertManager::hide_alert() {
    std::lock_guard lock(mutex_);
    // Clears the message and lines too, so get_message then returns an empty string; the counter
    // lies outside Snapshot and keeps growing.
    state_ = Snapshot{};
    ++revision_;
    wake_event_wait();
}

bool AlertManager::is_showing() const {
    std::lock_guard lock(mutex_);
    return state_.showing;
}

std::string AlertManager::get_message() const {
    std::lock_guard lock(mutex_);
    return state_.message;
}

std::optional<std::vector<ColoredLine>> AlertManager::get_additional_info() const {
    std::lock_guard lock(mutex_);
    return state_.additional_info;
}

AlertManager::Snapshot AlertManager::snapshot() const {
    std::lock_guard lock(mutex_);
    return state_;
}

std::uint64_t AlertManager::revision() const {
    std::lock_guard lock(mutex_);
    return revision_;
}
