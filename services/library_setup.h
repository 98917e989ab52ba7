// Process-wide set-up of the event library behind the event-loop services.
#pragma once

namespace brelvox::services {

// The first user switches on the event library's thread support and installs
// its fatal-error callback; must run before the first event base is made.
void LibraryInitB();
// The last user shuts the event library down process-wide. A clean-up
// without a matching set-up has no effect.
void LibraryCleanupB();
// The current use count, for tests.
int LibraryUseCountB();

}  // namespace brelvox::services
