// Everything a component author needs: include this one header (see ../README.md).
#pragma once

#include "common/streams/persistent.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/framework/component/device.h"
#include "tc/framework/component/diagnosis.h"
#include "tc/framework/component/tcexports.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/prompt.h"
#include "tc/framework/run/test.h"
#include "tc/framework/run/thread.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/framework/utilities/stringtokenizer.h"
