#include "input/parse.h"
