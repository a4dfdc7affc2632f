// The SPD clearing command: the memory identification file "spdinfo.xml", made by an identification job
// in this process when it is missing, and the clear of every module's SPD error-logging bytes.
#pragma once

#include "common/xml/xmldocument.h"

bool spdInfoHasDimmData();
bool ensureSpdInfo();
void clearSpdErrorsCommand(xml::XmlDocument& command);
