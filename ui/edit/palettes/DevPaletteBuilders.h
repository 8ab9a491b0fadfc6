#pragma once
// Registers the builders of every development palette and of the
// information panel under their interface names, so that the palette stack
// gets a frame for each. Idempotent.
void DevRegisterPaletteBuilders();
