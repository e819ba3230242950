/*
 * padrix: driver library for a serial PIN-pad, its card readers and SAMs,
 * with card acquisition, an EMV chip-card kernel and a stored-value purse.
 *
 * Every function returns a 16-bit signed result code (0 success, negative
 * failure) unless its comment says otherwise. The library is not re-entrant:
 * call it from one thread at a time.
 */
#ifndef PADRIX_H
#define PADRIX_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define PP_API __stdcall
#else
#define PP_API
#endif

#if defined(_WIN32)
#define PP_EXPORT /* exported by name and ordinal through the module definition file */
#else
#define PP_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- results */
/* Result codes: 16-bit signed values, 0 success, negative failure. */

#define PP_OK 0

/* generic */
#define PP_E_NO_PURSE     (-1)  /* no purse opened by the last card acquisition */
#define PP_E_INVALID_ARG  (-2)  /* bad record version, tag, track, length; status 321/322 */
#define PP_E_TIMEOUT      (-3)  /* no answer in time; status 191/410; wait ran out */
#define PP_E_CANCELLED    (-4)  /* host callback or cancel key; status 192/409 */
#define PP_E_ALREADY_OPEN (-5)  /* PP_iOpen while open */
#define PP_E_NOT_OPEN     (-6)  /* the library is not open */
#define PP_E_TOO_LONG     (-7)  /* data too long or caller's buffer too small */
#define PP_E_BUSY         (-8)  /* another call is running (other thread or callback) */
#define PP_E_BIN_FILE     (-10) /* the BIN range file is invalid */
#define PP_E_LINK         (-11) /* serial link or transport library failure */
#define PP_E_NO_FRAME     (-12) /* no valid frame from the PIN-pad after three attempts */
#define PP_E_STATUS       (-13) /* PIN-pad status value not in the table */
#define PP_E_UNEXPECTED   (-14) /* unexpected answer from the PIN-pad */
#define PP_E_DEVICE       (-20) /* PIN-pad status 306, 307, 311-314, 317, 318, 320, 323, 405, 407 */
#define PP_E_NO_STRIPE    (-21) /* no usable magnetic-stripe data */
#define PP_E_DEVICE_426   (-25) /* PIN-pad status 426 or 427 */
#define PP_E_SLOT         (-31) /* slot other than 0 or 1; status 324 */
#define PP_E_SLOT_328     (-32) /* PIN-pad status 328 */
#define PP_E_SLOT_329     (-33) /* PIN-pad status 329 */
#define PP_E_ATR          (-34) /* bad answer to reset, no status word; 325/326/330 */

/* purse and EMV outcomes */
#define PP_E_PURSE_DIR      (-40)  /* purse directory or application file refused */
#define PP_E_PIN_BLOCKED    (-41)  /* purse card PIN blocked */
#define PP_E_SAM_REFUSED    (-42)  /* SAM answered 6A 80 (purse SAM: SW1 63) */
#define PP_E_PURSE_FILES    (-43)  /* purse card files 0000/4000/3000 refused or bad */
#define PP_E_EXPIRED        (-44)  /* card or application expired */
#define PP_E_NOT_PURSE      (-45)  /* not a purse card */
#define PP_E_CARD_BLOCKED   (-46)  /* 6A 81 to a first SELECT; 62 83/62 84 on purse */
#define PP_E_CARD_DATA      (-47)  /* broken TLV coding or refused record */
#define PP_E_DATA_OBJECT    (-48)  /* data object missing, duplicated or malformed */
#define PP_E_NO_APPLICATION (-49)  /* no application candidate */
#define PP_E_CARD_REFUSED   (-50)  /* GPO refused, card outside ranges */
#define PP_E_DECLINED       (-51)  /* declined by the terminal or by the card */
#define PP_E_NOT_EFFECTIVE  (-52)  /* application not yet effective */
#define PP_E_SAM            (-60)  /* SAM failure */
#define PP_E_NO_TRANSACTION (-70)  /* no EMV transaction to read or to complete */
#define PP_E_NO_RANDOM      (-72)  /* the random source failed: no chip transaction */
#define PP_E_SWIPE_REQUIRED (-90)  /* internal: the chosen application must be swiped */
#define PP_E_NO_MORE_LOG    (-100) /* no further log entry */
#define PP_E_CURRENCY       (-105) /* purse or card currency differs from the terminal's */
#define PP_E_FORBIDDEN      (-106) /* forbidden by the purse's option flags */
#define PP_E_BALANCE_KEPT   (-108) /* kept balance below the amount */
#define PP_E_BALANCE_CARD   (-109) /* card's balance below the amount */
#define PP_E_PURSE_EXPIRED  (-110) /* purse expired beyond its days of grace */
#define PP_E_PURSE_FILE     (-111) /* purse file missing or of the wrong form */

/* a debit whose outcome the line lost and the card could not tell */
#define PP_E_OUTCOME_UNKNOWN (-71) /* the card may have run the debit: its state unreadable */

/* purse card status words */
#define PP_E_PC_COMMAND         (-150) /* wrong length, class, instruction or parameters */
#define PP_E_PC_NOT_ALLOWED     (-151) /* 64 82, 69 86 */
#define PP_E_PC_STATE           (-152) /* 62 00, 64 xx, 66 xx */
#define PP_E_PC_MEMORY          (-153) /* 65 xx */
#define PP_E_PC_LENGTH          (-154) /* answer of the wrong length */
#define PP_E_PC_STATUS          (-155) /* any other status */
#define PP_E_PC_VERIFY          (-156) /* 63 xx */
#define PP_E_PC_6300            (-157) /* 63 00 */
#define PP_E_PC_INVALIDATED     (-158) /* 62 84 */
#define PP_E_PC_NOT_FOUND       (-159) /* file or record not found */
#define PP_E_PC_6481            (-160) /* 64 81 */
#define PP_E_PC_SECURITY        (-161) /* 66 00, 66 81, 66 82 */
#define PP_E_PC_END_OF_FILE     (-162) /* 62 82 */
#define PP_E_PC_6287            (-163) /* 62 87 */
#define PP_E_PC_SECURITY_STATUS (-164) /* 69 82 to 69 85 */

/* EMV card status words */
#define PP_E_ICC_STATUS           (-180) /* unmapped status word */
#define PP_E_ICC_WARNING          (-181) /* 63 xx */
#define PP_E_ICC_AUTH_BLOCKED     (-182) /* 69 83 */
#define PP_E_ICC_DATA_INVALIDATED (-183) /* 69 84 */
#define PP_E_ICC_CONDITIONS       (-184) /* 69 85 */
#define PP_E_ICC_NOT_SUPPORTED    (-185) /* 6A 81 */
#define PP_E_ICC_WRONG_PARAMS     (-186) /* 6A xx */
#define PP_E_ICC_RECORD_NOT_FOUND (-187) /* 6A 83 */
#define PP_E_ICC_DATA_MISSING     (-188) /* required data object absent or wrong length */
#define PP_E_ICC_FILE_INVALIDATED (-189) /* 62 83 */

/* back-office parameters and driver */
#define PP_E_PARAM_LENGTH    (-202) /* parameter record of the wrong length */
#define PP_E_PARAM_FORMAT    (-203) /* parameter record of the wrong format */
#define PP_E_VCB_NOT_LOADED  (-211) /* back-office driver not loaded */
#define PP_E_VCB_NO_FUNCTION (-212) /* VCB_iReadParameter not found */

/* internal values, never returned by an export */
#define PP_E_ABORTED       (-9999)  /* the host callback stopped a frame exchange */
#define PP_E_CHIP_INSERTED (-10000) /* card acquisition: a chip card is in the reader */

/* ------------------------------------------------------------ host types */

/* Host abort callback: non-zero asks the library to abandon the current wait. */
typedef int16_t(PP_API *PPAbortCallback)(void);

/* Card acquisition record of PP_iGetCard, aligned form (version 44). */
typedef struct PPCardRequest {
    int16_t wVersion;         /* 44 */
    int16_t iTimeout;         /* seconds; 0 or less: no limit */
    PPAbortCallback pfnAbort; /* or null */
    int16_t iAppType;         /* 0 any, 1 credit, 2 debit, 3 purse */
    const char *pszDate;      /* "YYYYMMDD" or null */
    char *pszTrack1;          /* out, at least 81 bytes, or null */
    char *pszTrack2;          /* out, at least 41 bytes, or null */
    char *pszPan;             /* out, at least 20 bytes, or null */
    char *pszName;            /* out, at least 31 bytes, or null */
    char *pszTrack1Disc;      /* out, at least 61 bytes, or null */
    int16_t iCardType;        /* out: 1 magnetic stripe, chip path values otherwise */
    int16_t wVerifyFlags;     /* out */
    int16_t wAppCode;         /* out */
    uint8_t bPurseByte;       /* out */
} PPCardRequest;

#define PP_CARD_REQUEST_VERSION        44
#define PP_CARD_REQUEST_PACKED_VERSION 41

/* PIN entry record of PP_iGetPIN, aligned form (version 32). */
typedef struct PPPinRequest {
    int16_t wVersion; /* 32 */
    int16_t iTimeout; /* seconds; 0 or less: no limit */
    const char *pszPrompt;
    PPAbortCallback pfnAbort; /* or null */
    const char *pszPan;       /* card number, at most 19 characters */
    const void *pReserved;    /* not used by the library */
    int16_t wKeyIndex;        /* low byte sent to the PIN-pad */
    const uint8_t *pbKeyData; /* 16 bytes, passed unchanged */
    uint8_t *pbPinBlock;      /* out, 16 bytes */
} PPPinRequest;

#define PP_PIN_REQUEST_VERSION        32
#define PP_PIN_REQUEST_PACKED_VERSION 30

#pragma pack(push, 1)
/* Packed forms (versions 41 and 30), converted on entry. */
typedef struct PPCardRequestPacked {
    int16_t wVersion; /* 41 */
    int16_t iTimeout;
    PPAbortCallback pfnAbort;
    int16_t iAppType;
    const char *pszDate;
    char *pszTrack1;
    char *pszTrack2;
    char *pszPan;
    char *pszName;
    char *pszTrack1Disc;
    int16_t iCardType;
    int16_t wVerifyFlags;
    int16_t wAppCode;
    uint8_t bPurseByte;
} PPCardRequestPacked;

typedef struct PPPinRequestPacked {
    int16_t wVersion; /* 30 */
    const char *pszPrompt;
    int16_t iTimeout;
    PPAbortCallback pfnAbort;
    const char *pszPan;
    const void *pReserved;
    int16_t wKeyIndex;
    const uint8_t *pbKeyData;
    uint8_t *pbPinBlock;
} PPPinRequestPacked;
#pragma pack(pop)

/* Purse debit record of PP_iVCDebit. */
typedef struct PPDebitRequest {
    int16_t wSize;            /* 32 */
    int16_t iTimeout;         /* seconds for confirmation and PIN */
    PPAbortCallback pfnAbort; /* or null */
    uint32_t ulAmount;        /* smallest currency unit, not 0 */
    int16_t wTerminal;        /* written as six BCD digits */
    const char *pszDate;      /* "YYYYMMDDhhmmss" */
    uint8_t *pbRecord;        /* out: 98 bytes, 100 with a non-zero driver mode */
    int16_t wSignature;       /* out */
    int16_t wCompletion;      /* out */
    uint32_t ulReserved;      /* keeps the record at 32 bytes on 32-bit Windows */
} PPDebitRequest;

#define PP_DEBIT_REQUEST_SIZE 32

/* ------------------------------------------------------------- connection */

/* Reads PADRIX.INI, opens the link and greets the PIN-pad. 0, -5 when already
 * open, -11 when the link cannot be opened, or the greeting's failure. */
PP_EXPORT int16_t PP_API PP_iOpen(void);
/* Sends the closing commands and closes the link. 0, or -6 when not open. */
PP_EXPORT int16_t PP_API PP_iClose(void);
/* The PIN-pad's identification text (last printable run, at most 63
 * characters); empty when not open or on failure. Static buffer. */
PP_EXPORT const char *PP_API PP_pszIdentification(void);

/* ---------------------------------------------------- display and keypad */

/* Shows a text (0x0D starts a line; at most 150 bytes). Empty text clears. */
PP_EXPORT int16_t PP_API PP_iDisplay(const char *pszText);
/* Enciphered PIN entry (a packed record, version 30, may be cast in); writes
 * the 16-byte PIN block. Always clears the display. */
PP_EXPORT int16_t PP_API PP_iGetPIN(PPPinRequest *pRequest);
/* Waits for and reads a card (swipe or chip); fills the record's outputs.
 * A packed record (version 41) may be cast in. */
PP_EXPORT int16_t PP_API PP_iGetCard(PPCardRequest *pRequest);
/* Reads a typed string of at most iMaxLen characters into pszOut (iMaxLen+1 bytes). */
PP_EXPORT int16_t PP_API PP_iGetString(const char *pszPrompt, int16_t iMaxLen, int16_t iTimeout,
                                       int32_t iEntryFlag, PPAbortCallback pfnAbort, char *pszOut);
/* Waits for a key; returns its value (0 ENTER, 1-5, 8, '#', '*', '0'-'9') or a failure. */
PP_EXPORT int16_t PP_API PP_iWaitKey(int16_t iTimeout, PPAbortCallback pfnAbort);

/* ------------------------------------------------------ magnetic stripe */

/* Polls until a card is swiped and keeps the three tracks. 0, -3, -4, ... */
PP_EXPORT int16_t PP_API PP_iMagCardWait(int16_t iTimeout, PPAbortCallback pfnAbort);
/* Copies track 1-3 of the last swipe into pszOut (iSize bytes). 0, -2, -21. */
PP_EXPORT int16_t PP_API PP_iMagCardRead(int16_t iTrack, int16_t iSize, char *pszOut);

/* ------------------------------------------------------ smart-card slots */

/* Powers slot 0 (card) or 1 (SAM) on (mode 0/1) or off (other modes). */
PP_EXPORT int16_t PP_API PP_iSCPower(int16_t iSlot, int16_t iMode);
/* Attribute 0x0300 presence, 0x0302 historical bytes, 0x0304 protocol. */
PP_EXPORT int16_t PP_API PP_iSCGetCapabilities(int16_t iSlot, int16_t iTag, int16_t *piLen,
                                               uint8_t *pbOut);
/* Sends a command APDU (4-259 bytes); the response (up to 258 bytes) includes SW1 SW2. */
PP_EXPORT int16_t PP_API PP_iSCTransmit(int16_t iSlot, int16_t iCmdLen, const uint8_t *pbCmd,
                                        int16_t *piRspLen, uint8_t *pbRsp);
/* Asks the cardholder to remove the card (1-30 seconds for the message). */
PP_EXPORT int16_t PP_API PP_iRemoveCard(const char *pszMessage, int16_t iSeconds);

/* ------------------------------------------------------------------ purse */

/* Shows pszText or the balance; gives the balance back when the display worked. */
PP_EXPORT int16_t PP_API PP_iVCCheckPurse(const char *pszText, uint32_t *pulBalance);
/* Sets *piFlag to 1 (when given); 0 with a purse open. */
PP_EXPORT int16_t PP_API PP_iVCBlackList(int16_t *piFlag);
/* Debits the open purse; fills the debit record. */
PP_EXPORT int16_t PP_API PP_iVCDebit(PPDebitRequest *pRequest);
/* Shows the balance of the open purse. */
PP_EXPORT int16_t PP_API PP_iVCShowBalance(void);
/* One transaction log line per call (57 or 54 bytes, no terminator); -100 at the end. */
PP_EXPORT int16_t PP_API PP_iVCReadLog(char *pszLine);
/* Card number and cardholder name of the open purse. */
PP_EXPORT int16_t PP_API PP_iVCGetCardInfo(char *pszPan, char *pszName);
/* SAM identification as 16 hexadecimal characters (no terminator). */
PP_EXPORT int16_t PP_API PP_iVCGetSamInfo(char *pszOut);
/* Balance of the open purse. */
PP_EXPORT int16_t PP_API PP_iVCGetBalance(uint32_t *pulBalance);

/* ------------------------------------------------------- EMV payment */

/* Amount, type, currency and time of the next chip acquisition only (the
 * next PP_iGetCard clears it). pszTime "hhmmss" or null for the clock.
 * 0 or -2. */
PP_EXPORT int16_t PP_API PP_iEmvSetTransaction(int16_t iType, uint32_t ulAmount,
                                               uint32_t ulAmountOther, int16_t iCurrency,
                                               int16_t iExponent, const char *pszTime);
/* Data objects of the last EMV transaction as BER-TLV, in the order of the
 * tags asked (pbTags null or iTagsLen 0: the authorisation data). *piOutLen:
 * capacity in, length out (-7: too small, set to the length needed).
 * 0, -2, -7, -70. */
PP_EXPORT int16_t PP_API PP_iEmvGetData(const uint8_t *pbTags, int16_t iTagsLen, uint8_t *pbOut,
                                        int16_t *piOutLen);
/* Gives the card the issuer's answer: iOutcome 1 approved, 2 declined, 3
 * unable to go online; pszArc tag 8A (null: "00" or "05"); pbIssuerData
 * tags 91, 71, 72. 0 the card approved (TC), -51 an AAC, -47 another
 * answer, -2, -70, card and link failures. */
PP_EXPORT int16_t PP_API PP_iEmvComplete(int16_t iOutcome, const char *pszArc,
                                         const uint8_t *pbIssuerData, int16_t iIssuerDataLen);

#ifdef __cplusplus
}
#endif

#endif /* PADRIX_H */
