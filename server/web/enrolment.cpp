/*
 * Creates an account, or in Approve mode a waiting enrolment, after checking the profile, the
 * machine and the picture in that order, and later makes a waiting enrolment an account.
 * Validation and picture refusals fill the error of a Store::Created; the store's duplicate or
 * failure answer is passed back as it is.
 */
#include "enrolment.h"

#include "server_pictures.h"

namespace tamovox::web {

Store::Created enrolAccount(Store& store, Profile profile, std::span<const std::uint8_t> picture, EnrolMode mode)
{
    Store::Created refused;
    if (std::string reason = validateProfile(profile); !reason.empty()) {
        refused.error = reason;
        return refused;
    }
    if (Store::Created known = store.knownMachine(profile.machineId); known.duplicate || known.failure != StoreFailure::None)
        return known;
    std::vector<std::uint8_t> png;
    if (!picture.empty()) {
        auto normalised = normaliseProfilePicture(picture, refused.error);
        if (!normalised)
            return refused;
        png = std::move(*normalised);
    }
    // A pending enrolment receives png as it is, empty when no picture came; defaultPicture is
    // handed over only by enrol and approve.
    if (mode == EnrolMode::Approve)
        return store.enrolPending(profile, png);
    return store.enrol(profile, png, defaultPicture);
}

Store::Created approveEnrolment(Store& store, const std::string& machineId)
{
    return store.approve(machineId, defaultPicture);
}

}  // namespace tamovox::web
