/* The smallest host: built in plain C against the installed header and
 * library, it registers a report function, prints the build text of cmdcode
 * 99 and gives the text back. */
#include <stdio.h>
#include <tavok/tavok.h>

static int report(int kind, const char* text) {
  printf("report %d %s\n", kind, text);
  return 0;
}

int main(void) {
  HostCallback callback = report;
  setCallback(callback);
  char* text = call(99, "");
  if (text == NULL) return 1;
  printf("%s\n", text);
  freeBuffer(text);
  setCallback(NULL);
  return 0;
}
