#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mirel_rdp::bench {

// What the files of this machine give for realistic messages.
enum class Corpus {
    ManPages,     // /usr/share/man, gunzipped
    Documents,    // /usr/share/doc, gunzipped where packed
    Headers,      // C and C++ sources under /usr/include
    Executables,  // /usr/bin
    MixedText,    // man pages, documents and headers in turn
};

const char* NameOf(Corpus corpus);

// The first `size` bytes of the corpus's files joined in path order (the
// same bytes on every run of one machine); shorter when the machine has
// fewer.
std::vector<uint8_t> LoadCorpus(Corpus corpus, size_t size);

}  // namespace mirel_rdp::bench
