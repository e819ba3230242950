// The terminal's data objects that an EMV transaction starts from.
#pragma once

// Empties the transaction data store and adds, in this order: TVR (95),
// TSI (9B) and AIP (82) as zeros with their pointers kept, the terminal
// country code (9F1A) from the configuration, the currency code 09 86
// (5F2A) and exponent 02 (5F36), the terminal application version 00 84
// (9F09), terminal capabilities E0 E0 80 (9F33; byte 3 the methods of
// [EMV] ODA when set), additional capabilities
// 60 00 B0 F0 00 (9F40), terminal type 21 (9F35), the unpredictable number
// drawn for the acquisition (9F37) and, when `date` is "YYYYMMDD", the
// transaction date YYMMDD as BCD (9A). A transaction the host announced
// replaces currency and exponent and adds its type (9C), amounts (9F02, 81,
// 9F03, 9F04), time (9F21, its own or the clock's) and, without `date`, the
// clock's date (9A). Add failures are ignored.
void vEmvAddTerminalData(const char *date);
