#pragma once
// The owner of a development view tied to no window, kept for the whole run
// by the application. Through it, a document read (20001) and a change of the
// version stack (20025) refresh every development palette (the window
// controller's palette update, on the main thread) after the view's
// noise-reduction mode has been recomputed, and a point picked in the image
// view (20021) revalidates the command interface.
//
// Made and destroyed on the main thread while the framework's application
// object exists.

#include <QtCore/QObject>

#include <functional>
#include <memory>

#include "ui/kit/KitPlug.h"

class BfViewDevelopment;

class BmViewDeveloper {
public:
    BmViewDeveloper();
    // Unplugs and hands the view to the framework for release.
    ~BmViewDeveloper();
    BmViewDeveloper(const BmViewDeveloper&) = delete;
    BmViewDeveloper& operator=(const BmViewDeveloper&) = delete;

    BfViewDevelopment* viewDevelopment() const { return m_view; }
    // What updates the palettes (the window controller's); main thread.
    void SetPaletteUpdater(std::function<void()> update) { m_updatePalettes = std::move(update); }

private:
    QObject m_anchor;
    BfViewDevelopment* m_view = nullptr;
    std::unique_ptr<KitPlug> m_plug;
    std::function<void()> m_updatePalettes;
};
