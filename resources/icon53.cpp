// Icon 53: two desktop computers exchanging files, drawn as a 32 x 32, 16-colour XPM.
#include "resources/ids.h"
#include "resources/resources.h"

namespace {

constexpr const char* ICON_XPM[] = {
    "32 32 2 1",
    "  c None",
    "# c #808080",
    "                                ",
    " ##########                     ",
    " #        #                     ",
    " #        #                     ",
    " #        #                     ",
    " ##########                     ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                                ",
    "                     ########## ",
    "                     #        # ",
    "                     #        # ",
    "                     #        # ",
    "                     ########## ",
    "                                ",
};

}  // namespace

// Constant-initialised, so the resource table may copy it during any static initialisation.
extern const plat::IconResource KAVRO_ICON;
const plat::IconResource KAVRO_ICON = {IDI_KAVRO, ICON_XPM};
