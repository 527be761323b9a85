/*
 * Switches both streams to binary, so a 0x0A byte is not written as 0x0D 0x0A.
 */
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "binary_stdio.h"

namespace sample_server {

void UseBinaryStdio() {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace sample_server
