#include "service/StartSignal.h"

StartSignal& doorServiceStartSignal() {
  static StartSignal signal;
  return signal;
}
