/*
 * Snapshots a channel's member numbers from the shared correspondent table, then fetches and
 * PNG-decodes each member's picture into parallel vectors of outcomes and pictures, one entry per
 * number in the same order. membersInTable runs first, and fetchMemberPictures then fills the
 * request it returned.
 */
#include "member_pictures.h"

#include "http_client.h"
#include "pictures.h"
#include "client/core/shared_state.h"

#include <algorithm>

namespace tamovox {

namespace {
constexpr const char* kMemberPictureBase = "/users/";
constexpr int kMemberPictureKind = 1;
}  // namespace

MemberPictures membersInTable(int channel)
{
    MemberPictures request;
    // An out-of-range channel gives a request with count 0 and no numbers, so nothing is fetched.
    if (channel < 0 || channel >= kChannelCount)
        return request;
    const ChannelState& table = shared().channel;
    request.channel = channel;
    // Relaxed loads read count and members with no ordering between them; the clamp keeps a stray
    // count inside the table.
    request.count = std::clamp(table.counts[channel].load(std::memory_order_relaxed), 0, kMaxCorrespondents);
    for (int i = 0; i < request.count; ++i)
        request.numbers.push_back(table.members[channel][i].load(std::memory_order_relaxed));
    return request;
}

PictureOutcome fetchMemberPicture(int number, QImage& picture)
{
    ResponseHold hold;
    const HttpResult answer = httpGet(kMemberPictureBase, number, kMemberPictureKind);
    // No content is tested before failure, so it is reported as NoContent.
    if (answer.noContent())
        return PictureOutcome::NoContent;
    if (answer.failed())
        return PictureOutcome::Failed;
    picture = decodePng(answer.bodyLength);
    return picture.isNull() ? PictureOutcome::Failed : PictureOutcome::Picture;
}

void fetchMemberPictures(MemberPictures& request)
{
    for (int number : request.numbers) {
        QImage picture;
        // Appends, so each number's outcome and picture share its index only when both vectors
        // start empty.
        request.outcomes.push_back(fetchMemberPicture(number, picture));
        request.pictures.push_back(std::move(picture));
    }
}

}  // namespace tamovox
