/*
 * Defines the shared tab-switch flag, clear at program start.
 */
#include "ui/edit/BmTabSwitch.h"

bool g_bmTabSwitchPending = false;
