// Creating an account, shared by the home page's form and the enrol command, and the operator's
// approval of a waiting enrolment. Any thread.
#pragma once

#include "store.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

namespace tamovox::web {

// open: the form makes the account at once; approve: it waits for `tamovox-web-server approve`.
enum class EnrolMode { Open, Approve };

// A profile from its named fields (machine_id, name, first_name, ...), as the form and the
// command line both give them; get returns an empty text for a field that is not there.
template <typename Get>
Profile profileFromFields(Get get)
{
    Profile p;
    p.machineId = get("machine_id");
    p.displayName = get("name");
    p.firstName = get("first_name");
    p.nickname = get("nickname");
    p.city = get("city");
    p.phrase = get("phrase");
    p.day = get("day");
    p.email = get("email");
    p.folder = get("folder");
    return p;
}

// Checks the profile, then that the machine is new (before any picture is decoded), then the
// picture (none: a drawn portrait), and stores the account or the waiting enrolment.
Store::Created enrolAccount(Store& store, Profile profile, std::span<const std::uint8_t> picture,
                            EnrolMode mode = EnrolMode::Open);
// Makes the waiting enrolment of that machine an account.
Store::Created approveEnrolment(Store& store, const std::string& machineId);

}  // namespace tamovox::web
