#include "audio_hooks.h"

namespace tamovox {

namespace {
AudioHooks g_hooks;  // written before the threads that read it are created
}

void installAudioHooks(const AudioHooks& hooks) { g_hooks = hooks; }
const AudioHooks& audioHooks() { return g_hooks; }

}  // namespace tamovox
