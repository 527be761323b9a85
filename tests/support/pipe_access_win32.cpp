// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <vector>

#include "support/pipe_access.h"

namespace mirel_rdp::test_support {

bool Inheritable(platform::PipeHandle pipe) {
    DWORD flags = 0;
    // A handle that cannot be queried answers false, the same as one that is not inheritable.
    return GetHandleInformation(pipe, &flags) && (flags & HANDLE_FLAG_INHERIT) != 0;
}

// True only if the access list has exactly one entry, and that entry allows access to the user of
// this process's token.
bool OnlyOwnUserMayOpen(platform::PipeHandle pipe, std::string& detail) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD error = GetSecurityInfo(pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        &dacl, nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        detail = "GetSecurityInfo failed with " + std::to_string(error);
        return false;
    }
    HANDLE token = nullptr;
    // Holds the TOKEN_USER and the SID it points to; a SID takes at most 68 bytes.
    std::vector<uint8_t> user(256);
    DWORD size = 0;
    const bool ownUser =
        OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
        GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
    if (token) {
        CloseHandle(token);
    }
    bool only = false;
    // A null DACL grants everyone access, unlike an empty one, which grants nobody any and is
    // reported below as "0 entries".
    if (!ownUser || dacl == nullptr) {
        detail = dacl == nullptr ? "no DACL: anyone may open it" : "no user of our own";
    } else if (dacl->AceCount != 1) {
        detail = std::to_string(dacl->AceCount) + " entries";
    } else {
        void* entry = nullptr;
        GetAce(dacl, 0, &entry);
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        // The SID lies inside the entry itself, starting at SidStart.
        const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        only = allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
               EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
        detail = only ? "" : "the one entry is not our user's";
    }
    // The DACL points into this descriptor, so it is freed only after the last look at the entry.
    LocalFree(descriptor);
    return only;
}

}  // namespace mirel_rdp::test_support
