#pragma once

#include <string>
#include <vector>

#include "process.h"

namespace zimbrook {

// An X server (Xvfb) of a test's own, on a display number no other server
// holds and no other test starting at the same moment takes: each test
// holds a lock of its own on its number for as long as its server runs.
class TestXServer {
 public:
  TestXServer() = default;
  ~TestXServer();
  TestXServer(const TestXServer&) = delete;
  TestXServer& operator=(const TestXServer&) = delete;

  // Takes the first free number from `first` on and starts `xvfb` there,
  // with `arguments` after the display's name; true once it listens (10 s
  // at the most), else false with `error` set.
  bool start(const std::string& xvfb, int first, const std::vector<std::string>& arguments,
             std::string* error);

  // Stops the server (SIGTERM, 10 s to end) and gives its number back.
  // Safe to call twice, and after the server was killed.
  void stop();

  // ":N", for DISPLAY.
  const std::string& display() const { return display_; }
  ChildProcess& process() { return process_; }

 private:
  ChildProcess process_;
  std::string display_, socket_;
  int lock_ = -1;
  bool started_ = false;
};

}  // namespace zimbrook
