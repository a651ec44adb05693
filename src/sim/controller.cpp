// Provisional: replaced by the real implementation.
#include "sim/controller.h"
#include "sim/byte_log.h"
namespace tess::sim {
Controller::Controller(pc::Machine& machine, ByteLog& log, const SimOptions&) : machine_(machine), log_(log) {}
Controller::~Controller() = default;
void Controller::Receive(uint8_t byte) { log_.ToController(byte); }
uint8_t Controller::TakeReply() { uint8_t b = replies_.front(); replies_.pop_front(); log_.FromController(b); return b; }
void Controller::SetReset(bool) {}
bool Controller::StatusBit2() const { return false; }
void Controller::Queue(uint8_t byte) { replies_.push_back(byte); if (replyListener_) replyListener_(); }
}  // namespace tess::sim
