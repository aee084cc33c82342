/*
 * Claims a display number, starts the server on it and polls for its socket; stop() ends the
 * server and then drops the claim. The claim is a flock on a file per number, which the kernel
 * releases when its holder closes it or dies, so a lock file left behind blocks nobody.
 */
#include "x_server.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace zimbrook {

TestXServer::~TestXServer() { stop(); }

bool TestXServer::start(const std::string& xvfb, int first,
                        const std::vector<std::string>& arguments, std::string* error) {
  for (int n = first;; ++n) {
    if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0) continue;
    const std::string ours = "/tmp/zimbrook-test-display-" + std::to_string(n) + ".lock";
    // Close-on-exec keeps the server from inheriting the descriptor, which would hold the lock
    // even after stop() closes it here.
    const int fd = open(ours.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      continue;
    }
    lock_ = fd;
    display_ = ":" + std::to_string(n);
    socket_ = "/tmp/.X11-unix/X" + std::to_string(n);
    // A server killed outright leaves its socket, which would pass for the
    // new server's before it listens.
    unlink(socket_.c_str());
    break;
  }
  std::vector<std::string> all = {display_};
  all.insert(all.end(), arguments.begin(), arguments.end());
  if (!process_.start(xvfb, all, ChildInput::devNull(), error)) return false;
  started_ = true;
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (access(socket_.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  if (access(socket_.c_str(), F_OK) == 0) return true;
  *error = "the X server did not start on " + display_;
  return false;
}

void TestXServer::stop() {
  if (started_) {
    started_ = false;
    process_.sendSignal(SIGTERM);
    process_.wait(std::chrono::seconds(10));
  }
  // The number is given back after the wait, to leave the server time to let go of it first.
  if (lock_ >= 0) close(lock_);
  lock_ = -1;
}

}  // namespace zimbrook
