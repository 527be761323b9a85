#pragma once

// The one thing mrdp-soak-server does differently on each platform: its
// standard input and output pass every byte as it is.
void MakeStandardStreamsBinary();
