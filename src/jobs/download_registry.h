// The application's registry of downloads: game name -> job and game record, in the order the
// user confirmed them, which is also the downloads screen's order.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalog/records.h"
#include "jobs/download_job.h"

struct DownloadEntry {
    std::shared_ptr<DownloadJob> job;
    GameRecord game;
};

// An insertion-ordered map. The registry holds a handful of entries, so a vector with linear
// look-ups is both simplest and fastest.
class DownloadRegistry {
  public:
    using Item = std::pair<std::string, DownloadEntry>;

    bool contains(const std::string& name) const { return find(name) != nullptr; }
    const DownloadEntry* find(const std::string& name) const {
        auto it = position(name);
        return it == items_.end() ? nullptr : &it->second;
    }
    // Replaces an entry of the same name in place; a new name goes to the end.
    void set(const std::string& name, DownloadEntry entry) {
        auto it = position(name);
        if (it != items_.end()) {
            it->second = std::move(entry);
        } else {
            items_.emplace_back(name, std::move(entry));
        }
    }
    void erase(const std::string& name) {
        auto it = position(name);
        if (it != items_.end()) items_.erase(it);
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> names;
        names.reserve(items_.size());
        for (const auto& item : items_) names.push_back(item.first);
        return names;
    }
    // Index of the name among the keys, or -1.
    int index_of(const std::string& name) const {
        auto it = position(name);
        return it == items_.end() ? -1 : static_cast<int>(it - items_.begin());
    }

    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    std::vector<Item>::const_iterator begin() const { return items_.begin(); }
    std::vector<Item>::const_iterator end() const { return items_.end(); }
    const Item& operator[](std::size_t index) const { return items_[index]; }
    void clear() { items_.clear(); }

  private:
    std::vector<Item>::const_iterator position(const std::string& name) const {
        return std::find_if(items_.begin(), items_.end(),
                            [&](const Item& item) { return item.first == name; });
    }
    std::vector<Item>::iterator position(const std::string& name) {
        return std::find_if(items_.begin(), items_.end(),
                            [&](const Item& item) { return item.first == name; });
    }

    std::vector<Item> items_;
};
