#pragma once

namespace mirel_rdp::test_support {

// A pipe whose write end the host leaves inheritable, as a careless host or
// another library inside it may. A server launched meanwhile must not get a
// copy: once the host closes its own, nobody may hold the write end.
class LeakyPipe {
public:
    LeakyPipe();
    LeakyPipe(const LeakyPipe&) = delete;
    LeakyPipe& operator=(const LeakyPipe&) = delete;
    ~LeakyPipe();

    bool Made() const { return made; }
    // Closes the host's own copy of the write end.
    void CloseWriteEnd();
    // Whether any process still holds the write end; never blocks.
    bool WriteEndOpen() const;

private:
    bool made = false;
    // The platform's handles or descriptors, as integers.
    long long readEnd = -1;
    long long writeEnd = -1;
};

}  // namespace mirel_rdp::test_support
