#pragma once

#include <string>

#include "tcp_socket.h"

namespace demo {

// "127.0.0.1:5000" or "localhost:5000". False with a one-line `error`.
bool ParseEndpoint(const std::string& text, Ipv4Endpoint& endpoint, std::string& error);

std::string EndpointText(const Ipv4Endpoint& endpoint);

}  // namespace demo
