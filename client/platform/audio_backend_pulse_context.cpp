// PulseAudio backend, what needs no stream: connecting to the server, the control connection, the
// device volumes and the watch on them. The volume and device calls share the control connection,
// reopened when it has been lost, and take turns on it; the watch lives on that connection.
#include "audio_backend_pulse.h"

#include "audio_backend.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace tamovox {

// ---- Connection ------------------------------------------------------------------------------

namespace {

// Used both as the application name property and as the context's own name.
constexpr const char* kClientName = "Tamo-Vox";

// Wakes connect's wait loop on every state change, so it re-reads the state.
void contextStateChanged(pa_context*, void* userdata) { pulse::signalLoop(userdata); }

}  // namespace

// The 0 means the signal does not wait for the woken thread to accept it, so mainloop callbacks
// never block here.
void pulse::signalLoop(void* userdata) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(userdata), 0); }

bool pulse::contextReady(pa_context* context) { return context && pa_context_get_state(context) == PA_CONTEXT_READY; }

void pulse::disconnect(Connection& c)
{
    if (!c.loop)
        return;
    pa_threaded_mainloop_lock(c.loop);
    if (c.context) {
        // Cleared first so that disconnecting, which ends the context's state, does not run the
        // state callback again.
        pa_context_set_state_callback(c.context, nullptr, nullptr);
        pa_context_disconnect(c.context);
        pa_context_unref(c.context);
        c.context = nullptr;
    }
    // Unlocked before stop, since stopping joins the mainloop thread, which may need the lock.
    pa_threaded_mainloop_unlock(c.loop);
    pa_threaded_mainloop_stop(c.loop);
    pa_threaded_mainloop_free(c.loop);
    c.loop = nullptr;
}

bool pulse::connect(Connection& c, const char* role)
{
    c.loop = pa_threaded_mainloop_new();
    if (!c.loop)
        return false;
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kClientName);
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, role);
    c.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c.loop), kClientName, props);
    pa_proplist_free(props);
    if (!c.context) {
        pa_threaded_mainloop_free(c.loop);
        c.loop = nullptr;
        return false;
    }
    pa_context_set_state_callback(c.context, contextStateChanged, c.loop);
    // A nullptr server means the default one. If connecting or starting the thread fails, the loop
    // never ran, so it can be freed directly.
    if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 || pa_threaded_mainloop_start(c.loop) < 0) {
        pa_context_unref(c.context);
        c.context = nullptr;
        pa_threaded_mainloop_free(c.loop);
        c.loop = nullptr;
        return false;
    }
    // The lock is held while reading the state; pa_threaded_mainloop_wait releases it while
    // sleeping and retakes it when contextStateChanged signals.
    pa_threaded_mainloop_lock(c.loop);
    for (;;) {
        pa_context_state_t state = pa_context_get_state(c.context);
        if (state == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            // Unlocked before disconnect, which takes the lock itself.
            pa_threaded_mainloop_unlock(c.loop);
            disconnect(c);
            return false;
        }
        pa_threaded_mainloop_wait(c.loop);
    }
    pa_threaded_mainloop_unlock(c.loop);
    return true;
}

// A null operation, when the request could not be issued, returns at once. Each wait relies on the
// operation's callback or a state-change callback signalling the loop.
void pulse::waitOperation(pa_threaded_mainloop* loop, pa_operation* operation)
{
    if (!operation)
        return;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(loop);
    pa_operation_unref(operation);
}

// ---- The control connection -------------------------------------------------------------------

namespace {

std::mutex g_controlLock;  // one caller at a time owns the control connection
pulse::Connection g_control;
// Atomic because the mainloop thread reads it while callers of watchDeviceVolumes write it.
std::atomic<VolumeWatcher> g_volumeWatcher{nullptr};  // set while the control connection watches

// Mainloop thread: the server says a device changed (its volume among other things).
void deviceEvent(pa_context*, pa_subscription_event_type_t, std::uint32_t, void*)
{
    // Every sink, source or server event reports a change; the event's type and index are not
    // looked at.
    if (VolumeWatcher watcher = g_volumeWatcher.load())
        watcher(true);
}

// Mainloop thread: the control connection's state; once it fails, the watch has ended.
void controlStateChanged(pa_context* context, void* loop)
{
    // Signalled before the check so that waiters wake on a lost connection too. The exchange hands
    // watcher(false) to one call only.
    pulse::signalLoop(loop);
    if (PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        return;
    if (VolumeWatcher watcher = g_volumeWatcher.exchange(nullptr))
        watcher(false);
}

const char* environmentOr(const char* variable, const char* fallback)
{
    const char* name = std::getenv(variable);
    // An empty variable counts as unset.
    return name && *name ? name : fallback;
}

}  // namespace

bool pulse::withControlConnection(const std::function<void(Connection&)>& query)
{
    std::lock_guard guard(g_controlLock);
    // A context that is no longer READY is torn down here and reopened below.
    if (g_control.loop && !contextReady(g_control.context))
        disconnect(g_control);
    if (!g_control.loop) {
        if (!connect(g_control, "phone"))
            return false;
        pa_threaded_mainloop_lock(g_control.loop);
        // Replaces connect's state callback; done under the lock because the mainloop thread may
        // be running it.
        pa_context_set_state_callback(g_control.context, controlStateChanged, g_control.loop);
        pa_threaded_mainloop_unlock(g_control.loop);
    }
    // query runs with the lock taken, so it may wait on operations but must not lock again.
    pa_threaded_mainloop_lock(g_control.loop);
    query(g_control);
    pa_threaded_mainloop_unlock(g_control.loop);
    return true;
}

const char* pulse::defaultSourceName() { return environmentOr("PULSE_SOURCE", "@DEFAULT_SOURCE@"); }
const char* pulse::defaultSinkName() { return environmentOr("PULSE_SINK", "@DEFAULT_SINK@"); }

// ---- Volumes ---------------------------------------------------------------------------------

namespace {

const char* deviceName(VolumeTarget target)
{
    return target == VolumeTarget::Source ? pulse::defaultSourceName() : pulse::defaultSinkName();
}

struct VolumeQuery {
    pa_threaded_mainloop* loop = nullptr;
    bool found = false;
    pa_cvolume volume{};
};

template <typename Info>
void volumeInfo(pa_context*, const Info* info, int eol, void* userdata)
{
    auto* q = static_cast<VolumeQuery*>(userdata);
    // The callback runs once per matching device, then once more with eol non-zero (end or error).
    // Each call signals so waitOperation re-reads the operation's state.
    if (eol == 0 && info) {
        q->found = true;
        q->volume = info->volume;
    }
    pa_threaded_mainloop_signal(q->loop, 0);
}

// Only wakes the waiter; the success flag is not read.
void successCallback(pa_context*, int, void* loop) { pulse::signalLoop(loop); }

// Reads the device's volume (control connection locked).
bool queryVolume(pulse::Connection& c, VolumeTarget target, pa_cvolume& volume)
{
    VolumeQuery q;
    q.loop = c.loop;
    pa_operation* op = target == VolumeTarget::Source
                           ? pa_context_get_source_info_by_name(c.context, deviceName(target), volumeInfo<pa_source_info>, &q)
                           : pa_context_get_sink_info_by_name(c.context, deviceName(target), volumeInfo<pa_sink_info>, &q);
    pulse::waitOperation(c.loop, op);
    // found stays false when the server knows no such device.
    if (!q.found || !pa_cvolume_valid(&q.volume))
        return false;
    volume = q.volume;
    return true;
}

}  // namespace

bool getDeviceVolume(VolumeTarget target, float& volume)
{
    pa_cvolume cv;
    bool ok = false;
    if (!pulse::withControlConnection([&](pulse::Connection& c) { ok = queryVolume(c, target, cv); }))
        return false;
    if (ok)
        volume = std::min(1.0f, static_cast<float>(pa_cvolume_max(&cv)) / static_cast<float>(PA_VOLUME_NORM));
    return ok;
}

bool setDeviceVolume(VolumeTarget target, float volume)
{
    bool ok = false;
    pulse::withControlConnection([&](pulse::Connection& c) {
        pa_cvolume cv;
        if (!queryVolume(c, target, cv))
            return;
        // Scaling keeps the balance between the channels.
        auto level = static_cast<pa_volume_t>(std::clamp(volume, 0.0f, 1.0f) * static_cast<float>(PA_VOLUME_NORM) + 0.5f);
        // Sets the loudest channel to level. For example, channels 65536/32768 scaled to 32768
        // (0.5 × 65536 + 0.5, truncated) become 32768/16384.
        pa_cvolume_scale(&cv, level);
        pa_operation* op = target == VolumeTarget::Source
                               ? pa_context_set_source_volume_by_name(c.context, deviceName(target), &cv, successCallback, c.loop)
                               : pa_context_set_sink_volume_by_name(c.context, deviceName(target), &cv, successCallback, c.loop);
        // ok records only that the request was issued.
        ok = op != nullptr;
        pulse::waitOperation(c.loop, op);
    });
    return ok;
}

// ---- The watch on the volumes ----------------------------------------------------------------

bool watchDeviceVolumes(VolumeWatcher changed)
{
    bool ok = false;
    pulse::withControlConnection([&](pulse::Connection& c) {
        // No userdata: deviceEvent reads the watcher from g_volumeWatcher.
        pa_context_set_subscribe_callback(c.context, deviceEvent, nullptr);
        // The server's events name the default devices changing too.
        const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                              PA_SUBSCRIPTION_MASK_SERVER);
        // Bundles what the callback needs; the lambda captures nothing, so it converts to the C
        // function pointer libpulse expects.
        struct Result {
            pa_threaded_mainloop* loop;
            bool* ok;
        } result{c.loop, &ok};
        pa_operation* op = pa_context_subscribe(
            c.context, mask,
            [](pa_context*, int success, void* userdata) {
                auto* r = static_cast<Result*>(userdata);
                *r->ok = success != 0;
                pa_threaded_mainloop_signal(r->loop, 0);
            },
            &result);
        pulse::waitOperation(c.loop, op);
        // The watcher is stored only when the subscription succeeded and the connection is still
        // ready.
        if (ok && pulse::contextReady(c.context))
            g_volumeWatcher = changed;
        else
            ok = false;
    });
    // Also false when no server answers, since the query then never runs.
    return ok;
}

}  // namespace tamovox
