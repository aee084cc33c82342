// Horrific noises: a long busy wait that any key cuts short; if none comes,
// two noise strings on the speaker.

#include <string_view>

#include "script/pauses.h"
#include "script/program_state.h"
#include "script/scenes/scenes.h"
#include "script/steps.h"

namespace zimbrook {

namespace {

constexpr std::string_view kEerieNoise =
    "L10N30N29N30L64N30N29N30N29N30N29N30N29L30N30N10N31N35N35N36N35N36N35L10N30N29N30L64N11N12N1"
    "3N14N13N14N13N14L64N84N83N82N84N83N82N83N82L10N30N31N30L64N35N36N35N36N35N36N35N36L10N30N29N"
    "30N29N30L5N43N44N43N44";
static_assert(kEerieNoise.size() == 206);

constexpr std::string_view kWarble =
    "L64N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44N43N44"
    "N43N44N43N44N43N44";
static_assert(kWarble.size() == 111);

}  // namespace

void horrificNoises() {
  print("What!?  You aren't retreating from my Horrific Polka Dots of Doom!?!?");
  waitWholeSeconds(4);
  print("Hmph.  In that case, the Horrific Noises of Eeriness will haunt you!");
  print("");
  print("");
  countOrKey(50000);
  if (!state.key.empty()) {
    print("Noise routine overridden.");
    return;
  }
  playMusic(kEerieNoise);
  playMusic(kWarble);
}

}  // namespace zimbrook
