// How the C library's allocator hands memory back to the system, set once at start-up.
#pragma once

void tune_allocator();
