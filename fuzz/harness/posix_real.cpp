// The real POSIX platform under another namespace, so that the fuzz line can
// take the serial port, the clock and the trace file while profile files and
// plain files stay the real ones.
#define plat plat_real
#include "platform/posix.cpp"
