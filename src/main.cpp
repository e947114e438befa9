// Tilvane's entry: configuration, then the log, then the application.
#include "app/entry.h"

int main(int argc, char** argv) {
    return run_tilvane(argc, argv);
}
