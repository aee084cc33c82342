#include "host/terminal/type_ahead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/key_strokes.h"

namespace zimbrook {
namespace {

// What reaches the terminal, as reads at given times; then what the
// program finds in its buffer, taking `reads` keys now and then.
struct Read {
  double at;
  std::string text;
  bool pasted = false;
};

struct Case {
  const char* name;
  std::vector<Read> reads;
  std::string reaches;  // the keys the program gets, in order
  size_t refused;       // bells
};

std::vector<TerminalKey> keysOf(const Read& read) {
  std::vector<TerminalKey> keys;
  for (const KeyStroke& stroke : chars(read.text))
    keys.push_back({TerminalKey::Kind::Stroke, stroke, read.pasted});
  return keys;
}

std::string drain(KeyBuffer& buffer) {
  std::string got;
  while (const auto key = buffer.pop()) got += static_cast<char>(key->character);
  return got;
}

const std::string k40 = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";

class TypeAheadCases : public ::testing::TestWithParam<Case> {};

// Nobody reads the buffer while the keys come; then the program reads it
// to the end, the waiting keys going in as it makes room.
TEST_P(TypeAheadCases, KeysThatComeTogetherAllReachTheProgram) {
  const Case& c = GetParam();
  KeyBuffer buffer;
  TypeAhead typeAhead;
  size_t refused = 0;
  for (const Read& read : c.reads) refused += typeAhead.take(keysOf(read), read.at, true, buffer);
  std::string got;
  do {
    got += drain(buffer);
    typeAhead.feed(buffer);
  } while (!buffer.empty());
  EXPECT_EQ(got, c.reaches);
  EXPECT_EQ(refused, c.refused);
  EXPECT_FALSE(typeAhead.waiting());
}

std::vector<Read> byHand(const std::string& text, double gap) {
  std::vector<Read> reads;
  for (size_t i = 0; i < text.size(); ++i)
    reads.push_back({1.0 + gap * double(i), text.substr(i, 1)});
  return reads;
}

INSTANTIATE_TEST_SUITE_P(
    Reads, TypeAheadCases,
    ::testing::Values(Case{"OneRead", {{1.0, k40}}, k40, 0},
                      Case{"SplitBurst",
                           {{1.0, "a"}, {1.001, k40.substr(1, 14)}, {1.002, k40.substr(15)}},
                           k40,
                           0},
                      Case{"TypedByHandFillsTheBuffer", byHand(k40.substr(0, 17), 0.03),
                           k40.substr(0, 15), 2},
                      Case{"TypedBehindABurstWaitsBehindIt",
                           {{1.0, k40.substr(0, 20)}, {1.5, "!"}},
                           k40.substr(0, 20) + "!",
                           0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(TypeAhead, APasteIsNeverDroppedHoweverSlowlyItComes) {
  KeyBuffer buffer;
  TypeAhead typeAhead;
  std::vector<TerminalKey> keys;
  size_t refused = 0;
  for (int i = 0; i < 20; ++i) {
    keys = {{TerminalKey::Kind::Stroke, KeyStroke{'p', 0}, true}};
    refused += typeAhead.take(keys, 1.0 + i, true, buffer);
  }
  EXPECT_EQ(refused, 0u);
  size_t got = drain(buffer).size();
  typeAhead.feed(buffer);
  got += drain(buffer).size();
  EXPECT_EQ(got, 20u);
}

// A lone Escape, completed by its timeout right after a key, is typed by
// hand: it does not make that key part of a burst.
TEST(TypeAhead, AKeyCompletedByItsTimeoutIsTypedByHand) {
  KeyBuffer buffer;
  for (int i = 0; i < 15; ++i) buffer.push({'x', 0});
  TypeAhead typeAhead;
  const std::vector<TerminalKey> escape = {{TerminalKey::Kind::Stroke, KeyStroke{27, 1}, false}};
  EXPECT_EQ(typeAhead.take(escape, 1.0, false, buffer), 1u) << "refused with the bell";
  EXPECT_FALSE(typeAhead.waiting());
}

}  // namespace
}  // namespace zimbrook
