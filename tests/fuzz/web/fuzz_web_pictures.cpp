// Outside bytes as the web server's enrolment and picture checks read them: a profile's fields
// (eight texts split on NUL bytes), a profile picture to normalise and a shared picture to check.
#include "server/web/records.h"
#include "server/web/server_pictures.h"

#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tamovox::web;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string fields[9];
    for (std::string& field : fields) {
        const std::size_t end = text.find('\0');
        field = std::string(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    const Profile profile{fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7], fields[8]};
    (void)validateProfile(profile);
    (void)encodeEntities(fields[1]);
    std::string error;
    (void)normaliseProfilePicture({data, size}, error);
    (void)isSharedPicture({data, size});
    return 0;
}
