#include "platform/geometry/XpRect.h"

// The geometry types are used with long only; instantiating them here keeps
// every member compiled and checked even before a caller uses it.
template struct XpPointTemplate<long>;
template struct XpSizeTemplate<long>;
template struct XpRectTemplate<long>;
