/*
 * Checks which folder screenshots are saved to and how the saved path is shown to the user. The
 * folder cases run on real files: a fixture makes a temporary root, each case writes a
 * user-dirs.dirs file and makes folders there, and screenshotFolder must then return the expected
 * path. Its arguments are the folder chosen on the command line, the home and the config home,
 * passed in directly, so the tests never alter the environment. The shownScreenshotPath cases
 * compare strings and need no fixture.
 */
#include "host/sdl/screenshot_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zimbrook {
namespace {

namespace fs = std::filesystem;

// A home of its own for each case: $ROOT/home, with the user-dirs.dirs a
// case writes and the folders it makes.
class ScreenshotFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so it needs this writable string, which then holds
    // the real path.
    std::string pattern = ::testing::TempDir() + "zimbrook_shots_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = (root_ / "home").string();
    fs::create_directories(home_ + "/.config");
  }
  void TearDown() override {
    // With an error_code, remove_all reports a failed cleanup here instead of throwing out of
    // TearDown.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  void writeUserDirs(const fs::path& configHome, const std::string& text) {
    fs::create_directories(configHome);
    // Opening truncates, so a second call replaces the earlier text. The temporary stream closes
    // at the end of the statement, so the file is complete before it is read.
    std::ofstream(configHome / "user-dirs.dirs") << text;
  }

  fs::path root_;
  std::string home_;
};

TEST_F(ScreenshotFolder, ThePicturesFolderOfTheUserDirsWhenItExistsElseTheCurrentOne) {
  struct Case {
    const char* name;
    const char* userDirs;           // nullptr: no file
    std::vector<const char*> made;  // folders under the home
    std::string expected;           // under the home; "" the current folder
  };
  // Most cases that expect "" still make Pictures, so the result comes from how the line is read
  // and not from a missing folder. With '$HOME'/Pictures, for instance, the quotes leave a literal
  // $HOME/Pictures, which is not absolute.
  const std::vector<Case> cases = {
      {"as xdg-user-dirs writes it",
       "# This file is written by xdg-user-dirs-update\n"
       "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n",
       {"Pictures", "Desktop"},
       "/Pictures"},
      {"the folder missing", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", {}, ""},
      {"another folder's only", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", {"Desktop"}, ""},
      {"no file", nullptr, {"Pictures"}, ""},
      {"a space, and ${HOME}",
       "XDG_PICTURES_DIR=\"${HOME}/My Pictures\"\n",
       {"My Pictures"},
       "/My Pictures"},
      {"escapes in quotes",
       "XDG_PICTURES_DIR=\"$HOME/\\\"Shots\\\" \\$1\"\n",
       {"\"Shots\" $1"},
       "/\"Shots\" $1"},
      {"unquoted, a comment after",
       "  XDG_PICTURES_DIR=$HOME/Bilder  # translated\n",
       {"Bilder"},
       "/Bilder"},
      {"single quotes keep $HOME as it is",
       "XDG_PICTURES_DIR='$HOME'/Pictures\n",
       {"Pictures"},
       ""},
      {"the last assignment counts",
       "XDG_PICTURES_DIR=\"$HOME/Old\"\nXDG_PICTURES_DIR=\"$HOME/New\"\n",
       {"Old", "New"},
       "/New"},
      {"the home itself switches it off", "XDG_PICTURES_DIR=\"$HOME/\"\n", {}, ""},
      {"a relative path is no folder", "XDG_PICTURES_DIR=\"Pictures\"\n", {"Pictures"}, ""},
      {"a commented-out line", "#XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", {"Pictures"}, ""},
      {"a longer name", "XDG_PICTURES_DIRS=\"$HOME/Pictures\"\n", {"Pictures"}, ""},
      {"an unclosed quote", "XDG_PICTURES_DIR=\"$HOME/Pictures\n", {"Pictures"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Start each case from an empty home: the first one makes Pictures, which would otherwise
    // still be there for "the folder missing".
    fs::remove_all(home_);
    fs::create_directories(home_ + "/.config");
    for (const char* folder : c.made) fs::create_directories(home_ + "/" + folder);
    if (c.userDirs) writeUserDirs(home_ + "/.config", c.userDirs);
    const std::string expected = c.expected.empty() ? "" : home_ + c.expected;
    // Normalizing both sides keeps a doubled slash or a "." from failing the comparison.
    EXPECT_EQ(fs::path(screenshotFolder("", home_.c_str(), nullptr)).lexically_normal(),
              fs::path(expected).lexically_normal());
  }
}

TEST_F(ScreenshotFolder, TheConfigHomeIsXdgConfigHomeWhenItIsSetAndAbsolute) {
  fs::create_directories(root_ / "a");
  fs::create_directories(root_ / "b");
  // The two files name different existing folders, so the result tells which was read: a for the
  // home's .config, b for the config home.
  writeUserDirs(home_ + "/.config", "XDG_PICTURES_DIR=\"" + (root_ / "a").string() + "\"\n");
  writeUserDirs(root_ / "config", "XDG_PICTURES_DIR=\"" + (root_ / "b").string() + "\"\n");
  const std::string config = (root_ / "config").string();
  EXPECT_EQ(screenshotFolder("", home_.c_str(), config.c_str()), (root_ / "b").string());
  EXPECT_EQ(screenshotFolder("", home_.c_str(), ""), (root_ / "a").string()) << "empty: unset";
  EXPECT_EQ(screenshotFolder("", home_.c_str(), "config"), (root_ / "a").string())
      << "relative: unset";
  // With no home, only an absolute path is of any use.
  EXPECT_EQ(screenshotFolder("", nullptr, config.c_str()), (root_ / "b").string());
  // Now the path needs $HOME, which a null home cannot supply, so the result is empty.
  writeUserDirs(root_ / "config", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
  EXPECT_EQ(screenshotFolder("", nullptr, config.c_str()), "");
}

TEST_F(ScreenshotFolder, TheFolderTheCommandLineChoseComesFirst) {
  fs::create_directories(home_ + "/Pictures");
  writeUserDirs(home_ + "/.config", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
  // The chosen folder comes back as given, still relative, though the test never makes it.
  EXPECT_EQ(screenshotFolder("shots", home_.c_str(), nullptr), "shots");
  EXPECT_EQ(screenshotFolder("", home_.c_str(), nullptr), home_ + "/Pictures");
}

TEST(ScreenshotPath, ShownAsAUserReadsIt) {
  struct Case {
    std::string folder;
    const char* home;
    std::string shown;
  };
  const std::string name = "zimbrook-20261225-120000.png";
  // The home is shortened to ~ only at a whole path component: /home/adam does not match
  // /home/ada. A slash at the end of either is not doubled, and a home of "/" shortens nothing.
  const std::vector<Case> cases = {
      {"", "/home/ada", name},
      {".", "/home/ada", name},
      {"/home/ada/Pictures", "/home/ada", "~/Pictures/" + name},
      {"/home/ada/Pictures/", "/home/ada/", "~/Pictures/" + name},
      {"/home/ada", "/home/ada", "~/" + name},
      {"/home/adam/Pictures", "/home/ada", "/home/adam/Pictures/" + name},
      {"/srv/shots", "/home/ada", "/srv/shots/" + name},
      {"/srv/shots", nullptr, "/srv/shots/" + name},
      {"/tmp", "/", "/tmp/" + name},
      {"shots", "/home/ada", "shots/" + name},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shownScreenshotPath(c.folder, name, c.home), c.shown)
        << c.folder << " with home " << (c.home ? c.home : "unset");
}

}  // namespace
}  // namespace zimbrook
