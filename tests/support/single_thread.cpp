/*
 * Defines pthread_create, posix_spawn and fork in the program itself, so calls that bind to these
 * names arrive here, are counted and go on to the next definition dlsym finds. They share one
 * count that only grows, so a caller compares two readings.
 */
#include "support/single_thread.h"

#include <dlfcn.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <atomic>

namespace zimbrook {
namespace {

std::atomic<int> started{0};

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

int threadsAndProcessesStarted() { return started.load(); }

}  // namespace zimbrook

using zimbrook::next;
using zimbrook::started;

extern "C" {

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  // Looked up once, on the first call; the language makes this initialisation safe when several
  // threads arrive together.
  static const Create real = next<Create>("pthread_create");
  // Counted before the call, so an attempt that fails counts too.
  started.fetch_add(1);
  return real(thread, attributes, start, argument);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
  using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                        const posix_spawnattr_t*, char* const[], char* const[]);
  static const Spawn real = next<Spawn>("posix_spawn");
  started.fetch_add(1);
  return real(pid, path, actions, attributes, argv, envp);
}

pid_t fork() {
  using Fork = pid_t (*)();
  static const Fork real = next<Fork>("fork");
  started.fetch_add(1);
  return real();
}

}  // extern "C"
