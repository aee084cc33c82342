#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zimbrook {

// The text of a line being typed, its cursor and its insert mode, changed
// key by key; nothing here touches the screen. What a display must follow
// is reported to a listener as it happens.
class LineEditing {
 public:
  static constexpr size_t kMaxLength = 255;

  class Listener {
   public:
    // The text changed from `from` on; `oldLength` is its length before,
    // so the cells up to the longer of the two must be shown again. One
    // key may change the text several times (a Tab types its spaces one
    // by one), and each change is reported before the next is made.
    virtual void textChanged(size_t from, size_t oldLength) = 0;
    // The key cannot be used; the text is as it was.
    virtual void bellDue() = 0;

   protected:
    ~Listener() = default;
  };

  // What a key asks of the line's owner, beyond the editing.
  enum class Request : uint8_t { None, EndLine, Break, ToggleKeyLine };

  explicit LineEditing(Listener& listener) : listener_(listener) {}

  // An ordinary key, by its character.
  Request characterKey(uint8_t c);
  // An extended key, by its scan code. Keys the program does not know
  // never come here.
  void extendedKey(uint8_t scan);

  const std::string& text() const { return text_; }
  size_t position() const { return pos_; }
  bool insertMode() const { return insert_; }

 private:
  // False when the line is full and the character was refused.
  bool type(uint8_t c);
  void erase(size_t at, size_t count);
  void tab();
  void wordLeft();
  void wordRight();

  Listener& listener_;
  std::string text_;
  size_t pos_ = 0;
  bool insert_ = false;
};

}  // namespace zimbrook
