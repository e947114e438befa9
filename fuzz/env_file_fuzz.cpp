// Fuzzes the ".env" reader of development runs on arbitrary files.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/env_file.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::set<std::string> original = [] {
        std::set<std::string> names;
        for (char** entry = environ; *entry; ++entry) names.insert(*entry);
        return names;
    }();
    const auto file = fuzz_support::scratch_dir() / ".env";
    fuzz_support::write_file(file, std::string_view(reinterpret_cast<const char*>(data), size));
    load_env_file(file);
    // Forget what this input set, so the environment does not grow from run to run.
    std::vector<std::string> added;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (!original.contains(text)) added.push_back(text.substr(0, text.find('=')));
    }
    for (const auto& name : added) unsetenv(name.c_str());
    return 0;
}
