// Provisional: replaced by the real implementation.
// tessctl: the program on the host's own hardware.
#include "front/front.h"
#include "platform/console.h"

int main(int, char**) {
  return 255;
}
