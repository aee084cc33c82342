// Suspended in cyberspace: the surrender question once more, and this time
// only a yes lets the script go on.

#include "script/pauses.h"
#include "script/program_state.h"
#include "script/scenes/scenes.h"
#include "script/steps.h"

namespace zimbrook {

void suspendedInCyberspace() {
  clearScreen();
  print("Ahem.");
  print("If you don't surrender immediately, I will leave you suspended in");
  print("cyberspace forever.  You will be unable to do anything except shut");
  print("down this program, which you obviously don't want to do.");
  waitWholeSeconds(5);
  print("Well, do you surrender?  (Y/N)");
  for (;;) {
    checkForKey();
    if (state.key.empty()) continue;
    if (keyIs("y") || keyIs("Y")) break;
    if (keyIs("n") || keyIs("N")) {
      print("All right then.  You asked for it.  You will remain suspended in cyberspace");
      print("until you surrender by pressing `Y'.");
    }
  }
}

}  // namespace zimbrook
