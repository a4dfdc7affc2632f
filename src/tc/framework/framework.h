// Everything a component author needs: include this one header (see README.md).
#pragma once

#include "common/persistent.h"
#include "common/ptstream.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "common/zunerror.h"
#include "tc/framework/device.h"
#include "tc/framework/diagnosis.h"
#include "tc/framework/numericparameter.h"
#include "tc/framework/parameter.h"
#include "tc/framework/prompt.h"
#include "tc/framework/randomnumber.h"
#include "tc/framework/stringtokenizer.h"
#include "tc/framework/tcexports.h"
#include "tc/framework/test.h"
#include "tc/framework/testcomponent.h"
#include "tc/framework/thread.h"
