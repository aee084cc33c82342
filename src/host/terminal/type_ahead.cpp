/*
 * Sorts each read's strokes between the waiting queue and the PC's buffer; feed has to be called
 * again as the program takes keys, or the rest stays queued.
 */
#include "host/terminal/type_ahead.h"

namespace zimbrook {

size_t TypeAhead::take(const std::vector<TerminalKey>& keys, double now, bool fromRead,
                       KeyBuffer& buffer) {
  size_t strokes = 0;
  for (const TerminalKey& key : keys) strokes += key.kind == TerminalKey::Kind::Stroke;
  if (strokes == 0) return 0;
  // Worked out before lastRead_ moves on: a lone stroke 5 ms after the last read counts as
  // together, one 20 ms after doesn't.
  const bool together = fromRead && (strokes > 1 || now - lastRead_ < kBurstSeconds);
  if (fromRead) lastRead_ = now;

  size_t refused = 0;
  for (const TerminalKey& key : keys) {
    if (key.kind != TerminalKey::Kind::Stroke) continue;
    if (together || key.pasted || !waiting_.empty()) {
      if (waiting_.size() < kMaxWaiting)
        waiting_.push_back(key.stroke);
      else
        ++refused;
      continue;
    }
    if (!buffer.push(key.stroke)) ++refused;
  }
  feed(buffer);
  return refused;
}

void TypeAhead::feed(KeyBuffer& buffer) {
  while (!waiting_.empty() && !buffer.full()) {
    buffer.push(waiting_.front());
    waiting_.pop_front();
  }
}

}  // namespace zimbrook
