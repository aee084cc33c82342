#pragma once

// Linked into the test programs that ThreadSanitizer does not run
// (zimbrook_unit_tests and the single-threaded fuzz replays): none of their
// tests may start a thread or a process (the program is threaded). Threads
// are counted by taking the place of pthread_create for the whole process,
// so the standard library's and SDL's threads are counted too, and handing
// on to the real one; processes by posix_spawn and fork.

namespace zimbrook {

// Threads and processes this process started so far.
int threadsAndProcessesStarted();

// What to say of a test that started one.
inline constexpr const char* kStartedAThread =
    "started a thread or a process: threaded tests belong in zimbrook_thread_tests, or "
    "zimbrook_e2e_tests if they run the program, and a threaded fuzz target is marked THREADS "
    "in tests/fuzz/CMakeLists.txt (all have the label `threads`, which ThreadSanitizer runs)";

}  // namespace zimbrook
