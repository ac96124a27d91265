// Inside the PulseAudio backend: a connection to the sound server (a threaded mainloop and its
// context), shared by the streams and the volume calls. Any thread may connect; the waits expect
// the caller to hold the mainloop lock.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>

namespace tamovox::pulse {

struct Connection {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
};

// Connects with media role `role` and waits for the context to be ready; false (nothing left
// open) when there is no server. Never autospawns one.
bool connect(Connection& c, const char* role);
void disconnect(Connection& c);  // no-op when not connected
bool contextReady(pa_context* context);
// A libpulse callback body: wakes whoever waits on the mainloop passed as userdata.
void signalLoop(void* userdata);
// Waits (mainloop locked) until the operation has finished or been cancelled by a lost connection.
void waitOperation(pa_threaded_mainloop* loop, pa_operation* operation);

// The control connection that the volume and device calls share, reconnected after a loss. Runs
// query with the connection taken and its mainloop locked; false (query not run) without a server.
bool withControlConnection(const std::function<void(Connection&)>& query);

// What a stream opens by default: PULSE_SOURCE / PULSE_SINK, else the server's default.
const char* defaultSourceName();
const char* defaultSinkName();

}  // namespace tamovox::pulse
