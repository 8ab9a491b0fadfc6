#pragma once
// What the front end's tests share: the offscreen Qt application and the
// kit's pump (made once for the program, see KitTestEnvironment.cpp), a wait
// on the event loop, screenshots for people to look at, and a thread count.

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QTimer>
#include <QtCore/QRect>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

#include <dirent.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::uitest {

// Runs the event loop, sleeping until events arrive, until `done` answers
// true. False when it has not after `guardMs` (a failure, not a pace).
inline bool SpinUntil(const std::function<bool()>& done, int guardMs = 60000, int tickMs = 250)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // So that the deadline (and `done`) is looked at while nothing else happens.
    QTimer tick;
    tick.start(tickMs);
    while (!done()) {
        if (elapsed.elapsed() > guardMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        // Outside a running event loop, deferred deletions wait for this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

// Saves a picture as build/artefacts/<name>.png; its path.
inline QString SaveArtefact(const QPixmap& picture, const QString& name)
{
    const QString folder = QStringLiteral(TAVRIN_BINARY_DIR "/artefacts");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    picture.save(path, "PNG");
    return path;
}
inline QString SaveArtefact(QWidget* widget, const QString& name) { return SaveArtefact(widget->grab(), name); }

// The number of distinct colours of an image (a blank picture has one).
inline int ColourCount(const QImage& image, int enough = 16)
{
    std::vector<QRgb> seen;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (std::find(seen.begin(), seen.end(), pixel) == seen.end()) {
                seen.push_back(pixel);
                if (static_cast<int>(seen.size()) >= enough) return enough;
            }
        }
    return static_cast<int>(seen.size());
}

// The bounding box, within `region`, of the pixels darker than `below`
// (grey level 0 to 255): where text or lines were drawn on a light ground.
// Null when there are none.
inline QRect InkBounds(const QImage& image, const QRect& region, int below = 128)
{
    QRect ink;
    const QRect area = region.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < below) ink |= QRect(x, y, 1, 1);
    return ink;
}

// Threads of this process, leaving out the workers of Qt's global thread
// pool: Qt starts them for its own work (a large picture scaled smoothly, a
// format converted) and keeps them idle for half a minute, whoever asked.
inline int ThreadCount()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            char name[32] = {};
            const std::string comm = std::string("/proc/self/task/") + entry->d_name + "/comm";
            if (FILE* file = fopen(comm.c_str(), "r")) {
                if (fgets(name, sizeof name, file) == nullptr) name[0] = 0;
                fclose(file);
            }
            if (std::string_view(name) != "Thread (pooled)\n") ++count;
        }
        closedir(tasks);
    }
    return count;
}

}  // namespace tavrin::uitest
