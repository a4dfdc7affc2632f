// The remote console's user, as the management processor's status word and the management controller's
// session table both show it. The state lives in the machine state, so every process sees the same one;
// tests script an operator who logs in or out when asked.
#pragma once

namespace platform {

// The user is logged in (or not) now; after `looks` more looks at the state it is the other way round
// (1: the next look sees the change); a negative count never changes it.
void scriptRemoteConsole(bool loggedIn, int looks = -1);
// One look, by a simulated device: true while a user is logged in. Without a script nobody is.
bool remoteConsoleLoggedIn();

}  // namespace platform
