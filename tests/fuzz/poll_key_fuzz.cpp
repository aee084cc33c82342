// pollKey, the key read that never waits: every key string it gives is
// empty, one byte, or a zero byte and a known scan code, and the keys are
// exactly those the input holds.
// - Redirected standard input, fed in pieces (or through a real pipe and
//   its reader thread, several times the reader's buffer): each byte comes
//   back as its one-byte key, in order, an empty string while the input is
//   open and has nothing more, and the first poll after the last byte ends
//   the run as endProgram does. Keys typed on the keyboard meanwhile are
//   never read.
// - The keyboard: keystrokes typed in batches, each polled until nothing
//   is left. A character gives its one-byte key; an extended key (character
//   0, or 0xE0 with a scan code: the grey keys) its zero byte and scan code
//   when the program knows it; Ctrl+Break and the other extended keys give
//   nothing. The queue keeps exactly 15 keys and drops the rest.
//
// Input: a byte of flags (bit 0: the keyboard; bit 1: a pipe; bits 2-3: the
// bytes written to the pipe one to four times), a byte that sizes the
// pieces and batches, then the bytes, or the keystrokes as pairs of
// character and scan code.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "console/keyboard.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_machine.h"
#include "machine/machine.h"
#include "runtime/run.h"

namespace {

using namespace zimbrook;

constexpr size_t kMaxInput = 4096;

// The extended keys the program knows, by scan code: the function keys
// with Shift, Ctrl and Alt, Alt with the letters and the top row, the
// cursor and editing keys, the Ctrl cursor keys, Shift+Tab and Ctrl+2.
bool knownScanCode(uint8_t s) {
  auto in = [s](int first, int last) { return s >= first && s <= last; };
  return s == 3 || s == 15 || in(16, 25) || in(30, 38) || in(44, 50) || in(59, 68) || in(71, 73) ||
         s == 75 || s == 77 || in(79, 83) || in(84, 113) || in(114, 119) || in(120, 131) ||
         s == 132 || in(133, 140);
}

// What pollKey gives for a keystroke; nothing for one it discards.
std::optional<std::string> expectedKey(KeyStroke k) {
  const bool extended = k.character == 0 || (k.character == 0xE0 && k.scan != 0);
  if (!extended) return std::string(1, static_cast<char>(k.character));
  if (k.scan == 0 || !knownScanCode(k.scan)) return std::nullopt;  // Ctrl+Break among them
  return std::string{'\0', static_cast<char>(k.scan)};
}

std::string shown(const std::string& key) {
  std::string out = "\"";
  for (char c : key) out += std::to_string(static_cast<uint8_t>(c)) + ",";
  return out + "\"";
}

// A small generator for the sizes of pieces and batches.
struct Sizes {
  uint32_t state;
  size_t next(size_t most) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % (most + 1);
  }
};

void keyboard(std::string_view bytes, Sizes sizes) {
  Machine& m = run().machine;
  size_t at = 0;
  while (at + 1 < bytes.size()) {
    // A batch of keystrokes, perhaps more than the queue holds.
    std::deque<std::string> expected;
    size_t inQueue = 0;
    for (size_t n = 1 + sizes.next(20); n > 0 && at + 1 < bytes.size(); --n, at += 2) {
      const KeyStroke k{static_cast<uint8_t>(bytes[at]), static_cast<uint8_t>(bytes[at + 1])};
      const bool fits = inQueue < KeyBuffer::kCapacity;
      FUZZ_CHECK(m.keys.push(k) == fits, "a key %s with %zu in the queue",
                 fits ? "dropped" : "kept", inQueue);
      if (!fits) continue;
      ++inQueue;
      if (const auto key = expectedKey(k)) expected.push_back(*key);
    }
    for (;;) {
      const std::string key = pollKey();
      FUZZ_CHECK(key.size() <= 1 || (key.size() == 2 && key[0] == '\0' &&
                                     knownScanCode(static_cast<uint8_t>(key[1]))),
                 "the key string %s", shown(key).c_str());
      FUZZ_CHECK(key.size() != 1 || key[0] != '\0', "a one-byte key 0 from the keyboard");
      if (key.empty()) break;
      FUZZ_CHECK(!expected.empty() && key == expected.front(), "key %s, expected %s",
                 shown(key).c_str(), expected.empty() ? "none" : shown(expected.front()).c_str());
      expected.pop_front();
    }
    FUZZ_CHECK(expected.empty(), "%zu keys never came, the next %s", expected.size(),
               shown(expected.front()).c_str());
    FUZZ_CHECK(m.keys.empty(), "keys left in the queue after polling found none");
  }
}

// Bytes fed in pieces; returns how many keys came before the run ended.
size_t redirectedInPieces(std::string_view bytes, Sizes sizes) {
  Machine& m = run().machine;
  m.inputRedirected = true;
  size_t keys = 0;
  const auto ended = fuzz::endsRun([&] {
    size_t at = 0;
    bool end = false;
    while (!end) {
      const size_t piece = std::min(bytes.size() - at, sizes.next(64));
      end = at + piece == bytes.size() && sizes.next(3) != 0;
      m.input.feedForTest(bytes.data() + at, piece, end);
      // Typed on the keyboard while standard input is redirected.
      m.keys.push({'k', 0x25});
      for (size_t i = 0; i < piece; ++i) {
        const std::string key = pollKey();
        FUZZ_CHECK(key == std::string(1, bytes[at + i]), "byte %zu came as %s", at + i,
                   shown(key).c_str());
        ++keys;
      }
      at += piece;
      if (!end) FUZZ_CHECK(pollKey().empty(), "a key from an input with nothing more yet");
    }
    pollKey();
  });
  FUZZ_CHECK(ended == 0, "the end of input did not end the run");
  return keys;
}

// Bytes written to a pipe `copies` times; the reader thread reads them as
// the program would read standard input.
size_t redirectedThroughPipe(std::string_view bytes, int copies) {
  Machine& m = run().machine;
  int fds[2];
  FUZZ_CHECK(pipe2(fds, O_CLOEXEC) == 0, "no pipe");
  for (int i = 0; i < copies; ++i)
    FUZZ_CHECK(write(fds[1], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
               "a short write to the pipe");
  close(fds[1]);
  m.inputRedirected = true;
  m.input.start(fds[0]);
  size_t keys = 0;
  const auto ended = fuzz::endsRun([&] {
    for (;;) {
      const uint32_t seen = wakeCount();
      const std::string key = pollKey();
      if (key.empty()) {
        idleSince(seen);
        continue;
      }
      FUZZ_CHECK(keys < bytes.size() * copies && key == std::string(1, bytes[keys % bytes.size()]),
                 "byte %zu came as %s", keys, shown(key).c_str());
      ++keys;
    }
  });
  FUZZ_CHECK(ended == 0, "the end of input did not end the run");
  m.input.stop();
  close(fds[0]);
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::discardStandardOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxInput) return 0;
  const uint8_t flags = data[0];
  Sizes sizes{data[1]};
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  fuzz::freshRun();
  if (flags & 1) {
    keyboard(bytes, sizes);
  } else if (flags & 2) {
    const int copies = 1 + ((flags >> 2) & 3);
    const size_t keys = redirectedThroughPipe(bytes, copies);
    FUZZ_CHECK(keys == bytes.size() * copies, "%zu of %zu bytes came", keys, bytes.size() * copies);
  } else {
    const size_t keys = redirectedInPieces(bytes, sizes);
    FUZZ_CHECK(keys == bytes.size(), "%zu of %zu bytes came", keys, bytes.size());
  }
  return 0;
}
