// The program's parts depend on each other one way only: each folder of src/ may include the
// folders listed for it here and nothing else, so that a lower part never learns of a higher one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Folder -> what its files may include besides their own folder: folders, or single headers.
const std::map<std::string, std::set<std::string>>& allowed_includes() {
    static const std::map<std::string, std::set<std::string>> allowed{
        {"base", {}},
        {"net", {"base"}},
        {"catalog", {"base"}},
        {"install", {"base", "net"}},
        {"covers", {"base", "net"}},
        {"jobs", {"base", "net", "catalog", "install", "covers"}},
        // A view is handed what it shows; of the jobs it knows only the status record.
        {"ui", {"base", "catalog", "covers", "jobs/download_status.h"}},
        {"app", {"base", "net", "catalog", "install", "covers", "jobs", "ui"}},
    };
    return allowed;
}

std::vector<std::string> project_includes(const fs::path& file) {
    static const std::regex include(R"(^\s*#\s*include\s+"([^"]+)\")");
    std::vector<std::string> found;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (std::regex_search(line, match, include)) found.push_back(match[1]);
    }
    return found;
}

}  // namespace

TEST(Layering, EachPartIncludesOnlyThePartsBelowIt) {
    const fs::path src = fs::path(TILVANE_SOURCE_DIR) / "src";
    std::vector<std::string> breaches;
    std::set<std::string> folders_seen;
    for (const auto& item : fs::recursive_directory_iterator(src)) {
        if (!item.is_regular_file()) continue;
        const fs::path relative = fs::relative(item.path(), src);
        if (relative.begin() == relative.end() || std::next(relative.begin()) == relative.end())
            continue;  // main.cpp stands above every part
        const std::string folder = relative.begin()->string();
        folders_seen.insert(folder);
        const auto rules = allowed_includes().find(folder);
        if (rules == allowed_includes().end()) {
            breaches.push_back(relative.string() + ": its folder has no place in the layers");
            continue;
        }
        for (const std::string& included : project_includes(item.path())) {
            const std::string target = included.substr(0, included.find('/'));
            if (target == included || target == folder) continue;
            if (rules->second.count(target) || rules->second.count(included)) continue;
            breaches.push_back(relative.string() + " includes " + included);
        }
    }
    for (const std::string& breach : breaches) ADD_FAILURE() << breach;
    EXPECT_EQ(folders_seen.size(), allowed_includes().size());
}
