// Provisional: replaced by the real implementation.
#include "link/link.h"
namespace tess {
uint32_t MsClock() { return 0; }
MsDeadline::MsDeadline(int32_t ms) : startTicks_(0), limitMs_(ms) {}
bool MsDeadline::Passed() { return true; }
int16_t SendByte(int16_t, uint8_t) { return 0; }
int16_t ReceiveByte(int16_t, uint8_t*) { return 0; }
int16_t Transact(int16_t, int16_t, const uint8_t*, int16_t, uint8_t*) { return 0; }
uint8_t ReadLinkStatus(int16_t) { return 0; }
void DelayMs(int16_t) {}
int16_t ResetLink(int16_t) { return 0; }
int16_t CardSendByte(int16_t, uint8_t) { return 0; }
int16_t CardReceiveByte(int16_t, uint8_t*) { return 0; }
int16_t CardResetLink(int16_t) { return 0; }
}  // namespace tess
