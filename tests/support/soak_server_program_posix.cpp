#include "soak_server_stdio.h"

// POSIX streams are binary already.
void MakeStandardStreamsBinary() {}
