/*
 * tavok.h: what libtavok.so offers a host application. Valid C and C++;
 * build a host with `pkg-config --cflags --libs tavok`, or load the library
 * with dlopen and look the names up with dlsym.
 *
 * Every text that crosses this interface is NUL-terminated. Parameters and
 * report texts are GBK; result texts are English. Below: the report kinds and
 * their texts field by field, the result texts, and every command with its
 * fields, its result data and an example. share/tavok/examples/example-host.c
 * is a whole host.
 */
#ifndef TAVOK_TAVOK_H_
#define TAVOK_TAVOK_H_

/*
 * The interface's version, also the version of tavok.pc and of the library's file name
 * (libtavok.so.MAJOR.MINOR; its SONAME libtavok.so.MAJOR). A new major version is a change a
 * host must be rebuilt for. The build of the library is cmdcode 99's answer.
 */
#define TAVOK_VERSION_MAJOR 1
#define TAVOK_VERSION_MINOR 0
#define TAVOK_VERSION "1.0"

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

/* clang-format off */
/*
 * Report texts, field by field ("|" between fields; the last field is always the sender,
 * "ip:port"). Inside a field every "|", CR and LF that came from a controller or a card is a
 * blank. Record flag: the controller's 32-bit record number, ten digits. Texts are GBK.
 *
 * CBC_LOG_EVENT (3) and CBC_LOG_CARD (2), 12 fields:
 *   record flag | card number | field 1 | device id | result code | log time | reader | door |
 *   direction | hexadecimal card | the record's own flag | sender
 *   e.g. "0000000001|12345678||SIM-1|0|2027-01-04 06:34:36|1|1|1||1|127.0.0.2:40651"
 *   Result code "0": the controller let the card pass and opened the door itself. Direction
 *   1 entry, 2 exit. Return 0 to let the service acknowledge and store the record.
 * CBC_LOG_2ND (1), identity-document record, 21 fields:
 *   record flag | name | gender | nation | birthday | ID number | address | authority |
 *   valid from | valid until | (empty) | field 1 | device id | result code | log time | reader |
 *   door | direction | hexadecimal card | the record's own flag | sender
 * SYNC_MSG_CARD_SWIPE (14), card-swipe text message, 23 fields:
 *   0000000000 | name | gender | nation | birthday | card number | address | authority |
 *   valid from | valid until | extra | field 1 | device id | result code | log time | reader |
 *   door | direction | message type | message subtype | hexadecimal card |
 *   the record's own flag | sender
 *   e.g. "0000000000|张三||||12345678|||||||SIM-1|1|2027-01-04 06:33:25|1|1|1||||1|127.0.0.2:56924"
 *   Name and the other person fields come from the white list's entry of the card.
 * SYNC_MSG_SIGNAL_CHANGE (11), SYNC_MSG_CONNECTION_CHECK (12), SYNC_MSG_DEVICE_APPLICATION (13):
 *   the controller's own text (at most 500 bytes, its own "|" kept) | sender
 *   e.g. 12: "1|||||SIM-1|127.0.0.3:38035"
 * CBC_FIND_DEV (9), one answer to a device search (cmdcode 82), 8 fields:
 *   device name | device number | ip:port | serial | number 1 | number 2 | number 3 | sender
 */
/* clang-format on */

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

/* clang-format off */
/*
 * Commands: call(cmdcode, params), params being "|"-separated fields [0], [1], ... (an empty
 * field counts; extra fields are ignored; fewer than the least number in brackets answers
 * "FAILED-INVALID PARAMETERS"). Every controller command takes [0] the controller's device
 * number and [1] its address "ip" or "ip:port" (without a port: the administration port
 * 65534), waits for the controller's answer at most the reply time-out (cmdcode 91, 5000 ms at
 * first) and answers "OK-ACKOK-Success" when acknowledged, "OK-ACKTIMEOUT-Request timed out"
 * without an answer, "FAILED-NONE-Bad device address" for an address that does not parse.
 * Dates are "YYYY-MM-DD hh:mm:ss". A card field is a decimal card number, "facility,number"
 * (comma at index 3), an 18-character ID number, a 20-digit number, or up to 8 raw characters.
 *
 *  0  start the door service and the administration channel; no fields.
 *     "OK-NONE-Success", "FAILED-NONE-Port already in use", "FAILED-NONE-Bind socket error".
 *     e.g. call(0, "")
 *  1  stop them; no fields. "OK-NONE-Success" once what was acknowledged is stored or spooled.
 *     e.g. call(1, "")
 * 11  set a right [10]: [2] unused, [3] card, [4] valid from, [5] valid until, [6] reader,
 *     [7] remaining passes, [8] time zone, [9] type; optional [10] card key, [11] anti-passback
 *     (0/1).
 *     e.g. call(11, "1|192.168.1.20|0|12345678|2024-01-01 00:00:00|2030-12-31 23:59:59|1|65535|0|0")
 * 12  delete a card's right [3]: [2] card.          e.g. call(12, "1|192.168.1.20|12345678")
 * 13  clear all rights [2].                         e.g. call(13, "1|192.168.1.20")
 * 14  open a door [4]: [2] door, [3] open time (ms). e.g. call(14, "1|192.168.1.20|1|3000")
 * 15  read the clock [2]. "OK-ACKOK-Success-YYYY-MM-DD hh:mm:ss"; "OK-ACKFAILED-No data".
 *     e.g. call(15, "1|192.168.1.20") -> "OK-ACKOK-Success-2024-05-06 07:08:09"
 * 16  set the clock to this computer's time [2]. "OK-ACKFAILED-Device error" when refused.
 *     e.g. call(16, "1|192.168.1.20")
 * 17  read a card's right [3]: [2] card. "OK-ACKOK-Success-<rights line>", the line (GBK)
 *     "【序号=N;卡号=card;生效时间=from;失效时间=until;时段=tz;读头=r;次数余额=n;位置=zone;类型=t;
 *     反潜回=0|1;包裹=0|1;欠费=0|1;用户标志1=0|1;用户标志2=0|1;用户标志3=0|1;】";
 *     "OK-ACKFAILED-No data" when the card has none.  e.g. call(17, "1|192.168.1.20|12345678")
 * 18  ask whether a card has a right [3]: [2] card. "OK-ACKOK-Success" yes, "OK-ACKOK-Failure" no.
 *     e.g. call(18, "1|192.168.1.20|12345678")
 * 19  clear the controller's logs [2].              e.g. call(19, "1|192.168.1.20")
 * 21  controller command 0x52 [5]: [2], [3], [4] bytes, sent as [3], [2], [4].
 *     e.g. call(21, "1|192.168.1.20|0|1|0")
 * 22  restart the controller [2].                   e.g. call(22, "1|192.168.1.20")
 * 23  text on the display screen [7]: [2]-[5] option bytes, [6] text (500 bytes at most).
 *     e.g. call(23, "1|192.168.1.20|0|0|0|0|欢迎")
 * 24  text on the LED panel [5]: [2] option byte, [3] text (500 bytes), [4] option byte.
 *     e.g. call(24, "1|192.168.1.20|0|欢迎|0")
 * 25  speak a text [4]: [2] number, [3] text (100 bytes). "OK-ACKOK-Failure" when refused.
 *     e.g. call(25, "1|192.168.1.20|0|请通行")
 * 31  open the desktop IC-card reader [1]: [0] serial port, 0 searches COM1 to COM15.
 *     "FAILED-NONE-Failed to load ic library", "FAILED-NONE-Failed to open device".
 *     e.g. call(31, "0")
 * 32  close it; no fields. Always "OK-NONE-Success".   e.g. call(32, "")
 * 33  write an elevator card on that reader [12]: [0]-[2] unused, [3] card, [4] valid from,
 *     [5] valid until, [6]-[9] option values, [10] flag (0/1), [11] floors
 *     "unit:floor#floor;unit:floor" ([card] sector-key must be set).
 *     "FAILED-NONE-Bad parameter", "FAILED-NONE-Failed to find card",
 *     "FAILED-NONE-Failed to read/write card(<why>)".
 *     e.g. call(33, "0|0|0|12345678|2024-01-01 00:00:00|2030-12-31 23:59:59|0|0|0|0|0|1:3#5;2:1")
 * 34  write an elevator card that grants nothing; no fields. Results as 33.  e.g. call(34, "")
 * 81  list the controllers the service knows; no fields.
 *     "OK-NONE-Success-<id>,<short id>,<ip>;..." (ids empty until the controller said them;
 *     "OK-NONE-Success" when none).  e.g. call(81, "") -> "OK-NONE-Success-SIM-1,1,127.0.0.3;"
 * 82  search for controllers [2]: [0] destination address (255.255.255.255: broadcast),
 *     [1] port. "OK-ACKOK-Success" at once; each answer comes as a CBC_FIND_DEV report.
 *     e.g. call(82, "192.168.1.255|65535")
 * 83  send a text command [3]: [2] text (500 bytes). e.g. call(83, "1|192.168.1.20|.gettime.1")
 * 84  convert a card number [2]: [0] text, [1] mode: 8 the first 8 bytes as two 10-digit
 *     numbers, 18 an ID number with its check character recomputed, 20 two 10-digit numbers
 *     from the text's MD5. "OK-NONE-Success-<number>"; another mode "FAILED-NONE-Bad parameter".
 *     e.g. call(84, "110101199001011234|18") -> "OK-NONE-Success-110101199001011237"
 * 91  set the reply time-out [1]: [0] milliseconds, at least 1 (else 5000 and
 *     "FAILED-NONE-Bad parameter").                  e.g. call(91, "1500")
 * 99  the build text "<build>,<Mmm dd yyyy>,<hh:mm:ss>"; no fields.
 *     e.g. call(99, "") -> "2065,Jan  4 2027,06:14:17"
 */
/* clang-format on */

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
