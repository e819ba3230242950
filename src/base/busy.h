// One call at a time: every export holds a CallGuard while it runs. A call
// made while another runs, on another thread or from inside the host's
// callback, gets PP_E_BUSY at once and touches nothing; the library's own
// calls of its exports on the running thread pass.
#pragma once

#include <cstdint>

#include "padrix.h"

class CallGuard {
public:
    CallGuard();
    ~CallGuard();
    CallGuard(const CallGuard &) = delete;
    CallGuard &operator=(const CallGuard &) = delete;
    // False: another call is running; the export returns PP_E_BUSY.
    explicit operator bool() const { return held_; }

private:
    bool held_;
};

// Calls the host's callback (none: 0) with further calls refused while it
// runs.
int16_t iCallHost(PPAbortCallback callback);
