// The receiver as the page sees it: the worker's snapshot in the messages'
// terms, and a session's answer in the page's words.
#pragma once

#include <string>

#include "session/session.h"
#include "web/messages.h"

namespace tess::web {

// The known state (stand-ins where nothing is known: 0, -1 for the mode and
// the volume, false); all zero while closed.
ReceiverState StateOf(const session::KnownState& known);
// The model's facts for the hello message; `server` names this program.
ReceiverFacts FactsOf(const session::Facts& facts, const std::string& server);
// What a refused request's reply says: "out of range", "the receiver did not
// answer", ...; empty for kOk.
std::string RefusalWords(session::Status status);

}  // namespace tess::web
