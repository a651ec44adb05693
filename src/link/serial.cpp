// Provisional: replaced by the real implementation.
#include "link/link.h"
namespace tess {
SerialState g_serialState;
void ResetSerialState() { g_serialState = SerialState{}; }
int16_t SerialOpen(int16_t) { return 0; }
void SerialClose(int16_t) {}
void SerialSetBaud(int16_t, uint32_t) {}
int16_t SerialSend(int16_t, uint8_t) { return 0; }
int16_t SerialReceive(int16_t, uint8_t*) { return 0; }
void SerialIsr() {}
int16_t SerialSendByte(int16_t, uint8_t) { return 0; }
int16_t SerialReceiveByte(int16_t, uint8_t*) { return 0; }
int16_t SerialResetLink(int16_t) { return 0; }
}  // namespace tess
