// The panel's sound: a page that presses "Listen" gets the receiver's sound
// as binary messages on its own WebSocket (the framing of sound/listeners.h:
// Opus packets, or plain PCM for a page without an Opus decoder), and the
// "Record" button records it to a file in the directory tessctld was given.
//
// Page to server (text, beside the panel's other requests):
//   {"op":"listen","on":true,"format":"opus"|"pcm"}   {"op":"record","on":true}
// Server to page:
//   {"type":"sound","state":"none"|"error"|"capturing","text":"...","hint":"..."}
//       when a page connects and whenever the source's status changes
//   {"type":"listen","on":true,"format":"opus"}        the answer to "listen"
//   {"type":"record","on":true,"seconds":12.3,"file":"...","text":"..."}
//       on a change, and twice a second while recording
//
// All of it runs on the panel's io_context thread except the sound thread's
// wake-ups (which only post here) and the recorder's Start and Stop, which
// wait for its writer and so run on a thread of this unit's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sound/listeners.h"
#include "sound/recorder.h"
#include "sound/source.h"
#include "web/http_server.h"

namespace tess::web {

struct ListenOptions {
  // The encoder and its listeners; nullptr: the panel has no sound.
  sound::Listeners* listeners = nullptr;
  // The source's status; empty: no source is set.
  std::function<sound::SourceStatus()> sourceStatus;
  // What the panel says when no source is set.
  std::string noSourceHint =
      "no sound source is set: start tessctld with --audio DEVICE, the ALSA capture device that the "
      "receiver's audio output is wired to (for example --audio default or --audio plughw:CARD=PCH)";
  // Recording from the panel: the recorder and the directory (both needed).
  sound::Recorder* recorder = nullptr;
  std::string recordDirectory;
  // Frames waiting for a page beyond which its newest frame is skipped.
  size_t maxQueuedFrames = 12;
  int statusIntervalMs = 250;
};

class Listen {
 public:
  using ClientId = HttpServer::ClientId;
  Listen(boost::asio::io_context& io, HttpServer& server, ListenOptions options,
         std::function<void(const std::string&)> log);
  ~Listen();
  Listen(const Listen&) = delete;
  Listen& operator=(const Listen&) = delete;

  // A page's text message: true when it was one of this unit's requests
  // (and has been answered), false to leave it to the panel.
  bool OnMessage(ClientId id, std::string_view text);
  void OnOpened(ClientId id);
  void OnClosed(ClientId id);
  // The receiver's frequency and mode as the worker's snapshot has them: a
  // change empties every page's sound queue (no old frequency heard after
  // it) and gives the next recording its tags.
  void OnTuned(uint64_t hz, int16_t mode);
  // Stops every page's stream and a recording; idempotent.
  void Stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tess::web
