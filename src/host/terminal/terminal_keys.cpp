#include "host/terminal/terminal_keys.h"
