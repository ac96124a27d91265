// The enrolment form's body, multipart/form-data as browsers send it: each part's field name and
// bytes. Free of HTTP and sockets; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamovox::web {

using FormFields = std::vector<std::pair<std::string, std::string>>;

// The boundary named by a Content-Type of multipart/form-data, or nullopt.
std::optional<std::string> formBoundary(std::string_view contentType);
// The parts between the boundaries, or nullopt when the body is not well formed. A part without
// a name is skipped; a name given twice keeps its first part.
std::optional<FormFields> parseFormData(std::string_view body, std::string_view boundary);
std::string formField(const FormFields& fields, std::string_view name);

}  // namespace tamovox::web
