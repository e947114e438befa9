#include "test_support.h"

#include <cstdlib>
#include <stdexcept>

#include "utils/config.h"

namespace test_support {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tilvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void load_build_config() { Config::load((BUILD_DIR / "tilvane").string()); }

}  // namespace test_support
