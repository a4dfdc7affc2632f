// Every fuzz target runs with a write directory of its own (fuzzwritedir.cpp, linked into each): made at
// the process's start, before any static object, named by OSTRELWRITEDIR, removed at its end.
#pragma once

// The directory's path.
const char* fuzzWriteDirectory();
