// The pictures of a channel's members from the web server, for the windows that show who is on a
// channel. membersInTable reads the correspondent table (main thread); the fetches block and run
// on the web worker, never on the main thread.
#pragma once

#include <QImage>

#include <vector>

namespace tamovox {

// How one member's picture fetch ended.
enum class PictureOutcome {
    Picture,    // a body that decoded
    NoContent,  // nothing for this member: the next one takes its place
    Failed,     // transport failure or not a picture: its place stays empty
};

// One window's request for a channel's member pictures, and then the worker's answer.
struct MemberPictures {
    int serial = 0;            // the window that asked
    int channel = 0;           // channel index
    int count = 0;             // the channel's count when asked, 0..16
    std::vector<int> numbers;  // account numbers, in reply order
    std::vector<PictureOutcome> outcomes;  // one per number, once fetched
    std::vector<QImage> pictures;          // null unless the outcome is Picture
};

// The channel's count and members as the table holds them now. The supervisor thread writes the
// table meanwhile: a newer count with older members only shows older pictures until next time.
MemberPictures membersInTable(int channel);

// GET of the member picture path for account number, decoded as PNG into picture.
PictureOutcome fetchMemberPicture(int number, QImage& picture);
// Each of the request's numbers in turn, into its outcomes and pictures.
void fetchMemberPictures(MemberPictures& request);

}  // namespace tamovox
