#pragma once
// The flat scroll bars of the large views (the image view, the thumbnail
// grid): solid fills, no arrows, light as the image view's ground. Solid
// fills also keep scrolling cheap: the platform style paints its gradients
// through Qt's shared thread pool at every step, and on a busy machine the
// main thread then waits for those threads.

class QAbstractScrollArea;

// Main thread.
void KitUseFlatScrollers(QAbstractScrollArea* area);
