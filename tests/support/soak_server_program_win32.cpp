#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "soak_server_stdio.h"

// The Windows C runtime opens the standard streams in text mode, which would
// rewrite line feeds inside binary messages.
void MakeStandardInputBinary() {
    _setmode(_fileno(stdin), _O_BINARY);
}

bool WriteStandardOutput(const uint8_t* bytes, size_t size) {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    while (size > 0) {
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(size, DWORD{1} << 30));
        DWORD wrote = 0;
        if (!WriteFile(output, bytes, ask, &wrote, nullptr) || wrote == 0) {
            return false;
        }
        bytes += wrote;
        size -= wrote;
    }
    return true;
}
