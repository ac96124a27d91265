#include "enrolment.h"

#include "server_pictures.h"

namespace tamovox::web {

namespace {

// The portrait depends on the number, known only once the account exists.
void drawPortraitIfNone(Store& store, const Store::Created& created)
{
    if (created.number > 0 && !created.duplicate && !store.picture(created.number))
        store.setPicture(created.number, defaultPicture(created.number));
}

}  // namespace

Store::Created enrolAccount(Store& store, Profile profile, std::span<const std::uint8_t> picture, EnrolMode mode)
{
    Store::Created refused;
    if (std::string reason = validateProfile(profile); !reason.empty()) {
        refused.error = reason;
        return refused;
    }
    if (Store::Created known = store.knownMachine(profile.machineId); known.duplicate)
        return known;
    std::vector<std::uint8_t> png;
    if (!picture.empty()) {
        auto normalised = normaliseProfilePicture(picture, refused.error);
        if (!normalised)
            return refused;
        png = std::move(*normalised);
    }
    if (mode == EnrolMode::Approve)
        return store.enrolPending(profile, png);
    Store::Created created = store.enrol(profile, png);
    drawPortraitIfNone(store, created);
    return created;
}

Store::Created approveEnrolment(Store& store, const std::string& machineId)
{
    Store::Created created = store.approve(machineId);
    drawPortraitIfNone(store, created);
    return created;
}

}  // namespace tamovox::web
