#pragma once
// The owner of one development view that belongs to no window: made at
// launch and kept for the run. When a document is read or its versions
// change it recomputes the view's noise-reduction mode and then has the
// development palettes refreshed on the main thread; when a point is picked
// in the image it has the application revalidate its commands; after an
// undo, a redo or loaded settings (the document's palette refresh request)
// it recomputes the noise-reduction mode.

#include <QtCore/QObject>

#include <functional>
#include <memory>

#include "ui/kit/KitPlug.h"

class BfViewDevelopment;

class BmViewDeveloper {
public:
    // Main thread: makes the view and plugs into it.
    BmViewDeveloper();
    // Unplugs and hands the view to the notification manager for deletion.
    ~BmViewDeveloper();
    BmViewDeveloper(const BmViewDeveloper&) = delete;
    BmViewDeveloper& operator=(const BmViewDeveloper&) = delete;

    BfViewDevelopment* viewDevelopment() const { return m_viewDevelopment; }
    // What refreshes the development palettes (the window controller's
    // palette update); main thread.
    void SetPaletteUpdater(std::function<void()> update) { m_updatePalettes = std::move(update); }

private:
    BfViewDevelopment* m_viewDevelopment = nullptr;
    QObject m_anchor;
    std::unique_ptr<KitPlug> m_plug;
    std::function<void()> m_updatePalettes;
};
