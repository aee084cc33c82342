#include "host/sdl/screenshot_folder.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace zimbrook {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPicturesKey = "XDG_PICTURES_DIR";

bool given(const char* value) { return value && *value; }

// The value of a shell assignment as user-dirs.dirs writes it: in double
// quotes, with $HOME (or ${HOME}) and backslash escapes; single quotes and
// no quotes are taken as a shell takes them. Nothing for any other
// variable, or $HOME when there is none.
std::optional<std::string> shellValue(std::string_view text, const char* home) {
  std::string value;
  bool doubleQuoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      doubleQuoted = !doubleQuoted;
    } else if (c == '\'' && !doubleQuoted) {
      const size_t end = text.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      value += text.substr(i + 1, end - i - 1);
      i = end;
    } else if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      // Inside double quotes a backslash escapes only these.
      if (doubleQuoted && std::string_view("$`\"\\").find(next) == std::string_view::npos)
        value += c;
      value += next;
      ++i;
    } else if (c == '$') {
      const std::string_view rest = text.substr(i + 1);
      size_t length;
      if (rest.starts_with("{HOME}"))
        length = 6;
      else if (rest.starts_with("HOME") &&
               (rest.size() == 4 ||
                !(std::isalnum(static_cast<unsigned char>(rest[4])) || rest[4] == '_')))
        length = 4;
      else
        return std::nullopt;
      if (!given(home)) return std::nullopt;
      value += home;
      i += length;
    } else if (!doubleQuoted && (c == ' ' || c == '\t' || c == '#')) {
      break;  // the end of the word; a comment may follow
    } else {
      value += c;
    }
  }
  if (doubleQuoted) return std::nullopt;
  return value;
}

// A path without the trailing slashes that name the same folder.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<std::string> userPicturesFolder(const char* home, const char* configHome) {
  fs::path config;
  if (given(configHome) && configHome[0] == '/')
    config = configHome;
  else if (given(home))
    config = fs::path(home) / ".config";
  else
    return std::nullopt;
  std::ifstream file(config / "user-dirs.dirs");
  std::optional<std::string> folder;
  std::string line;
  // As the shell that sources the file would, the last assignment counts.
  while (std::getline(file, line)) {
    std::string_view text = line;
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t")));
    if (!text.starts_with(kPicturesKey) || text.substr(kPicturesKey.size(), 1) != "=") continue;
    const auto value = shellValue(text.substr(kPicturesKey.size() + 1), home);
    // Only an absolute path is a folder there.
    if (!value || !value->starts_with('/')) continue;
    const bool isHome =
        given(home) && withoutTrailingSlashes(*value) == withoutTrailingSlashes(home);
    folder = isHome ? std::nullopt : std::optional<std::string>(*value);
  }
  return folder;
}

std::string screenshotFolder(const std::string& chosen, const char* home, const char* configHome) {
  if (!chosen.empty()) return chosen;
  if (const auto pictures = userPicturesFolder(home, configHome)) {
    std::error_code ignored;
    if (fs::is_directory(*pictures, ignored)) return *pictures;
  }
  return "";
}

std::string shownScreenshotPath(const std::string& folder, const std::string& name,
                                const char* home) {
  std::error_code ignored;
  if (folder.empty() || fs::equivalent(folder, ".", ignored)) return name;
  std::string shown = withoutTrailingSlashes(folder);
  if (given(home)) {
    const std::string homeFolder = withoutTrailingSlashes(home);
    if (homeFolder != "/" && (shown == homeFolder || shown.starts_with(homeFolder + "/")))
      shown = "~" + shown.substr(homeFolder.size());
  }
  return shown == "/" ? "/" + name : shown + "/" + name;
}

}  // namespace zimbrook
