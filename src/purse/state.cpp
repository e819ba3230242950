/*
 * Keeps the process-wide purse record and returns it to no purse open.
 */
#include "purse/state.h"

PurseState g_purse = {};

void vPurseForget() {
    g_purse = PurseState{};
    // The blank state gives 0; -1 marks the log unread.
    g_purse.logPosition = -1;
}
