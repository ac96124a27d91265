// The pages people open in a browser: the home page with the enrolment form, the installer
// page, the documentation page, and the enrolment results. Any thread.
#pragma once

#include <cstddef>
#include <string>

namespace tamovox::web {

// The largest picture the home page lets a browser send ("8 Mo"), well inside the form's limit.
inline constexpr std::size_t kMaxFormPictureBytes = 8'000'000;

std::string homePage();
std::string installerPage();
std::string documentationPage();
std::string enrolledPage(int number, const std::string& displayName);
std::string pendingPage(const std::string& displayName);
std::string errorPage(const std::string& title, const std::string& reason);

}  // namespace tamovox::web
