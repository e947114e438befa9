// The process entry: configuration, the log, the application, and the exit status of each path.
#pragma once

int run_tilvane(int argc, char** argv);
