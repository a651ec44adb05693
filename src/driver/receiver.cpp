// The handle table and the per-handle records: opening a receiver on a given
// port or by searching every port, closing it, the information block and the
// getters.
#include <cstring>
#include <new>

#include "driver/driver.h"
#include "driver/internal.h"

namespace tess {

namespace {
// Entry 0 exists and is never used: handle 0 stands for no receiver.
Receiver* g_receiverTable[kMaxHandles + 1] = {};

// The program-wide table that ReceiverInfo::modeList points to.
const int16_t kModeList[kModeListLength] = {0, 1, 2, 3, 4, 5, 6, 7};
}  // namespace

const int16_t* FarToModeList(uint32_t farPointer) {
  return farPointer == kModeListFarPtr ? kModeList : nullptr;
}

void ResetReceiverTable() {
  for (Receiver*& entry : g_receiverTable) {
    delete entry;
    entry = nullptr;
  }
}

int16_t LookupHandle(int16_t handle, Receiver** out) {
  if (handle < 1 || handle > kMaxHandles) return 0;
  Receiver* entry = g_receiverTable[handle];
  if (out != nullptr) *out = entry;
  return entry != nullptr ? 1 : 0;
}

Receiver* RecordOf(int16_t handle) {
  if (handle < 1 || handle > kMaxHandles) return nullptr;
  return g_receiverTable[handle];
}

int16_t InsertReceiverRecord(Receiver* record) {
  for (int16_t h = 1; h <= kMaxHandles; ++h) {
    if (g_receiverTable[h] == nullptr) {
      g_receiverTable[h] = record;
      return h;
    }
  }
  delete record;
  return 0;
}

// Provisional until the opening and closing logic lands.
int16_t OpenReceiver(uint32_t) { return 0; }
int16_t CloseReceiver(int16_t) { return 0; }
int16_t GetReceiverInfo(int16_t, ReceiverInfo*) { return -1; }
int16_t GetSignalStrength(int16_t) { return 0; }
int32_t GetFrequency(int16_t) { return -1; }
int16_t GetMode(int16_t) { return -1; }
int16_t GetVolume(int16_t) { return -1; }
int16_t GetAtten(int16_t) { return 0; }
int16_t GetMute(int16_t) { return 0; }
int16_t GetPower(int16_t) { return 0; }
int16_t GetBfo(int16_t) { return 0; }
int16_t GetIfShift(int16_t) { return 0; }
int16_t GetAgc(int16_t) { return 0; }
int16_t GetIfGain(int16_t) { return -1; }

}  // namespace tess
