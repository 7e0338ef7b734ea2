// The style sheet and the script of the HTML report page, written here and
// inlined into every page (the page loads nothing from elsewhere).
#pragma once

namespace tessik_core::lvs {

extern const char kHtmlStyle[];
extern const char kHtmlScript[];

}  // namespace tessik_core::lvs
