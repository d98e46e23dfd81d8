/*
 * tavok.h: what libtavok.so offers a host application. Valid C and C++;
 * build a host with `pkg-config --cflags --libs tavok`, or load the library
 * with dlopen and look the names up with dlsym.
 *
 * Every text that crosses this interface is NUL-terminated. Parameters and
 * report texts are GBK; result texts are English.
 */
#ifndef TAVOK_TAVOK_H_
#define TAVOK_TAVOK_H_

#if defined(__GNUC__)
#define TAVOK_API __attribute__((visibility("default")))
#else
#define TAVOK_API
#endif

#ifdef __cplusplus
#define TAVOK_NOEXCEPT noexcept
extern "C" {
#else
#define TAVOK_NOEXCEPT
#endif

/*
 * Report kinds, the first argument of a HostCallback. Each report text is
 * "|"-separated fields whose last one is the sender's address ("ip:port").
 */
enum TavokReportKind {
  CBC_LOG_2ND = 1,                  /* identity-document record */
  CBC_LOG_CARD = 2,                 /* card or bar-code record */
  CBC_LOG_EVENT = 3,                /* event record */
  CBC_FIND_DEV = 9,                 /* one device-search answer (after cmdcode 82) */
  SYNC_MSG_SIGNAL_CHANGE = 11,      /* signal change: the controller's payload text */
  SYNC_MSG_CONNECTION_CHECK = 12,   /* connection check: the controller's payload text */
  SYNC_MSG_DEVICE_APPLICATION = 13, /* device application message: the payload text */
  SYNC_MSG_CARD_SWIPE = 14          /* card-swipe text message, parsed into record fields */
};

/*
 * The host's report function. The text belongs to the library and is valid only during the call;
 * calls may come from several library threads at once. For records (kinds 1 to 3) a non-zero
 * return means the host has taken the record and the service neither acknowledges nor stores it,
 * unless [options] force-callback-return0 (the default) makes every return count as 0.
 */
typedef int (*HostCallback)(int kind, const char* text);

/*
 * Result texts of call: "<state>-<acknowledgement>-<text>", then "-<data>" when the command
 * returns data. State OK means the command was carried out, FAILED that it was not.
 * Acknowledgement NONE: no controller exchange; ACKOK: the controller answered; ACKFAILED: it
 * answered with a failure or without data; ACKTIMEOUT: no answer within the reply time-out.
 *   "OK-NONE-Success"                              done, no controller exchange
 *   "OK-NONE-Success-<data>"                       done, with data (cmdcodes 81, 84)
 *   "OK-ACKOK-Success"                             the controller acknowledged
 *   "OK-ACKOK-Success-<data>"                      acknowledged, with data (cmdcodes 15, 17)
 *   "OK-ACKOK-Failure"                             the controller answered no (cmdcodes 18, 25)
 *   "OK-ACKFAILED-Device error"                    the controller answered with a failure status
 *   "OK-ACKFAILED-No data"                         the controller answered without data
 *   "OK-ACKTIMEOUT-Request timed out"              no answer within the reply time-out
 *   "FAILED-NONE-Bad device address"               the address field is empty or 0.0.0.0
 *   "FAILED-NONE-Bad parameter"                    a field's value is not acceptable
 *   "FAILED-NONE-Socket error"                     the socket library did not start (cmdcode 0)
 *   "FAILED-NONE-Bind socket error"                the administration socket did not open
 *   "FAILED-NONE-Port already in use"              the door service failed to start (cmdcode 0)
 *   "FAILED-NONE-Failed to load ic library"        the IC-card reader library is missing
 *   "FAILED-NONE-Failed to open device"            the IC-card reader did not open
 *   "FAILED-NONE-Failed to find card"              no card on the IC-card reader
 *   "FAILED-NONE-Failed to read/write card(<why>)" writing the card failed, and why
 *   "FAILED-NONE-Unknown cmdcode"                  no command has this number
 *   "FAILED-NONE-Internal error"                   the library failed inside; nothing was done
 *   "FAILED-INVALID PARAMETERS"                    fewer "|"-separated fields than needed
 * cmdcode 99 alone answers in another form, the build text "<build>,<Mmm dd yyyy>,<hh:mm:ss>".
 */

/* Runs command cmdcode with its "|"-separated params (null counts as "") on the calling thread and
 * returns a new result text that the caller releases with freeBuffer exactly once. */
TAVOK_API char* call(int cmdcode, const char* params) TAVOK_NOEXCEPT;
/* call under the stdcall name; on x86-64 the same function. */
TAVOK_API char* call_stdcall(int cmdcode, const char* params) TAVOK_NOEXCEPT;
/* call under the fastcall name; on x86-64 the same function. */
TAVOK_API char* call_fastcall(int cmdcode, const char* params) TAVOK_NOEXCEPT;

/* Releases a text returned by any call form; null does nothing. */
TAVOK_API void freeBuffer(char* text) TAVOK_NOEXCEPT;
/* freeBuffer under the stdcall name. */
TAVOK_API void freeBuffer_stdcall(char* text) TAVOK_NOEXCEPT;
/* freeBuffer under the fastcall name. */
TAVOK_API void freeBuffer_fastcall(char* text) TAVOK_NOEXCEPT;

/* Puts fn in the first of three report slots (null empties it); every filled slot gets every
 * report, in the order setCallback, setCallback_stdcall, setCallback_fastcall. */
TAVOK_API void setCallback(HostCallback fn) TAVOK_NOEXCEPT;
/* Puts fn in the second report slot, leaving the other two as they are. */
TAVOK_API void setCallback_stdcall(HostCallback fn) TAVOK_NOEXCEPT;
/* Puts fn in the third report slot, leaving the other two as they are. */
TAVOK_API void setCallback_fastcall(HostCallback fn) TAVOK_NOEXCEPT;

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVOK_TAVOK_H_ */
