// The pages connected to the panel: what each has asked for (the scope),
// how many of its commands wait for the receiver, and sending to one or to
// all.
#pragma once

#include <map>
#include <string>

#include "web/http_server.h"

namespace tess::web {

class Clients {
 public:
  using Id = HttpServer::ClientId;
  // A page's commands queued for the receiver at most (beyond them: an
  // error reply "too many requests in flight", never a silent drop).
  static constexpr int kMaxInFlight = 16;

  explicit Clients(HttpServer& server) : server_(server) {}

  void Add(Id id) { clients_[id] = Client{}; }
  void Remove(Id id) { clients_.erase(id); }
  void Clear() { clients_.clear(); }
  bool Has(Id id) const { return clients_.count(id) != 0; }
  bool Empty() const { return clients_.empty(); }

  // Whether the page shows the band scope; whether any page does.
  void ShowScope(Id id, bool on);
  bool AnyShowsScope() const;

  // A command of the page's goes to the receiver: false when it already
  // has kMaxInFlight waiting. At the bound the page's socket is not read
  // until one is done: a burst waits in its own connection rather than
  // being refused.
  bool TakeInFlight(Id id);
  // One of its commands is done: false when the page is gone meanwhile.
  bool DoneInFlight(Id id);

  void Send(Id id, std::string text);
  // To every page, or to those that show the scope.
  void Broadcast(std::string text, bool scopeOnly = false);

 private:
  struct Client {
    bool scope = false;
    int inFlight = 0;  // commands queued for the receiver, not yet carried out
  };
  HttpServer& server_;
  std::map<Id, Client> clients_;
};

}  // namespace tess::web
