#pragma once

// What the program prints up to the gate, as the tests and the model of a
// whole run expect it.

#include <string>
#include <vector>

namespace zimbrook {

inline const std::string kPrompt1 =
    "Hit a key for me to time your computer's calculation abilities so that";
inline const std::string kPrompt2 = "Zimbrook will run the right speed for your computer.";
inline const std::string kHello = "Hello.  Testing, testing, 123.";

// The transcript of a run that gets as far as the gate, with the
// calibration count shown as N.
inline const std::vector<std::string> kUpToGate = {
    "\f",
    kPrompt1,
    kPrompt2,
    "Variable x& is  N",
    "Variables to be used in Zimbrook: second& =  N , milli& =  N .",
    "\f",
    "In one second, your computer can add one to a variable about N  times.",
    "",
    "Press a key and I will turn control over to Zimbrook (time-defining program",
    "finished).",
    "\f",
    kHello,
};

}  // namespace zimbrook
