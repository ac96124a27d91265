#include "usb_reports.h"

#include "client/core/main_thread_jobs.h"
#include "client/core/shared_state.h"
#include "client/core/text_field.h"
#include "client/web/web_worker.h"
#include "texts.h"
#include "usb_icon.h"

namespace tamovox {

namespace {

// Main thread only.
int g_wanted = 0;        // the last state reported
int g_asked = 0;         // the last state handed to the web worker
bool g_underWay = false;

void askWebWorker();

void fetchDone()
{
    g_underWay = false;
    askWebWorker();  // a state reported meanwhile
}

void askWebWorker()
{
    if (g_underWay || g_wanted == g_asked)
        return;
    const int state = g_wanted;
    g_underWay = runOnWebWorker([state] {
        showUsbStatusIcon(state);  // posts the picture to the main thread
        postToMainThread(fetchDone);
    });
    if (g_underWay)
        g_asked = state;  // a full queue: the next report tries again
}

}  // namespace

void reportUsbStatus(int state)
{
    postToMainThread([state] {
        g_wanted = state;
        askWebWorker();
    });
}

void reportUsbNoRights()
{
    postToMainThread([] {
        copyTextField(shared().appearance.helpLine, sizeof shared().appearance.helpLine, kUsbNoRightsText);
    });
}

}  // namespace tamovox
