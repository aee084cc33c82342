#pragma once

#include <optional>
#include <string>

namespace zimbrook {

// Where Print Screen saves its picture: the folder the command line chose;
// else the user's pictures folder, as XDG_PICTURES_DIR in user-dirs.dirs
// (under `configHome`, or ~/.config when that is unset or empty) names it,
// when it exists; else the current folder, given as "". `home` and
// `configHome` are $HOME and $XDG_CONFIG_HOME, null when unset.
std::string screenshotFolder(const std::string& chosen, const char* home, const char* configHome);

// The pictures folder user-dirs.dirs names, whether it exists or not;
// nothing when the file names none (or names the home folder itself, which
// is how a folder is switched off there).
std::optional<std::string> userPicturesFolder(const char* home, const char* configHome);

// The picture `name` in `folder` as a user reads it: the bare name in the
// current folder, else the path, with the home folder as ~.
std::string shownScreenshotPath(const std::string& folder, const std::string& name,
                                const char* home);

}  // namespace zimbrook
