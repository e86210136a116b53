// The program's resources: the dialog templates XFERDLG and PASSDLG and icon 53.
#pragma once

#include "platform/resource.h"

const plat::Module& KavroResources();
