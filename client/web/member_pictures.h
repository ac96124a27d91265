// A channel member's picture from the web server, for the windows that show who is on a channel.
// Blocking: the web worker runs it, never the main thread.
#pragma once

#include <QImage>

namespace tamovox {

// How one member's picture fetch ended.
enum class PictureOutcome {
    Picture,    // a body that decoded
    NoContent,  // nothing for this member: the next one takes its place
    Failed,     // transport failure or not a picture: its place stays empty
};

// GET of the member picture path for account number, decoded as PNG into picture.
PictureOutcome fetchMemberPicture(int number, QImage& picture);

}  // namespace tamovox
