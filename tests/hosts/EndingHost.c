/* A host that ends the way it is told, to see what the end of a process does
 * to a running service. It loads the library given as its first argument
 * with dlopen, starts the service (cmdcode 0) and prints the result, then
 * waits for the end of its standard input and ends by the second argument:
 *   return    return from main, the service still running
 *   exit      exit(0) from main, the service still running
 *   elsewhere exit(0) from a thread of its own while main waits for it
 *   dlclose   dlclose the library, then return from main
 *   stop      cmdcode 1 (its result printed), then return from main
 *   fault     raise SIGSEGV on the main thread, the service still running
 * Exit status 0 when it got so far; 2 when the library could not be used. */
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tavok/tavok.h>

typedef char* (*CallFn)(int, const char*);
typedef void (*FreeFn)(char*);
typedef void (*SetCallbackFn)(HostCallback);

static int report(int kind, const char* text) {
  (void)kind;
  (void)text;
  return 0;
}

static void* exitHere(void* unused) {
  (void)unused;
  exit(0);
}

static void runCommand(CallFn callFn, FreeFn freeFn, int cmdcode) {
  char* result = callFn(cmdcode, "");
  printf("cmdcode %d: %s\n", cmdcode, result ? result : "(none)");
  fflush(stdout);
  freeFn(result);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    printf("dlopen: %s\n", dlerror());
    return 2;
  }
  CallFn callFn = (CallFn)dlsym(library, "call");
  FreeFn freeFn = (FreeFn)dlsym(library, "freeBuffer");
  SetCallbackFn setCallbackFn = (SetCallbackFn)dlsym(library, "setCallback");
  if (callFn == NULL || freeFn == NULL || setCallbackFn == NULL) return 2;
  setCallbackFn(report);
  runCommand(callFn, freeFn, 0);

  while (getchar() != EOF) {
  }
  const char* how = argv[2];
  if (strcmp(how, "exit") == 0) exit(0);
  if (strcmp(how, "elsewhere") == 0) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, exitHere, NULL) == 0) pthread_join(thread, NULL);
    return 3;
  }
  if (strcmp(how, "dlclose") == 0) {
    dlclose(library);
    /* glibc keeps a library loaded while threads hold thread_local objects
     * of it, as a running service's threads do. */
    printf("loaded after dlclose: %s\n", dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD) ? "yes" : "no");
    fflush(stdout);
  }
  if (strcmp(how, "stop") == 0) runCommand(callFn, freeFn, 1);
  if (strcmp(how, "fault") == 0) raise(SIGSEGV);
  return 0;
}
