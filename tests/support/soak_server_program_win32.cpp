#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "soak_server_stdio.h"

// The Windows C runtime opens the standard streams in text mode, which would
// rewrite line feeds inside binary messages.
void MakeStandardStreamsBinary() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}
