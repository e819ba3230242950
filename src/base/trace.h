// The trace log: silent when [Debug] FileName is empty or the file cannot
// be opened. Lines reach the file at once, but for a card exchange's,
// which reach it when the library next waits for the PIN-pad (vTraceFlush),
// before any other line, and at the end of every export. Card data are
// masked (base/trace_mask.h) unless [Debug] CardData=clear.
#pragma once

#include <cstdint>

// "\n\n%s": a blank line, then the text.
void iTraceText(const char *text);
// " (%ld)": the number on the current line.
void iTraceNumber(long number);
// "\n%s >>" and " %02X" per byte. "Cmd" and "Rsp" lines are masked.
void iTraceHex(const char *label, const uint8_t *bytes, int count);
// A card exchange: "\n\nEXCHANGE (slot)", then the "Cmd" and "Rsp" lines,
// in one write at the next flush.
void vTraceExchange(int slot, const uint8_t *cmd, int cmdCount, const uint8_t *rsp, int rspCount);
// The entry of a long call: a blank line, then ">>>>>>>>>>>>>>>>>> name"
// and the local date and time. The file is opened anew.
void vTraceCallEntry(const char *name);
// Bytes the library derived from card data (a card number repacked for a
// SAM): hidden wherever a later line holds them.
void vTraceConceal(const uint8_t *bytes, int count);
// A new card: the card data learnt for masking are forgotten and wiped.
void vTraceForgetCard();
// Opens the file when a trace is asked for (PP_iOpen), so that it is held
// for the whole connection.
void vTraceOpen();
// Writes the lines gathered so far: the library is about to wait.
void vTraceFlush();
// Writes them and closes the file (PP_iOpen and PP_iClose).
void vTraceClose();
