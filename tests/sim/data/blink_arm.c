// A small program for a Zobrin 3.2: a vector table whose reset vector is not erased flash, and
// a loop that toggles a pin. Enough to be "a program" to the virtual board host.
#include <stdint.h>

extern uint32_t _estack;
void reset_handler(void);

__attribute__((section(".vectors"), used)) const void* const vectors[4] = {
    &_estack, (const void*)reset_handler, (const void*)reset_handler, (const void*)reset_handler};

volatile uint32_t counter;
const char banner[300] = "Zobrin blink for the virtual board host";

void reset_handler(void) {
  volatile uint32_t* const gpio = (volatile uint32_t*)0x400FF000;
  for (;;) {
    *gpio ^= 1u << 5;
    for (counter = 0; counter < 100000; ++counter) {
    }
    if (banner[counter & 0xFF] == 0) ++counter;
  }
}
