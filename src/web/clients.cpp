#include "web/clients.h"

#include <memory>
#include <vector>

namespace tess::web {

void Clients::ShowScope(Id id, bool on) {
  auto it = clients_.find(id);
  if (it != clients_.end()) it->second.scope = on;
}

bool Clients::AnyShowsScope() const {
  for (const auto& [id, client] : clients_) {
    if (client.scope) return true;
  }
  return false;
}

bool Clients::TakeInFlight(Id id) {
  auto it = clients_.find(id);
  if (it == clients_.end() || it->second.inFlight >= kMaxInFlight) return false;
  if (++it->second.inFlight == kMaxInFlight) server_.HoldReading(id, true);
  return true;
}

bool Clients::DoneInFlight(Id id) {
  auto it = clients_.find(id);
  if (it == clients_.end()) return false;
  if (it->second.inFlight-- == kMaxInFlight) server_.HoldReading(id, false);
  return true;
}

void Clients::Send(Id id, std::string text) { server_.Send(id, std::make_shared<const std::string>(std::move(text))); }

void Clients::Broadcast(std::string text, bool scopeOnly) {
  auto shared = std::make_shared<const std::string>(std::move(text));
  // Send may drop a slow client, and so change the map.
  std::vector<Id> ids;
  for (const auto& [id, client] : clients_) {
    if (!scopeOnly || client.scope) ids.push_back(id);
  }
  for (Id id : ids) server_.Send(id, shared);
}

}  // namespace tess::web
