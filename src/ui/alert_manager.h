// The one alert of the process: any thread may raise it, the main thread draws and hides it.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ui/theme.h"

class AlertManager {
  public:
    // Everything a frame reads of the alert, taken together so it never mixes two alerts.
    struct Snapshot {
        bool showing = false;
        std::string message;
        std::optional<std::vector<ColoredLine>> additional_info;
    };

    static AlertManager& get_instance();

    void show_alert(const std::string& message,
                    std::optional<std::vector<ColoredLine>> additional_info = std::nullopt);
    void hide_alert();
    bool is_showing() const;
    std::string get_message() const;
    std::optional<std::vector<ColoredLine>> get_additional_info() const;
    Snapshot snapshot() const;
    // Grows each time the alert is shown, replaced or hidden, so that a frame knows to draw it.
    std::uint64_t revision() const;

    AlertManager(const AlertManager&) = delete;
    AlertManager& operator=(const AlertManager&) = delete;

  private:
    AlertManager() = default;

    mutable std::mutex mutex_;
    Snapshot state_;
    std::uint64_t revision_ = 0;
};
