// PulseAudio backend, the devices as people see them: sources and sinks read by introspection on
// the control connection, their description and the icon name the server gives them.
#include "audio_endpoints.h"

#include "audio_backend_pulse.h"
#include "client/core/text_field.h"

#include <pulse/pulseaudio.h>

#include <type_traits>

namespace tamovox {

namespace {

// Cut on a character boundary: the texts are UTF-8 and shown as they are.
void copyText(char* field, std::size_t size, const char* text) { copyTextField(field, size, text ? text : ""); }

// PulseAudio names an icon for every device; PipeWire only for those its session manager made
// from a card, not for virtual ones. Those get the icons PulseAudio would give them.
template <typename Info>
constexpr const char* kIconWhenUnnamed = std::is_same_v<Info, pa_source_info> ? "audio-input-microphone" : "audio-card";

template <typename Info>
AudioEndpoint endpointOf(const Info& info)
{
    AudioEndpoint e;
    copyText(e.device, sizeof e.device, info.name);
    copyText(e.description, sizeof e.description, info.description);
    const char* icon = info.proplist ? pa_proplist_gets(info.proplist, PA_PROP_DEVICE_ICON_NAME) : nullptr;
    copyText(e.iconName, sizeof e.iconName, icon && *icon ? icon : kIconWhenUnnamed<Info>);
    return e;
}

struct Found {
    pa_threaded_mainloop* loop = nullptr;
    bool found = false;
    AudioEndpoint* out = nullptr;
};

template <typename Info>
void oneInfo(pa_context*, const Info* info, int eol, void* userdata)
{
    auto* f = static_cast<Found*>(userdata);
    if (eol == 0 && info) {
        *f->out = endpointOf(*info);
        f->found = true;
    }
    pa_threaded_mainloop_signal(f->loop, 0);
}

EndpointLookup describe(bool capture, const char* device, AudioEndpoint& out)
{
    if (!device)
        device = capture ? pulse::defaultSourceName() : pulse::defaultSinkName();
    Found f{nullptr, false, &out};
    const bool answered = pulse::withControlConnection([&](pulse::Connection& c) {
        f.loop = c.loop;
        pa_operation* op = capture ? pa_context_get_source_info_by_name(c.context, device, oneInfo<pa_source_info>, &f)
                                   : pa_context_get_sink_info_by_name(c.context, device, oneInfo<pa_sink_info>, &f);
        pulse::waitOperation(c.loop, op);
    });
    if (!answered)
        return EndpointLookup::NoServer;
    return f.found ? EndpointLookup::Found : EndpointLookup::Missing;
}

struct SourceList {
    pa_threaded_mainloop* loop = nullptr;
    std::vector<AudioEndpoint>* out = nullptr;
};

}  // namespace

bool listCaptureEndpoints(std::vector<AudioEndpoint>& out)
{
    out.clear();
    return pulse::withControlConnection([&](pulse::Connection& c) {
        SourceList list{c.loop, &out};
        pa_operation* op = pa_context_get_source_info_list(
            c.context,
            [](pa_context*, const pa_source_info* info, int eol, void* userdata) {
                auto* l = static_cast<SourceList*>(userdata);
                // A monitor hears what a sink plays: not a microphone.
                if (eol == 0 && info && info->monitor_of_sink == PA_INVALID_INDEX)
                    l->out->push_back(endpointOf(*info));
                pa_threaded_mainloop_signal(l->loop, 0);
            },
            &list);
        pulse::waitOperation(c.loop, op);
    });
}

EndpointLookup describeCaptureEndpoint(const char* device, AudioEndpoint& out) { return describe(true, device, out); }
EndpointLookup describeRenderEndpoint(const char* device, AudioEndpoint& out) { return describe(false, device, out); }

}  // namespace tamovox
