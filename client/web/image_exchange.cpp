#include "image_exchange.h"

#include "pictures.h"
#include "upload_record.h"
#include "client/core/lifecycle_log.h"
#include "protocol/web_text.h"

#include <cstdio>

namespace tamovox {

std::string sizeWarningText()
{
    char text[160];
    std::snprintf(text, sizeof text, "Fichier superieur a la taille maximale du myRingBuffer\nMaximum = % ld octets",
                  static_cast<long>(kUploadDataBytes));
    return text;
}

UploadOutcome uploadImageFile(const std::string& path, int channel)
{
    UploadOutcome outcome;
    updateWebLamp(WebLampCounter::Upload);
    std::uint8_t* record = uploadRecord();
    if (!record) {
        logDiagnostic("upload: no memory for the upload record");
        return outcome;
    }
    switch (fillUploadRecord(UploadRecordSpan(record, kUploadRecordBytes), path, channel)) {
    case UploadFill::Filled: break;
    case UploadFill::TooLarge: outcome.sizeRefused = true; return outcome;
    case UploadFill::PathTooLong:
    case UploadFill::Unreadable: return outcome;
    }
    const HttpResult answer =
        httpPost(buildImagePath(kExchangeBase, channel, kSharedImagePostKind), record, kUploadRecordBytes);
    if (!answer.failed())
        outcome.status = static_cast<int>(answer.status);
    return outcome;
}

SharedImageFetch fetchSharedImage(int channel)
{
    SharedImageFetch fetch;
    ResponseHold hold;
    fetch.http = httpGet(kExchangeBase, channel, kSharedImageGetKind);
    if (fetch.http.hasBody())
        fetch.picture = decodeAnyImage(fetch.http.bodyLength);
    return fetch;
}

}  // namespace tamovox
