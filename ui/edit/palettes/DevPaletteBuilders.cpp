/*
 * Runs the registration functions of the seven palette groups one after another; a new group needs
 * its own call here to be registered with the rest.
 */
#include "ui/edit/palettes/DevPaletteBuilders.h"

#include "ui/edit/palettes/DevBasicPalettes.h"
#include "ui/edit/palettes/DevColorPalettes.h"
#include "ui/edit/palettes/DevDetailPalettes.h"
#include "ui/edit/palettes/DevDisplayPalettes.h"
#include "ui/edit/palettes/DevLensPalettes.h"
#include "ui/edit/palettes/DevToneCurvePalette.h"
#include "ui/edit/palettes/DevWhiteBalancePalette.h"

void DevRegisterPaletteBuilders()
{
    DevRegisterBasicPaletteBuilders();
    DevRegisterWhiteBalancePaletteBuilder();
    DevRegisterColorPaletteBuilders();
    DevRegisterDetailPaletteBuilders();
    DevRegisterLensPaletteBuilders();
    DevRegisterToneCurvePaletteBuilder();
    DevRegisterDisplayPaletteBuilders();
}
