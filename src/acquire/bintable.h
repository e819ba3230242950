// BIN range table: issuer ranges whose cards must be read by chip, loaded
// once per process from the file named by [General] BINFile, or a built-in
// one-row default when none is configured or the file cannot be opened.
#pragma once

#include <cstdint>

constexpr int BIN_ROW_SIZE = 7;  // low bound (3 BCD), high bound (3 BCD), flags
constexpr int BIN_TABLE_MAX_ROWS = 20;
constexpr int BIN_CHECK_SIZE = 2;
// Only this many bytes of the file are read: 20 rows and the check value.
constexpr int BIN_FILE_READ_MAX = BIN_TABLE_MAX_ROWS * BIN_ROW_SIZE + BIN_CHECK_SIZE;

// Card-type flags of a row.
constexpr uint8_t BIN_FLAG_CHIP = 0x01;         // a swipe is always refused
constexpr uint8_t BIN_FLAG_TRACK1_BRZ = 0x02;   // refused when track 1 ends with "BRZ"
constexpr uint8_t BIN_FLAG_SERVICE_2_6 = 0x04;  // refused for service codes 2xx and 6xx

// 1 when the table is usable, 0 when the configured file is invalid (its
// length or check value is wrong); an invalid file is tried again on the
// next call.
int iBinTableLoad();
// Flags of the first row whose bounds hold the first six PAN digits, byte
// by byte; 0 when none does.
int iBinTableLookup(const char *pan);
// 16-bit check value of the table file.
uint16_t iCheck16(const uint8_t *data, int length);

// For tests only: forgets the loaded table so the next iBinTableLoad reads
// the configuration and the file again.
void vBinTableReset();
