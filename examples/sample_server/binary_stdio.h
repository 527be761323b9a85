#pragma once

namespace sample_server {

// Standard input and output carry binary messages: no line-end translation.
void UseBinaryStdio();

}  // namespace sample_server
