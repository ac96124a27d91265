#include "usb_icon_fetch.h"

#include "http_client.h"
#include "pictures.h"

namespace tamovox {

UsbIconFetch fetchUsbIcon(int state)
{
    UsbIconFetch fetch;
    ResponseHold hold;  // the body stays ours until it is decoded
    const HttpResult answer = httpGet("/usb/", 0, state);
    if (!answer.noContent()) {
        fetch.replace = true;  // a failed exchange clears the icon
        if (answer.hasBody())
            fetch.picture = decodePng(answer.bodyLength);
    }
    return fetch;
}

}  // namespace tamovox
