// The image exchange with the web server: a picture file sent as the channel's shared picture,
// and the channel's shared picture fetched. Blocking: the web worker runs both.
#pragma once

#include "http_client.h"

#include <QImage>

#include <cstdint>
#include <string>

namespace tamovox {

inline constexpr const char* kExchangeBase = "/echange/";
inline constexpr int kSharedImageGetKind = 1;
inline constexpr int kSharedImagePostKind = 3;
inline constexpr const char* kSizeWarningCaption = "Avertissement";

// The box shown for a file that is too large, as users have always read it.
std::string sizeWarningText();

struct UploadOutcome {
    int status = -1;           // HTTP status of the upload; -1 when nothing was sent or it failed
    bool sizeRefused = false;  // too large, or not a file that opens: the size message is due
    bool unreadable = false;   // empty, unreadable, or a path too long
    HttpError error = HttpError::None;  // of the post, once sent
    int transportCode = 0;
};

// Fills the upload record from the file at path (as the file system spells it) for channel and
// posts it, with the upload's own web lamp count. A long exchange: control follows and stops it.
UploadOutcome uploadImageFile(const std::string& path, int channel, TransferControl* control = nullptr);

// What the help line says of a share under way and of its outcome.
inline constexpr const char* kShareFailedText = "Échec de l'envoi de l'image : ";
std::string shareProgressText(std::uint64_t done, std::uint64_t total);
std::string shareOutcomeText(const UploadOutcome& outcome);

struct SharedImageFetch {
    HttpResult http;
    QImage picture;  // null unless a body came and decoded
};
// A long exchange too: control, when given, stops it.
SharedImageFetch fetchSharedImage(int channel, TransferControl* control = nullptr);

}  // namespace tamovox
