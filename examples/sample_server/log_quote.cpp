#include "log_quote.h"

namespace sample_server {

std::string Quoted(std::string_view name) {
    if (name.size() <= MaxQuotedBytes) {
        return std::string(name);
    }
    size_t cut = MaxQuotedBytes;
    // Not inside a UTF-8 sequence: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(name.substr(0, cut)) + "...";
}

}  // namespace sample_server
