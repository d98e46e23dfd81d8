/*
 * example-host: a whole host of libtavok in plain C, built against the
 * installed tree alone:
 *
 *   cc -std=c99 example-host.c $(pkg-config --cflags --libs tavok) \
 *      -Wl,-rpath,/srv/tavok -o example-host
 *
 * The program loads libtavok.so.1 from its rpath; the folder it is found in
 * is the service's site (config.ini there; data/, log/ and the list files
 * there). It starts the door service (cmdcode 0), prints every report for
 * SECONDS seconds (default 10), asks the controller at ADDRESS (default
 * 127.0.0.2, its administration port 65534) for its clock (cmdcode 15),
 * stops the service (cmdcode 1) and ends: status 0 when the start and the
 * stop succeeded.
 *
 *   usage: example-host [SECONDS [ADDRESS]]
 */
#define _POSIX_C_SOURCE 200809L
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tavok/tavok.h>
#include <time.h>

/* Reports come from the library's threads, several at once; the text is
 * GBK and valid only during the call. Records (kinds 1 to 3) answered with
 * 0 are acknowledged and stored by the service. */
static int report(int kind, const char* text) {
  printf("report %d %s\n", kind, text);
  fflush(stdout);
  return 0;
}

/* Runs one command, prints its result and gives the text back; non-zero
 * when the command was carried out (state OK). */
static int run(int cmdcode, const char* params) {
  char* result = call(cmdcode, params);
  int done;
  if (result == NULL) return 0;
  printf("cmdcode %d: %s\n", cmdcode, result);
  fflush(stdout);
  done = strncmp(result, "OK-", 3) == 0;
  freeBuffer(result);
  return done;
}

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? atoi(argv[1]) : 10;
  const char* address = argc > 2 ? argv[2] : "127.0.0.2";
  char params[128];
  struct timespec second = {1, 0};
  int i;
  int stopped;

  printf("tavok %s\n", TAVOK_VERSION);
  setCallback(report);
  if (!run(0, "")) {
    setCallback(NULL);
    return 1;
  }
  for (i = 0; i < seconds; ++i) nanosleep(&second, NULL);

  /* An administration command: device number 1 at the controller's
   * address, waiting at most 1 s for its answer. */
  run(91, "1000");
  snprintf(params, sizeof params, "1|%s", address);
  run(15, params);

  stopped = run(1, "");
  setCallback(NULL);
  return stopped ? 0 : 1;
}
