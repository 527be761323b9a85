#include "binary_stdio.h"

namespace sample_server {

// POSIX streams never translate line ends.
void UseBinaryStdio() {}

}  // namespace sample_server
