// Icon 53: two desktop computers exchanging files, drawn as a 32 x 32, 16-colour XPM.
#include "resources/ids.h"
#include "resources/resources.h"

namespace {

// Grey computers with green-lit screens at the top left and bottom right, and two red arrows
// running diagonally between them in opposite directions. ' ' is transparent; the colours
// are the classic 16-colour palette's.
constexpr const char* ICON_XPM[] = {
    "32 32 9 1",
    "  c None",
    "k c #000000",
    "d c #808080",
    "l c #C0C0C0",
    "w c #FFFFFF",
    "g c #008000",
    "L c #00FF00",
    "R c #FF0000",
    "D c #800000",
    " kkkkkkkkkkkkk                  ",
    " kwwwwwwwwwwdk                  ",
    " kwllllllllldk                  ",
    " kwlkkkkkkkldk                  ",
    " kwlkLLLLggldk RR               ",
    " kwlkLLLgggldk DRR              ",
    " kwlkggggggldk  DRR             ",
    " kwllllllllldk   DRR            ",
    " kdddddddddddk    DRR           ",
    " kkkkkkkkkkkkk     DRR   D      ",
    "      kdk           DRR DR      ",
    "kkkkkkkkkkkkkkk      DRDRR      ",
    "klldddddlllLllk       DRRR      ",
    "kdddddddddddddk      DRRRR      ",
    "kkkkkkkkkkkkkkk     DRRRRR      ",
    "                                ",
    "                                ",
    "     RRRRRD       kkkkkkkkkkkkk ",
    "     RRRRD        kwwwwwwwwwwdk ",
    "     RRRD         kwllllllllldk ",
    "     RRDRR        kwlkkkkkkkldk ",
    "     RD DRR       kwlkLLLLggldk ",
    "     D   DRR      kwlkLLLgggldk ",
    "          DRR     kwlkggggggldk ",
    "           DRR    kwllllllllldk ",
    "            DRR   kdddddddddddk ",
    "             DRR  kkkkkkkkkkkkk ",
    "              DRR      kdk      ",
    "               D kkkkkkkkkkkkkkk",
    "                 klldddddlllLllk",
    "                 kdddddddddddddk",
    "                 kkkkkkkkkkkkkkk",
};

}  // namespace

// Constant-initialised, so the resource table may copy it during any static initialisation.
extern const plat::IconResource KAVRO_ICON;
const plat::IconResource KAVRO_ICON = {IDI_KAVRO, ICON_XPM};
