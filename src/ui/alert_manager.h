// The one alert of the process: any thread may raise it, the main thread draws and hides it.
#pragma once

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

    AlertManager(const AlertManager&) = delete;
    AlertManager& operator=(const AlertManager&) = delete;

  private:
    AlertManager() = default;

    mutable std::mutex mutex_;
    Snapshot state_;
};
