#pragma once

#include <string>

namespace mirel_rdp::test_support {

// Entries of a folder that a server must not read as files. Each answers an
// empty string once made, or why the platform cannot make it here (Wine
// has neither FIFOs nor, in some versions, symbolic links).
std::string MakeFileLink(const std::string& target, const std::string& link);
std::string MakeFolderLink(const std::string& target, const std::string& link);
std::string MakeFifo(const std::string& path);

// Opens the FIFO for writing and closes it again, so that a reader stuck
// in opening or reading it gets to its end.
void ReleaseFifoReaders(const std::string& path);

}  // namespace mirel_rdp::test_support
