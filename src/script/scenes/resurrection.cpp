// Resurrection and the yes/no interrogation: only a one-key Y or N is an
// answer, and every other key is echoed back in a scolding.

#include "script/pauses.h"
#include "script/program_state.h"
#include "script/scenes/scenes.h"
#include "script/steps.h"

namespace zimbrook {

void resurrection() {
  clearScreen();
  print("Haha, I resurrected!");
  waitWholeSeconds(1);
  print("Betcha didn't think I could do that, didja?");
  waitWholeSeconds(1);
  print("Really, I want to know.  Did you or didn't you?");
  waitWholeSeconds(1);
  print("Tell me `Yes' or `No' -- `Y' or `N'.  And don't say anything else.");
  for (;;) {
    readKey();
    if (keyIs("N") || keyIs("n")) {
      print("It's the oldest trick in the book.  You should've expected it.");
      break;
    }
    if (keyIs("Y") || keyIs("y")) {
      print("Lie!  Lie!  Liar!  You couldn't have known!  You didn't know!  You lied!");
      break;
    }
    print("I said `Yes' or `No'; I gave no invitation to press `", PrintEnding::Stay);
    print(state.key, PrintEnding::Stay);
    print("'.");
  }
  waitWholeSeconds(7);
  print("Well, now that I'm resurrected, I can torture you forever.  Muahahaha!");
  waitWholeSeconds(4);
}

}  // namespace zimbrook
