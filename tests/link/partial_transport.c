/* A serial-transport library that lacks iSerialRxBlk and iSerialClear, for
 * the tests of the library mode. iSerialOpen returns the value of the
 * environment variable PARTIAL_TRANSPORT_OPEN (default 0); the number of
 * bytes written is kept for the test to read. */
#include <stdint.h>
#include <stdlib.h>

#include "padrix.h"

static int32_t g_written = 0;

PP_EXPORT int16_t PP_API iSerialOpen(int32_t speed, int32_t format) {
    const char *r = getenv("PARTIAL_TRANSPORT_OPEN");
    (void)speed;
    (void)format;
    return (int16_t)(r != NULL ? atoi(r) : 0);
}

PP_EXPORT int16_t PP_API iSerialClose(void) {
    return 0;
}

PP_EXPORT int16_t PP_API iSerialTxBlk(const uint8_t *bytes, int32_t count) {
    (void)bytes;
    g_written += count;
    return 0;
}

PP_EXPORT int32_t partialTransportWritten(void) {
    return g_written;
}
