#include "member_pictures.h"

#include "http_client.h"
#include "pictures.h"

namespace tamovox {

namespace {
constexpr const char* kMemberPictureBase = "/users/";
constexpr int kMemberPictureKind = 1;
}  // namespace

PictureOutcome fetchMemberPicture(int number, QImage& picture)
{
    ResponseHold hold;
    const HttpResult answer = httpGet(kMemberPictureBase, number, kMemberPictureKind);
    if (answer.noContent())
        return PictureOutcome::NoContent;
    if (answer.failed())
        return PictureOutcome::Failed;
    picture = decodePng(answer.bodyLength);
    return picture.isNull() ? PictureOutcome::Failed : PictureOutcome::Picture;
}

}  // namespace tamovox
