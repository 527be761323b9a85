#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/session/user_launch_steps_win32.h"

namespace mirel_rdp::platform {

// The input holds what a Linux pipe holds, so that a server that reads
// nothing stops the writes as soon on both platforms. The output holds a
// whole large message: with 64 KiB, 1 MiB messages took half again as long
// under Wine. Both launches make their pipes this size.
inline constexpr DWORD ServerInputBufferSize = 64 * 1024;
inline constexpr DWORD ServerOutputBufferSize = 1024 * 1024;

// A failed asUser step's reason, "Step: text"; for error 1314 the text that
// says what asUser needs comes first.
std::string UserStepFailed(const char* step, DWORD error);

// What the token steps of an asUser launch found: the user's primary token,
// environment block, profile folder and SID.
struct SessionUser {
    HANDLE token = nullptr;
    void* environment = nullptr;
    std::wstring profile;
    std::vector<uint8_t> sid;
};

// Starts the server in the user's session through the session stub
// (session_stub_win32.h): two named pipes that only the user and the host
// may open, the stub created as the user with nothing inherited, both pipes
// connected by the stub and by nobody else, the stub's report that the
// server is ready. Every wait of it is bounded, and ends as well when the
// stub ends. On success the set holds the stub as its process and the
// library's ends of both pipes; on failure `reason` names the step, the stub
// has been ended, and no code of the server has run.
bool LaunchThroughSessionStub(const UserLaunchSteps& steps, const SessionUser& user,
                              const std::wstring& serverCommandLine, ProcessHandleSet& handles,
                              std::string& reason);

// The stub's path beside the module file that holds this code (the DLL, or
// a program that links the library statically).
std::wstring SessionStubBesideLibrary();

}  // namespace mirel_rdp::platform
