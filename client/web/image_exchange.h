// The image exchange with the web server: a picture file sent as the channel's shared picture,
// and the channel's shared picture fetched. Blocking: the web worker runs both.
#pragma once

#include "http_client.h"

#include <QImage>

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
};

// Fills the upload record from the file at path (as the file system spells it) for channel and
// posts it, with the upload's own web lamp count.
UploadOutcome uploadImageFile(const std::string& path, int channel);

struct SharedImageFetch {
    HttpResult http;
    QImage picture;  // null unless a body came and decoded
};
SharedImageFetch fetchSharedImage(int channel);

}  // namespace tamovox
