// A test run that read a machine-state item it could not read (a FIFO, a link, too large) took it as
// empty: its verdict names the item and fails on it, so that no test passes, or fails with a hardware
// text, on state it never saw.
#pragma once

#include <string>

// Forgets the items noted before a command begins.
void forgetStateDamage();
// The command's result with every item noted since forgetStateDamage named in an error of each test
// result it holds, or of the diagnosis result it is, which fails on it; unchanged when none was noted or
// it holds no test or diagnosis result.
// Taken and given back by value: an answer of tens of megabytes passes through without a copy.
std::string withStateDamageNamed(std::string result);
