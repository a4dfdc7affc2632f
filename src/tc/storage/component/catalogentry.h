// The catalog entry of a drive test whose tries the operator asks for: "retries" offered as 0.
#pragma once

#include "common/xml/xmlobject.h"
#include "tc/framework/run/test.h"

inline XmlObject catalogWithoutRetries(Test& test) {
    XmlObject entry(test.Test::ToXml());
    if (XmlObject* retries = entry.selectNode("parameter", "@name='retries'")) retries->setAttribute("defaultValue", "0");
    return entry;
}
