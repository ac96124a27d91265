#include "layer_wiring.h"

#include "timers.h"

#include "client/audio/audio_threads.h"
#include "client/audio/meters.h"
#include "client/audio/opus_path.h"
#include "client/audio/playout.h"
#include "client/devices/usb_ptt.h"
#include "client/mainwindow/supervisor_dialog.h"
#include "client/mainwindow/usb_reports.h"
#include "client/transport/audio_hooks.h"
#include "client/transport/idle.h"
#include "client/transport/supervisor.h"
#include "client/transport/transport_threads.h"

namespace tamovox {

void connectLayers()
{
    AudioHooks hooks;
    hooks.storePcmBlock = storePcmBlock;
    hooks.storeSilenceBlock = storeSilenceBlock;
    hooks.resetPlayout = resetPlayout;
    hooks.decodeOpusPacket = decodeOpusPacket;
    hooks.queueDecodedAudio = queueDecodedAudio;
    hooks.captureMeterUpdate = captureMeterUpdate;
    installAudioHooks(hooks);
    installVoiceBlockSender(sendVoiceBlock);
    installSupervisorOrders({showSupervisorBox, showSupervisorDialog, openInstallerPage, closeMainWindow});
    installDeviceHooks({reportUsbStatus, reportUsbNoRights, resetIdleCountdown});
    installPanelWaker(postPanelWake);
}

}  // namespace tamovox
