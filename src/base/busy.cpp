// The guard that keeps one call at a time: a flag taken by the outermost
// export of a thread, a depth for the exports the library calls itself,
// and a mark while the host's callback runs.

#include "base/busy.h"

#include <atomic>

namespace {

std::atomic<bool> g_running{false};
thread_local int t_depth = 0;        // exports entered on this thread
thread_local bool t_inHost = false;  // the host's callback is running on this thread

}  // namespace

CallGuard::CallGuard() : held_(false) {
    if (t_inHost) return;
    if (t_depth > 0) {
        ++t_depth;
        held_ = true;
        return;
    }
    bool idle = false;
    if (!g_running.compare_exchange_strong(idle, true)) return;
    t_depth = 1;
    held_ = true;
}

CallGuard::~CallGuard() {
    if (!held_) return;
    if (--t_depth == 0) g_running.store(false);
}

int16_t iCallHost(PPAbortCallback callback) {
    if (callback == nullptr) return 0;
    const bool outer = t_inHost;
    t_inHost = true;
    const int16_t r = callback();
    t_inHost = outer;
    return r;
}
