#include "host/terminal/terminal_colours.h"
