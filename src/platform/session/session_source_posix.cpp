/*
 * Answers the session questions through sd-login and the account lookup. Each sd-login call hands
 * its allocated text to TakeText, which copies it out, frees it and reduces the result to 0 or a
 * negative errno. SystemSessionSource shares one such source among all callers.
 */
#include "platform/session/session_source_posix.h"

#include <systemd/sd-login.h>

#include <cstdlib>

namespace mirel_rdp::platform {

namespace {

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};
using SdText = std::unique_ptr<char, FreeDeleter>;

// sd-login's answer: the text it allocated into `into`, or its error.
int TakeText(int result, char* raw, std::string& into) {
    // Owned before the result is looked at, so the text is freed on both paths; callers start
    // `raw` at null, which frees nothing.
    SdText text(raw);
    if (result >= 0) {
        into = text ? text.get() : "";
    }
    // On an error `into` keeps its old value, so callers must check the result first.
    return result < 0 ? result : 0;
}

class LogindSessionSource : public SessionSource {
public:
    int ActiveSessionOfSeat0(std::string& session, uid_t& uid) override {
        char* raw = nullptr;
        const int result = sd_seat_get_active("seat0", &raw, &uid);
        return TakeText(result, raw, session);
    }
    int ClassOfSession(const std::string& session, std::string& sessionClass) override {
        char* raw = nullptr;
        const int result = sd_session_get_class(session.c_str(), &raw);
        return TakeText(result, raw, sessionClass);
    }
    int SessionOfProcess(pid_t pid, std::string& session) override {
        char* raw = nullptr;
        const int result = sd_pid_get_session(pid, &raw);
        return TakeText(result, raw, session);
    }
    std::optional<UserAccount> Account(uid_t uid) override { return LookUpAccount(uid); }
};

}  // namespace

std::shared_ptr<SessionSource> SystemSessionSource() {
    static const std::shared_ptr<SessionSource> system = std::make_shared<LogindSessionSource>();
    return system;
}

}  // namespace mirel_rdp::platform
