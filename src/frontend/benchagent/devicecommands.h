// Two direct commands that reach beyond the agent run that receives them: `deviceAction` has one
// test-component host act on a device and answers with the host's result; `killDiags` asks every job
// process of the agent to cancel and, on the diagnostics disc, can eject the disc and restart.
#pragma once

#include <string>

#include "common/xml/xmldocument.h"

// Runs the request in one host, waits for it to end and writes the `processResult`.
void deviceAction(xml::XmlDocument& command);
// Sends a cancel request with the request's `timeout` (seconds, default 30) to every other running
// process of this program that has a process record, then rebootFromDiagsCD; writes nothing.
void killDiags(xml::XmlDocument& command);
// Asked to, and running from the diagnostics disc: frees and ejects the disc, then restarts the machine.
void rebootFromDiagsCD(bool rebootIfDiagsCD);
