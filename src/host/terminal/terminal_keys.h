#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/terminal/terminal_charset.h"
#include "machine/key_buffer.h"

namespace zimbrook {

// What the bytes a terminal sends for its keys mean to the program.
struct TerminalKey {
  enum class Kind : uint8_t {
    Stroke,  // `stroke` for the key buffer
    Quit,    // Ctrl+\: the run ends
  };
  Kind kind = Kind::Stroke;
  KeyStroke stroke{};
  // Part of a bracketed paste: fed in as the program takes keys, never
  // dropped.
  bool pasted = false;
  bool operator==(const TerminalKey&) const = default;
};

// Turns the bytes read from a terminal in raw mode into keystrokes of the
// PC keyboard, the same ones the window gives for the same keys: text as
// code page 437, the control characters, and the escape sequences of the
// xterm, rxvt and Linux console families with their modifiers. A sequence
// that is not known is dropped whole. Bytes may arrive split anywhere.
class TerminalKeyDecoder {
 public:
  // Text in UTF-8.
  TerminalKeyDecoder() = default;
  // Text in `charset` (none: UTF-8); its characters that code page 437
  // lacks give nothing.
  explicit TerminalKeyDecoder(std::shared_ptr<const TerminalCharset> charset)
      : charset_(std::move(charset)) {}

  // How long a lone ESC waits for the rest of a sequence before it is the
  // Escape key.
  static constexpr double kEscapeTimeout = 0.025;

  // Decodes `bytes`, read at `now` (seconds on any steady clock), appending
  // what they complete to `out`.
  void feed(std::string_view bytes, double now, std::vector<TerminalKey>& out);
  // When what is waiting (an ESC, a sequence or a character begun) is to
  // be taken as it stands; nothing when nothing waits, and nothing during
  // a bracketed paste, which always waits for its end marker.
  std::optional<double> deadline() const;
  // At or after the deadline: a lone ESC becomes the Escape key (and
  // "ESC O" Alt+O), anything else waiting is dropped. Before it, nothing.
  void expire(double now, std::vector<TerminalKey>& out);

  // How many bytes wait for the rest of their key: a few at most, however
  // much garbage comes, as a sequence past its limit is skipped, not kept.
  size_t waitingBytes() const { return pending_.size(); }

 private:
  // Each decodes the key, sequence or character at the start of `bytes`
  // and returns how many bytes it took; 0 when they are not yet whole.
  size_t decodeKey(std::string_view bytes, std::vector<TerminalKey>& out);
  size_t decodeEscape(std::string_view bytes, std::vector<TerminalKey>& out);
  size_t decodePasted(std::string_view bytes, std::vector<TerminalKey>& out);
  bool waiting() const { return !pending_.empty() || discarding_; }

  std::shared_ptr<const TerminalCharset> charset_;
  std::string pending_;  // bytes of a sequence or character not yet whole
  double pendingSince_ = 0;
  bool inPaste_ = false;
  bool pasteCarriageReturn_ = false;  // the paste's last byte was CR
  // Skipping the rest of a sequence too long to be a key's.
  bool discarding_ = false;
};

}  // namespace zimbrook
