#pragma once

#include <string>
#include <vector>

namespace zimbrook {

// One line of a transcript: the program-clock stamp as written, and the text.
struct TranscriptLine {
  std::string stamp;
  std::string text;
  double seconds() const;
};

std::vector<TranscriptLine> readTranscript(const std::string& path);
std::vector<std::string> textsOf(const std::vector<TranscriptLine>& lines);

}  // namespace zimbrook
