// tilvane-catalog: builds the catalog database from a manifest for the catalog's maintainers.
#include <cstring>
#include <iostream>
#include <string>

#include "catalog/catalog_builder.h"

namespace {

// Reads the arguments of the build command and passes them to build_catalog_from_file, which does
// the work and reports failure by throwing. The exit status is 2 for a bad command line, 1 for a
// failed build and 0 for success.
int usage() {
    std::cerr << "usage: tilvane-catalog build --from MANIFEST.json --out catalog.db [--define "
                 "NAME=VALUE]...\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "build") != 0) return usage();
    std::string from;
    std::string out;
    CatalogBuildOptions options;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (arg == "--from") {
            from = value;
        } else if (arg == "--out") {
            out = value;
        } else if (arg == "--define") {
            // The split is at the first equals sign: "A=b=c" defines A as "b=c" and "A=" defines
            // it as empty, while "=x" is refused. A repeated name keeps its last value.
            auto eq = value.find('=');
            if (eq == std::string::npos || eq == 0) return usage();
            options.defines[value.substr(0, eq)] = value.substr(eq + 1);
        } else {
            return usage();
        }
    }
    if (from.empty() || out.empty()) return usage();
    try {
        build_catalog_from_file(from, out, options);
    } catch (const std::exception& e) {
        std::cerr << "tilvane-catalog: " << e.what() << "\n";
        return 1;
    }
    std::cout << "tilvane-catalog: wrote " << out << "\n";
    return 0;
}
