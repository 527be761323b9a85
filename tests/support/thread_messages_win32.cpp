/*
 * Carries test messages as window messages and queued calls as user APCs. Creating a target
 * registers the window class if needed, then makes a message-only window that remembers the
 * target. A post goes through the owning thread's queue to the window procedure, which finds the
 * target again and calls its handler. A queued call travels as a heap record that changes owner
 * once the APC is accepted.
 */
#include "support/thread_messages.h"

#include <windows.h>

namespace mirel_rdp::test_support {

namespace {

constexpr UINT TargetMessage = WM_APP + 1;
constexpr wchar_t TargetClassName[] = L"MirelRdpMessageTarget";

HINSTANCE ModuleOfThisCode() {
    HMODULE module = nullptr;
    // Finds the module by an address inside it, so the class belongs to the binary that holds this
    // code, program or DLL. The reference count is unchanged, so there is nothing to release.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ModuleOfThisCode), &module);
    return module;
}

class WindowMessageTarget final : public MessageTarget {
public:
    WindowMessageTarget(Handler handler, void* context) : handler(handler), context(context) {}

    ~WindowMessageTarget() override {
        // Null when the creation failed. Windows lets only the thread that created a window
        // destroy it.
        if (window) {
            DestroyWindow(window);
        }
    }

    bool Create() {
        window = CreateWindowExW(0, TargetClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 ModuleOfThisCode(), this);
        return window != nullptr;
    }

    bool Post(uint32_t value) override {
        return PostMessageW(window, TargetMessage, static_cast<WPARAM>(value), 0) != FALSE;
    }

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE) {
            const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            // The last argument of CreateWindowExW arrives here as lpCreateParams. WM_NCCREATE
            // then goes on to DefWindowProcW, whose result lets the creation continue.
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
        } else if (message == TargetMessage) {
            auto* target = reinterpret_cast<WindowMessageTarget*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (target) {
                target->handler(target->context, static_cast<uint32_t>(wParam));
            }
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

private:
    const Handler handler;
    void* const context;
    HWND window = nullptr;
};

// Registered once per process, on whichever thread makes the first target;
// a class is usable from every thread of the process.
bool RegisterTargetClass() {
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &WindowMessageTarget::Procedure;
        windowClass.hInstance = ModuleOfThisCode();
        windowClass.lpszClassName = TargetClassName;
        // A class that already exists under this name counts as registered.
        return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    }();
    return registered;
}

struct QueuedCall {
    void (*fn)(void* context);
    void* context;
};

void CALLBACK RunQueuedCall(ULONG_PTR parameter) {
    const std::unique_ptr<QueuedCall> call(reinterpret_cast<QueuedCall*>(parameter));
    call->fn(call->context);
}

}  // namespace

std::unique_ptr<MessageTarget> MessageTarget::CreateOnCallingThread(Handler handler, void* context) {
    if (!RegisterTargetClass()) {
        return nullptr;
    }
    auto target = std::make_unique<WindowMessageTarget>(handler, context);
    if (!target->Create()) {
        return nullptr;
    }
    return target;
}

bool PeekPendingInput() {
    MSG message;
    return PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) != FALSE;
}

bool PostToThread(uint32_t threadId, uint32_t value) {
    return PostThreadMessageW(threadId, TargetMessage, static_cast<WPARAM>(value), 0) != FALSE;
}

bool QueueCallToThread(uint32_t threadId, void (*fn)(void* context), void* context) {
    HANDLE thread = OpenThread(THREAD_SET_CONTEXT, FALSE, threadId);
    if (!thread) {
        return false;
    }
    // The APC runs after this function has returned, so the record lives on the heap; the
    // unique_ptr frees it when queueing fails.
    auto call = std::make_unique<QueuedCall>(QueuedCall{fn, context});
    const bool queued = QueueUserAPC(&RunQueuedCall, thread, reinterpret_cast<ULONG_PTR>(call.get())) != 0;
    CloseHandle(thread);
    if (queued) {
        // The APC owns it now and frees it after the call.
        call.release();
    }
    return queued;
}

}  // namespace mirel_rdp::test_support
