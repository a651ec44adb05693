// A page's requests that change the receiver (tune, mode, volume, mute,
// attenuator, power, BFO, IF shift): each a session operation in turn with
// everybody else's, its reply to the page that asked once it is done.
#pragma once

#include <functional>

#include "session/session.h"
#include "web/clients.h"
#include "web/messages.h"
#include "web/turns.h"

namespace tess::web {

class Commands {
 public:
  // `state` is the receiver's state as the replies carry it.
  Commands(Clients& clients, Turns& turns, std::function<ReceiverState()> state)
      : clients_(clients), turns_(turns), state_(std::move(state)) {}

  // Queues the request for the receiver (or answers at once when the page
  // has too many waiting).
  void Carry(Clients::Id id, const Request& request);

  // The session operation a request stands for.
  static session::Status Apply(session::Session& session, const Request& request);

 private:
  Clients& clients_;
  Turns& turns_;
  std::function<ReceiverState()> state_;
};

}  // namespace tess::web
