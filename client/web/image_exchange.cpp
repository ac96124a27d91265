/*
 * Runs the web server's shared-picture exchange for a channel: uploadImageFile fills the
 * process-wide upload record from a file and posts it whole, and fetchSharedImage gets the
 * channel's picture and decodes it. Two text helpers turn progress and an UploadOutcome into
 * French help-line text. An UploadOutcome carries the refusal flags set before anything is sent,
 * then the post's error, transport code and status, and shareOutcomeText reads them in that order.
 * Both exchanges block, so they belong on the web worker.
 */
#include "image_exchange.h"

#include "pictures.h"
#include "upload_record.h"
#include "client/core/lifecycle_log.h"
#include "protocol/web_text.h"

#include <algorithm>
#include <cstdio>

namespace tamovox {

std::string sizeWarningText()
{
    char text[160];
    // snprintf truncates at 160 bytes and keeps a terminator; the maximum shown is
    // kUploadDataBytes, 10,000,000.
    std::snprintf(text, sizeof text, "Fichier superieur a la taille maximale du myRingBuffer\nMaximum = % ld octets",
                  static_cast<long>(kUploadDataBytes));
    return text;
}

UploadOutcome uploadImageFile(const std::string& path, int channel, TransferControl* control)
{
    UploadOutcome outcome;
    updateWebLamp(WebLampCounter::Upload);
    std::uint8_t* record = uploadRecord();
    // Without the record nothing is sent and the outcome keeps status -1 with no flag set, which
    // shareOutcomeText reports as insufficient memory.
    if (!record) {
        logDiagnostic("upload: no memory for the upload record");
        return outcome;
    }
    switch (fillUploadRecord(UploadRecordSpan(record, kUploadRecordBytes), path, channel)) {
    case UploadFill::Filled: break;
    case UploadFill::TooLarge: outcome.sizeRefused = true; return outcome;
    // A path too long and an unreadable file share one flag and so one message.
    case UploadFill::PathTooLong:
    case UploadFill::Unreadable: outcome.unreadable = true; return outcome;
    }
    const HttpResult answer =
        httpPost(buildImagePath(kExchangeBase, channel, kSharedImagePostKind), record, kUploadRecordBytes, control);
    outcome.error = answer.error;
    outcome.transportCode = answer.transportCode;
    // status stays -1 after a failed post; only an answered post carries the server's status.
    if (!answer.failed())
        outcome.status = static_cast<int>(answer.status);
    return outcome;
}

std::string shareProgressText(std::uint64_t done, std::uint64_t total)
{
    // Clamped to 100; with total 0 the text shows 0 %. For example, done 2,500,000 of total
    // 10,000,268 gives 250,000,000 / 10,000,268 = 24.
    const std::uint64_t percent = total > 0 ? std::min<std::uint64_t>(100, done * 100 / total) : 0;
    return "Envoi de l'image : " + std::to_string(percent) + " %";
}

std::string shareOutcomeText(const UploadOutcome& outcome)
{
    const std::string failed = kShareFailedText;
    if (outcome.sizeRefused)
        return failed + "fichier trop volumineux";
    if (outcome.unreadable)
        return failed + "fichier illisible";
    // Local refusals win over the post's error, and an error wins over any status.
    switch (outcome.error) {
    case HttpError::Cancelled: return "Envoi de l'image annulé";
    case HttpError::NoHandle: return failed + "mémoire insuffisante";
    case HttpError::Transport: return failed + transportFailureText(outcome.transportCode);
    case HttpError::None: break;
    }
    if (outcome.status == 200)
        return "Image envoyée";
    if (outcome.status < 0)
        return failed + "mémoire insuffisante";
    return failed + "le serveur a répondu " + std::to_string(outcome.status);
}

SharedImageFetch fetchSharedImage(int channel, TransferControl* control)
{
    SharedImageFetch fetch;
    // Holds the shared response buffer from the GET through decodeAnyImage, which reads its first
    // bodyLength bytes.
    ResponseHold hold;
    fetch.http = httpGet(kExchangeBase, channel, kSharedImageGetKind, control);
    if (fetch.http.hasBody())
        fetch.picture = decodeAnyImage(fetch.http.bodyLength);
    return fetch;
}

}  // namespace tamovox
