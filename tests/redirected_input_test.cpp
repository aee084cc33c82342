#include "machine/redirected_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace zimbrook {
namespace {

using namespace std::chrono_literals;

// Takes bytes until the input is exhausted, or gives up after a while.
std::string readToEnd(RedirectedInput& input) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!input.exhausted() && std::chrono::steady_clock::now() < deadline) {
    if (const auto byte = input.tryTake())
      bytes += static_cast<char>(*byte);
    else
      std::this_thread::sleep_for(1ms);
  }
  return bytes;
}

TEST(RedirectedInput, ReadsEachInputOfSeveralStartsToItsEnd) {
  RedirectedInput input;
  for (const std::string text : {"first", "second", "x"}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    input.start(fds[0]);
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fds[1]);
    EXPECT_EQ(readToEnd(input), text);
    EXPECT_TRUE(input.exhausted()) << text;
    input.stop();
    close(fds[0]);
  }
}

TEST(RedirectedInput, StopsWhileWaitingOnAnOpenPipeAndStartsAgain) {
  RedirectedInput input;
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  input.start(held[0]);
  std::this_thread::sleep_for(10ms);
  input.stop();  // the reader waits for bytes that never come
  EXPECT_FALSE(input.exhausted());

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  input.start(fds[0]);
  ASSERT_EQ(write(fds[1], "3", 1), 1);
  close(fds[1]);
  EXPECT_EQ(readToEnd(input), "3");
  input.stop();
  for (int fd : {held[0], held[1], fds[0]}) close(fd);
}

// A read that fails (here a folder, which cannot be read as bytes) ends
// the input with a message, so the run ends where it waits, not hangs.
TEST(RedirectedInput, AReadErrorEndsTheInputAndSaysSo) {
  const int folder = open(".", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(folder, 0);
  RedirectedInput input;
  ::testing::internal::CaptureStderr();
  input.start(folder);
  EXPECT_EQ(readToEnd(input), "");
  EXPECT_TRUE(input.exhausted());
  input.stop();
  close(folder);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("reading the keys from standard input failed: Is a directory"),
            std::string::npos)
      << said;
}

}  // namespace
}  // namespace zimbrook
