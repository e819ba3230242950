/*
 * A point-of-sale host program on the padrix library: one sale, start to end.
 *
 *   open the connection, show the PIN-pad's identification;
 *   take a card of any kind (PP_iGetCard: swipe or chip);
 *   PIN entry (PP_iGetPIN) for a swiped card whose service code asks for
 *   one, and for a chip card that wants its PIN verified online;
 *   a purse opened by the card acquisition: its balance and a debit;
 *   an EMV chip card: the amount announced before the acquisition
 *   (PP_iEmvSetTransaction), the authorisation data read
 *   (PP_iEmvGetData), the issuer's answer given to the card
 *   (PP_iEmvComplete; this example approves without issuer data) and the
 *   final cryptogram read;
 *   a chip card: ask the cardholder to remove it (PP_iRemoveCard);
 *   close.
 *
 * Every result is printed by name and number. The same source builds on
 * Linux (against libpadrix.so) and on 32-bit Windows (PADRIX.DLL, with its
 * import library PADRIX.lib):
 *
 *   cc host.c $(pkg-config --cflags --libs padrix) -o padrix-example-host
 *   i686-w64-mingw32-gcc host.c -I. PADRIX.lib -o padrix-example-host.exe
 *
 * Usage: padrix-example-host [--timeout SECONDS] [--amount CENTS]
 * The library reads PADRIX.INI (the current directory first) to find the
 * PIN-pad. Exit status 0 when the sale went through, 1 otherwise.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "padrix.h"

/* ------------------------------------------------------------ result names */

struct result_name {
    int16_t code;
    const char *name;
};

#define RESULT(c) \
    { c, #c }
static const struct result_name result_names[] = {
    RESULT(PP_OK),
    RESULT(PP_E_NO_PURSE),
    RESULT(PP_E_INVALID_ARG),
    RESULT(PP_E_TIMEOUT),
    RESULT(PP_E_CANCELLED),
    RESULT(PP_E_ALREADY_OPEN),
    RESULT(PP_E_NOT_OPEN),
    RESULT(PP_E_TOO_LONG),
    RESULT(PP_E_BUSY),
    RESULT(PP_E_BIN_FILE),
    RESULT(PP_E_LINK),
    RESULT(PP_E_NO_FRAME),
    RESULT(PP_E_STATUS),
    RESULT(PP_E_UNEXPECTED),
    RESULT(PP_E_DEVICE),
    RESULT(PP_E_NO_STRIPE),
    RESULT(PP_E_DEVICE_426),
    RESULT(PP_E_SLOT),
    RESULT(PP_E_SLOT_328),
    RESULT(PP_E_SLOT_329),
    RESULT(PP_E_ATR),
    RESULT(PP_E_PURSE_DIR),
    RESULT(PP_E_PIN_BLOCKED),
    RESULT(PP_E_SAM_REFUSED),
    RESULT(PP_E_PURSE_FILES),
    RESULT(PP_E_EXPIRED),
    RESULT(PP_E_NOT_PURSE),
    RESULT(PP_E_CARD_BLOCKED),
    RESULT(PP_E_CARD_DATA),
    RESULT(PP_E_DATA_OBJECT),
    RESULT(PP_E_NO_APPLICATION),
    RESULT(PP_E_CARD_REFUSED),
    RESULT(PP_E_DECLINED),
    RESULT(PP_E_NOT_EFFECTIVE),
    RESULT(PP_E_SAM),
    RESULT(PP_E_NO_TRANSACTION),
    RESULT(PP_E_OUTCOME_UNKNOWN),
    RESULT(PP_E_NO_RANDOM),
    RESULT(PP_E_SWIPE_REQUIRED),
    RESULT(PP_E_NO_MORE_LOG),
    RESULT(PP_E_CURRENCY),
    RESULT(PP_E_FORBIDDEN),
    RESULT(PP_E_BALANCE_KEPT),
    RESULT(PP_E_BALANCE_CARD),
    RESULT(PP_E_PURSE_EXPIRED),
    RESULT(PP_E_PURSE_FILE),
    RESULT(PP_E_PC_COMMAND),
    RESULT(PP_E_PC_NOT_ALLOWED),
    RESULT(PP_E_PC_STATE),
    RESULT(PP_E_PC_MEMORY),
    RESULT(PP_E_PC_LENGTH),
    RESULT(PP_E_PC_STATUS),
    RESULT(PP_E_PC_VERIFY),
    RESULT(PP_E_PC_6300),
    RESULT(PP_E_PC_INVALIDATED),
    RESULT(PP_E_PC_NOT_FOUND),
    RESULT(PP_E_PC_6481),
    RESULT(PP_E_PC_SECURITY),
    RESULT(PP_E_PC_END_OF_FILE),
    RESULT(PP_E_PC_6287),
    RESULT(PP_E_PC_SECURITY_STATUS),
    RESULT(PP_E_ICC_STATUS),
    RESULT(PP_E_ICC_WARNING),
    RESULT(PP_E_ICC_AUTH_BLOCKED),
    RESULT(PP_E_ICC_DATA_INVALIDATED),
    RESULT(PP_E_ICC_CONDITIONS),
    RESULT(PP_E_ICC_NOT_SUPPORTED),
    RESULT(PP_E_ICC_WRONG_PARAMS),
    RESULT(PP_E_ICC_RECORD_NOT_FOUND),
    RESULT(PP_E_ICC_DATA_MISSING),
    RESULT(PP_E_ICC_FILE_INVALIDATED),
    RESULT(PP_E_PARAM_LENGTH),
    RESULT(PP_E_PARAM_FORMAT),
    RESULT(PP_E_VCB_NOT_LOADED),
    RESULT(PP_E_VCB_NO_FUNCTION),
};

static const char *result_name(int16_t code) {
    size_t i;
    for (i = 0; i < sizeof result_names / sizeof result_names[0]; ++i) {
        if (result_names[i].code == code) return result_names[i].name;
    }
    return "unknown result";
}

/* Prints "what: NAME (number)" and passes the result on. */
static int16_t report(const char *what, int16_t result) {
    printf("%-22s %s (%d)\n", what, result_name(result), result);
    fflush(stdout);
    return result;
}

/* ------------------------------------------------------- the host's cancel */

/* Ctrl-C (or the till's cancel button) asks the library to give up the
 * current wait: the waiting call then returns PP_E_CANCELLED. */
static volatile sig_atomic_t cancel_requested = 0;

static void on_signal(int signo) {
    (void)signo;
    cancel_requested = 1;
}

static int16_t PP_API abort_wait(void) {
    return cancel_requested ? 1 : 0;
}

/* ----------------------------------------------------------------- steps */

/* Third digit of the service code 0, 3, 5, 6 or 7: the card asks for a PIN.
 * Track 2 is "PAN=YYMM" followed by the service code. */
static int stripe_wants_pin(const char *track2) {
    const char *sep = strchr(track2, '=');
    char digit;
    if (sep == NULL || strlen(sep) < 8) return 0;
    digit = sep[7];
    return digit == '0' || digit == '3' || digit == '5' || digit == '6' || digit == '7';
}

static int16_t enter_pin(const char *pan, int16_t timeout) {
    /* The working key the till received from its acquirer, passed to the
     * PIN-pad unchanged; a fixed one here. The PIN block comes back
     * enciphered under it and goes on to the acquirer. */
    static const uint8_t working_key[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                                            0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    uint8_t pin_block[16];
    PPPinRequest pin;
    int16_t r;

    memset(&pin, 0, sizeof pin);
    pin.wVersion = PP_PIN_REQUEST_VERSION;
    pin.iTimeout = timeout;
    pin.pszPrompt = "SENHA:";
    pin.pfnAbort = abort_wait;
    pin.pszPan = pan;
    pin.wKeyIndex = 1;
    pin.pbKeyData = working_key;
    pin.pbPinBlock = pin_block;
    r = report("PP_iGetPIN", PP_iGetPIN(&pin));
    if (r == PP_OK) printf("  PIN block           %d enciphered bytes for the acquirer\n", 16);
    return r;
}

static void print_amount(const char *label, uint32_t cents) {
    printf("  %-19s %lu.%02lu\n", label, (unsigned long)(cents / 100),
           (unsigned long)(cents % 100));
}

static int16_t purse_sale(uint32_t amount, int16_t timeout) {
    uint8_t record[100];
    char datetime[15];
    uint32_t balance = 0;
    PPDebitRequest debit;
    time_t now = time(NULL);
    int16_t r;

    r = report("PP_iVCGetBalance", PP_iVCGetBalance(&balance));
    if (r != PP_OK) return r;
    print_amount("balance", balance);

    strftime(datetime, sizeof datetime, "%Y%m%d%H%M%S", localtime(&now));
    memset(&debit, 0, sizeof debit);
    debit.wSize = PP_DEBIT_REQUEST_SIZE;
    debit.iTimeout = timeout;
    debit.pfnAbort = abort_wait;
    debit.ulAmount = amount;
    debit.wTerminal = 1;
    debit.pszDate = datetime;
    debit.pbRecord = record;
    print_amount("amount", amount);
    r = report("PP_iVCDebit", PP_iVCDebit(&debit));
    if (r > 0) {
        printf("  the cardholder pressed key %d instead of ENTER\n", r);
    } else if (r == PP_OK) {
        printf("  debit record        %s signature, completion %d\n",
               debit.wSignature ? "with" : "without", debit.wCompletion);
    }
    return r;
}

/* ------------------------------------------------------------------ sale */

/* The card number as a receipt shows it: the first six and the last four
 * digits. Card data stay out of the till's output and logs. */
/* Data objects as BER-TLV, one per line: tag and value in hexadecimal. */
static void print_tlv(const char *label, const uint8_t *data, int16_t len) {
    int16_t i = 0, n, k;
    printf("  %s\n", label);
    while (i < len) {
        printf("    %02X", data[i]);
        if ((data[i++] & 0x1F) == 0x1F) {
            while (i < len && (data[i] & 0x80)) printf("%02X", data[i++]);
            if (i < len) printf("%02X", data[i++]);
        }
        if (i >= len) break;
        n = data[i++];
        if (n == 0x81 && i < len) n = data[i++];
        printf(" ");
        for (k = 0; k < n && i < len; ++k) printf("%02X", data[i++]);
        printf("\n");
    }
}

/* The online part of a chip payment: what goes to the issuer, and the
 * issuer's answer back to the card. A real host sends the authorisation
 * data to its acquirer here and passes on the response code and the
 * issuer's chip data (tags 91, 71, 72) it gets back. */
static int16_t chip_payment(void) {
    static const uint8_t final_tags[] = {0x9F, 0x27, 0x9F, 0x26, 0x8A, 0x95, 0x9B, 0x9F, 0x5B};
    uint8_t data[1024];
    int16_t len = (int16_t)sizeof data;
    int16_t r = report("PP_iEmvGetData", PP_iEmvGetData(NULL, 0, data, &len));
    if (r == PP_OK) print_tlv("authorisation data", data, len);
    r = report("PP_iEmvComplete", PP_iEmvComplete(1, "00", NULL, 0));
    len = (int16_t)sizeof data;
    if (report("PP_iEmvGetData", PP_iEmvGetData(final_tags, sizeof final_tags, data, &len)) ==
        PP_OK) {
        print_tlv("final cryptogram", data, len);
    }
    /* Any result but PP_OK: the card did not approve; an approved
     * authorisation would be reversed. */
    return r;
}

static const char *masked(const char *pan) {
    static char out[20];
    size_t n = strlen(pan), i;
    if (n >= sizeof out) n = sizeof out - 1;
    for (i = 0; i < n; ++i) out[i] = (i < 6 || i + 4 >= n) ? pan[i] : '*';
    out[n] = '\0';
    return out;
}

static const char *card_kind(int16_t type) {
    switch (type) {
        case 1:
            return "magnetic stripe";
        case 2:
            return "purse card application";
        case 3:
            return "EMV chip";
        case 4:
            return "purse";
        default:
            return "other";
    }
}

static int16_t take_card(int16_t timeout, uint32_t amount) {
    char track1[81], track2[41], pan[20], name[31], discretionary[61];
    char date[9];
    time_t now = time(NULL);
    PPCardRequest card;
    int16_t r;

    strftime(date, sizeof date, "%Y%m%d", localtime(&now));
    memset(&card, 0, sizeof card);
    card.wVersion = PP_CARD_REQUEST_VERSION;
    card.iTimeout = timeout;
    card.pfnAbort = abort_wait;
    card.iAppType = 0; /* any card: credit, debit or purse */
    card.pszDate = date;
    card.pszTrack1 = track1;
    card.pszTrack2 = track2;
    card.pszPan = pan;
    card.pszName = name;
    card.pszTrack1Disc = discretionary;
    /* Goods and services in reais (986, two decimals), the clock's time. */
    report("PP_iEmvSetTransaction", PP_iEmvSetTransaction(0x00, amount, 0, 986, 2, NULL));
    r = report("PP_iGetCard", PP_iGetCard(&card));
    if (r != PP_OK) return r;

    printf("  card type           %d (%s)\n", card.iCardType, card_kind(card.iCardType));
    printf("  PAN                 %s\n", masked(pan));
    printf("  cardholder          %s\n", name);
    printf("  track 2             %u characters\n", (unsigned)strlen(track2));
    printf("  application code    %04X, verification flags %04X\n", (unsigned)card.wAppCode,
           (unsigned)card.wVerifyFlags);

    if (card.iCardType == 1) {
        if (stripe_wants_pin(track2)) r = enter_pin(pan, timeout);
        /* No card in the reader: the message alone, for two seconds. */
        report("PP_iRemoveCard", PP_iRemoveCard("\r\r   OBRIGADO", 2));
        return r;
    }
    if (card.iCardType == 4) {
        r = purse_sale(amount, timeout);
    } else {
        /* The card's verification rules may ask for a PIN verified online. */
        if (card.wVerifyFlags & 0x0004) r = enter_pin(pan, timeout);
        if (r == PP_OK && card.iCardType == 3) r = chip_payment();
    }
    /* A chip card stays in the reader: the library powers it off and
     * alternates the message with its own request until it is taken out. */
    report("PP_iRemoveCard", PP_iRemoveCard("\r\r   OBRIGADO", 2));
    return r;
}

int main(int argc, char **argv) {
    int16_t timeout = 60;
    uint32_t amount = 1000;
    int16_t r;
    int i;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc) {
            timeout = (int16_t)atoi(argv[++i]);
        } else if (strcmp(argv[i], "--amount") == 0 && i + 1 < argc) {
            amount = (uint32_t)strtoul(argv[++i], NULL, 10);
        } else {
            fprintf(stderr, "usage: %s [--timeout SECONDS] [--amount CENTS]\n", argv[0]);
            return 2;
        }
    }
    setvbuf(stdout, NULL, _IOLBF, 0); /* each line as it is printed */
    signal(SIGINT, on_signal);

    r = report("PP_iOpen", PP_iOpen());
    if (r != PP_OK) return 1;
    printf("  identification      %s\n", PP_pszIdentification());

    r = take_card(timeout, amount);

    report("PP_iClose", PP_iClose());
    printf("sale                   %s\n", r == PP_OK ? "done" : "not done");
    return r == PP_OK ? 0 : 1;
}
