#include "endpoint.h"

#include <cstdio>

namespace demo {

bool ParseEndpoint(const std::string& text, Ipv4Endpoint& endpoint, std::string& error) {
    // Set up front so that each early return carries it; cleared on success.
    error = "bad address " + text + ": expected ADDRESS:PORT with an IPv4 address, such as 127.0.0.1:5000";
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string host = text.substr(0, colon);
    if (host == "localhost") {
        host = "127.0.0.1";
    }
    unsigned parts[4];
    unsigned port;
    int used = 0;
    const std::string joined = host + ":" + text.substr(colon + 1);
    if (std::sscanf(joined.c_str(), "%3u.%3u.%3u.%3u:%5u%n", &parts[0], &parts[1], &parts[2], &parts[3],
                    &port, &used) != 5 ||
        used != static_cast<int>(joined.size()) || port > 65535) {
        return false;
    }
    endpoint.address = 0;
    for (unsigned part : parts) {
        if (part > 255) {
            return false;
        }
        endpoint.address = (endpoint.address << 8) | part;
    }
    endpoint.port = static_cast<uint16_t>(port);
    error.clear();
    return true;
}

std::string EndpointText(const Ipv4Endpoint& endpoint) {
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u:%u", endpoint.address >> 24, (endpoint.address >> 16) & 255,
                  (endpoint.address >> 8) & 255, endpoint.address & 255, endpoint.port);
    return text;
}

}  // namespace demo
