// Prints what a whole run should show, for the browser's tests: the keys to
// type at each wait and the rows the transcript must hold. The argument
// picks the player: "plain" (the default choices) or "noise" (no key at the
// noise wait, so both noise strings play).
#include <cstdio>
#include <string>
#include <string_view>

#include "support/script_model.h"

namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace zimbrook;
  const std::string player = argc > 1 ? argv[1] : "plain";
  ScriptChoices choices;
  if (player == "noise") {
    choices.playNoise = true;
  } else if (player != "plain") {
    std::fprintf(stderr, "script_model_json: no player named %s (plain or noise)\n",
                 player.c_str());
    return 2;
  }
  const ScriptModel model = modelRun(choices);
  std::string json = "{\"keys\": " + quoted(model.keys) + ",\n\"lines\": [";
  for (size_t i = 0; i < model.lines.size(); ++i)
    json += (i ? ",\n" : "\n") + quoted(model.lines[i].text);
  json += "],\n\"waits\": [";
  for (size_t i = 0; i < model.waits.size(); ++i) {
    const ScriptModel::Wait& w = model.waits[i];
    json += (i ? ",\n" : "\n") + std::string("{\"name\": ") + quoted(w.name) +
            ", \"keysBefore\": " + std::to_string(w.keysBefore) +
            ", \"linesBefore\": " + std::to_string(w.linesBefore) +
            ", \"lineInput\": " + (w.lineInput ? "true" : "false") + "}";
  }
  json += "]}\n";
  std::fputs(json.c_str(), stdout);
  return 0;
}
