// Whether the diagnostic print is on, for services that must keep a library quiet otherwise.
#pragma once

namespace zel {

bool zelDebugEnabled();

}  // namespace zel
