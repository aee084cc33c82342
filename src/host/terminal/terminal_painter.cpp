#include "host/terminal/terminal_painter.h"
