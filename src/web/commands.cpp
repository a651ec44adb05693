#include "web/commands.h"

#include <cstdint>
#include <memory>

#include "web/receiver_view.h"

namespace tess::web {

void Commands::Carry(Clients::Id id, const Request& request) {
  // A page gets a few commands in flight at once, not a queue without end
  // in front of everybody else's.
  if (!clients_.Has(id)) return;
  if (!clients_.TakeInFlight(id)) {
    clients_.Send(id, ErrorMessage(&request, "too many requests in flight"));
    return;
  }
  auto status = std::make_shared<session::Status>(session::Status::kOk);
  turns_.InTurn([request, status](session::Session& s) { *status = Apply(s, request); },
                [this, id, request, status] {
                  if (!clients_.DoneInFlight(id)) return;  // gone meanwhile: nothing to tell it
                  const bool ok = *status == session::Status::kOk;
                  clients_.Send(id, ReplyMessage(request, ok, RefusalWords(*status), state_()));
                });
}

session::Status Commands::Apply(session::Session& session, const Request& r) {
  auto in16 = [](int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
  switch (r.op) {
    case Op::kTune:
      return session.SetFrequency(r.hz);
    case Op::kMode:
      return session.SetMode(r.mode);
    case Op::kVolume:
      return in16(r.value) ? session.SetVolume(static_cast<int16_t>(r.value)) : session::Status::kBadArgument;
    case Op::kMute:
      return session.SetMute(r.on);
    case Op::kAtten:
      return session.SetAtten(r.on);
    case Op::kPower:
      return session.SetPower(r.on);
    case Op::kBfo:
      return in16(r.value) ? session.SetBfo(static_cast<int16_t>(r.value)) : session::Status::kBadArgument;
    case Op::kIfShift:
      return in16(r.value) ? session.SetIfShift(static_cast<int16_t>(r.value)) : session::Status::kBadArgument;
    case Op::kScope:
    case Op::kPing:
      break;
  }
  return session::Status::kBadArgument;
}

}  // namespace tess::web
