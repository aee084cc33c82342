#include "host/terminal/cell_picture.h"
