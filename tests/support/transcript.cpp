/*
 * Splits each transcript line at its first tab into stamp and text, and keeps the stamp as a
 * string until seconds() parses it.
 */
#include "support/transcript.h"

#include <cstdlib>
#include <fstream>

namespace zimbrook {

double TranscriptLine::seconds() const { return std::strtod(stamp.c_str(), nullptr); }

std::vector<TranscriptLine> readTranscript(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<TranscriptLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    // Kept with a marker as its text, so a malformed line shows up in comparisons.
    if (tab == std::string::npos)
      lines.push_back({line, "<no tab>"});
    else
      lines.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return lines;
}

std::vector<std::string> textsOf(const std::vector<TranscriptLine>& lines) {
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.text);
  return texts;
}

}  // namespace zimbrook
