/*
 * padrix-vcb-file: a purse back-office driver that serves the terminal's
 * parameters from a text file. Name it in PURSE.INI:
 *
 *   [VCB]
 *   Driver32=/usr/lib/padrix/libpadrix_vcb_file.so     (PADRIX_VCB_FILE.DLL on Windows)
 *
 * The parameter file: the environment variable PADRIX_VCB_FILE, else [Vcb]
 * File of PADRIX-VCB.INI in the current directory, else PADRIX-VCB.TXT in
 * the current directory. It is read again at every call. Its format is in
 * README.md.
 *
 * The padrix library calls only VCB_iReadParameter and VCB_iGetMode. The
 * other sixteen functions are the rest of the driver interface; this driver
 * keeps no batch, blacklist or operator parameters and answers each of them
 * VCB_E_NOT_SUPPORTED. Their argument lists are this driver's own.
 */
#ifndef PADRIX_VCB_H
#define PADRIX_VCB_H

#include <stdint.h>

#include "padrix.h"

/* Results. */
#define VCB_OK              0
#define VCB_E_NO_FILE       (-221) /* the parameter file cannot be read */
#define VCB_E_NOT_FOUND     (-222) /* no line with this id and index */
#define VCB_E_ARGUMENT      (-223) /* size 0 or less, or no buffer */
#define VCB_E_TOO_LONG      (-224) /* the value is longer than the buffer */
#define VCB_E_FORMAT        (-225) /* a line of the file is malformed */
#define VCB_E_NOT_SUPPORTED (-229) /* a function this driver does not provide */

#ifdef __cplusplus
extern "C" {
#endif

/* Copies parameter `id` of record number `index` (its low byte) into
 * `buffer`; the bytes after the value, up to `size`, are set to zero. */
PP_EXPORT int16_t PP_API VCB_iReadParameter(int16_t id, int16_t index, int16_t size,
                                            uint8_t *buffer);
/* The `mode` line of the parameter file; 0 without one or without a file. */
PP_EXPORT int16_t PP_API VCB_iGetMode(void);

/* Not supported by this driver: VCB_E_NOT_SUPPORTED. */
PP_EXPORT int16_t PP_API VCB_iWriteParameter(int16_t id, int16_t index, int16_t size,
                                             const uint8_t *buffer);
PP_EXPORT int16_t PP_API VCB_iClearParameters(void);
PP_EXPORT int16_t PP_API VCB_iReadParamOper(int16_t id, int16_t size, uint8_t *buffer);
PP_EXPORT int16_t PP_API VCB_iChangeParamOper(int16_t id, int16_t size, const uint8_t *buffer);
PP_EXPORT int16_t PP_API VCB_iBlackListClear(void);
PP_EXPORT int16_t PP_API VCB_iBlackListInsert(const char *pszCard);
PP_EXPORT int16_t PP_API VCB_iBlackListRemove(const char *pszCard);
PP_EXPORT int16_t PP_API VCB_iBlackListSearch(const char *pszCard);
PP_EXPORT int16_t PP_API VCB_iBlackListInfo(int32_t *plCount);
PP_EXPORT int16_t PP_API VCB_iBatchClear(void);
PP_EXPORT int16_t PP_API VCB_iBatchStore(int16_t size, const uint8_t *record);
PP_EXPORT int16_t PP_API VCB_iBatchRetrieve(int32_t number, int16_t size, uint8_t *record);
PP_EXPORT int16_t PP_API VCB_iBatchInfo(int32_t *plCount);
PP_EXPORT int16_t PP_API VCB_iBatchNextTrNo(int32_t *plNumber);
PP_EXPORT int16_t PP_API VCB_iBatchClose(void);
PP_EXPORT int16_t PP_API VCB_iBatchOpen(void);

#ifdef __cplusplus
}
#endif

#endif /* PADRIX_VCB_H */
