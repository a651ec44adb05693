// The handle table: entry 0 exists and is never used, since handle 0 stands
// for no receiver.
#include <new>

#include "record/receiver.h"

namespace tess {

namespace {
Receiver* g_receiverTable[kMaxHandles + 1] = {};
}  // namespace

void ResetReceiverTable() {
  for (Receiver*& entry : g_receiverTable) {
    delete entry;
    entry = nullptr;
  }
}

void SwapReceiverTable(HandleTable& other) {
  for (int h = 0; h <= kMaxHandles; ++h) {
    Receiver* entry = g_receiverTable[h];
    g_receiverTable[h] = other.entries[h];
    other.entries[h] = entry;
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

int16_t CreateRecord() {
  for (int16_t h = 1; h <= kMaxHandles; ++h) {
    if (g_receiverTable[h] != nullptr) continue;
    Receiver* r = new (std::nothrow) Receiver{};
    if (r == nullptr) return 0;
    g_receiverTable[h] = r;
    return h;
  }
  return 0;
}

void DestroyRecord(int16_t handle) {
  if (handle < 1 || handle > kMaxHandles) return;
  delete g_receiverTable[handle];
  g_receiverTable[handle] = nullptr;
}

}  // namespace tess
